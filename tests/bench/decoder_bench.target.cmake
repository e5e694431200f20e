# The decoder harness for the target model (scripts/bench runs it under QEMU): run_unpacker
# and the rest of the image's unpack code, with the XZ decoder at each candidate
# optimisation level.  Not built by default.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(DH_DIR ${CMAKE_SOURCE_DIR}/tests/bench)
set(decoder_harnesses)
foreach(level configured O2 O3 Os)
  if(level STREQUAL configured)
    set(flags ${XZ_OPT_FLAGS})
  else()
    set(flags -${level})
  endif()
  add_library(harness_xzdec_${level} STATIC EXCLUDE_FROM_ALL ${XZ_SOURCES})
  target_include_directories(harness_xzdec_${level} PUBLIC ${XZ_INCLUDES})
  target_compile_options(harness_xzdec_${level} PRIVATE ${flags})
  add_executable(decoder_harness_${level}_elf EXCLUDE_FROM_ALL
    ${DH_DIR}/decoder_harness.S ${DH_DIR}/decoder_harness.cpp)
  target_include_directories(decoder_harness_${level}_elf PRIVATE ${PROJECT_INCLUDES})
  target_compile_definitions(decoder_harness_${level}_elf PRIVATE HARNESS_LABEL="${level}")
  target_compile_options(decoder_harness_${level}_elf PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Os -Wall -Wextra>)
  target_link_options(decoder_harness_${level}_elf PRIVATE -T ${DH_DIR}/decoder_harness.ld)
  target_link_libraries(decoder_harness_${level}_elf PRIVATE
    -Wl,--start-group image_code harness_xzdec_${level} -Wl,--end-group ${LIBGCC})
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/decoder_harness_${level}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:decoder_harness_${level}_elf> ${bin}
    DEPENDS decoder_harness_${level}_elf VERBATIM)
  list(APPEND decoder_harnesses ${bin})
endforeach()
add_custom_target(decoder_harness DEPENDS ${decoder_harnesses})
