# The cache-method harness (target build only): a small position-independent program
# that links the start-up code's cache-method table, lookup and methods and drives
# them on QEMU cores (tests/qemu/methods.cmake runs it).
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(MH_DIR ${CMAKE_SOURCE_DIR}/tests/qemu/methods)
add_executable(methods_harness_elf
  ${MH_DIR}/harness_entry.S ${MH_DIR}/harness_main.cpp
  ${CMAKE_SOURCE_DIR}/startup/cache_lookup.S ${CMAKE_SOURCE_DIR}/startup/cache_method_table.S
  ${CMAKE_SOURCE_DIR}/startup/section_map.S ${CMAKE_SOURCE_DIR}/startup/mmu_methods.S
  ${CMAKE_SOURCE_DIR}/startup/mpu_methods.S ${CMAKE_SOURCE_DIR}/startup/clean_methods.S)
target_include_directories(methods_harness_elf PRIVATE ${CMAKE_SOURCE_DIR})
# The harness's own C++ also runs on ARMv4 to ARMv6 cores: ARMv4 instructions only.
target_compile_options(methods_harness_elf PRIVATE
  $<$<COMPILE_LANGUAGE:C,CXX>:-march=armv4 -Os -Wall -Wextra -fno-tree-loop-distribute-patterns>)
target_link_options(methods_harness_elf PRIVATE -T ${MH_DIR}/harness.ld -Wl,-e,harness_entry)
set_target_properties(methods_harness_elf PROPERTIES OUTPUT_NAME methods_harness.elf SUFFIX ""
  LINK_DEPENDS ${MH_DIR}/harness.ld)
set(METHODS_HARNESS_BIN ${CMAKE_CURRENT_BINARY_DIR}/methods_harness.bin)
add_custom_command(OUTPUT ${METHODS_HARNESS_BIN}
  # Runs wherever QEMU loads it, so it must need no relocation at all.
  COMMAND sh -c "! ${CMAKE_READELF} -rW $<TARGET_FILE:methods_harness_elf> | grep -q R_ARM"
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:methods_harness_elf> ${METHODS_HARNESS_BIN}
  DEPENDS methods_harness_elf
  COMMENT "Cache-method harness"
  VERBATIM)
add_custom_target(methods_harness ALL DEPENDS ${METHODS_HARNESS_BIN})
