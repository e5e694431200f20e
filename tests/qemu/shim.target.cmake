# The entry shim of the emulator tests (tests/qemu/shim.S): a raw binary whose
# parameter words the test driver fills in.
add_executable(qemu_shim_elf ${CMAKE_SOURCE_DIR}/tests/qemu/shim.S)
target_link_options(qemu_shim_elf PRIVATE -T ${CMAKE_SOURCE_DIR}/tests/qemu/shim.ld -Wl,-e,shim_entry)
set_target_properties(qemu_shim_elf PROPERTIES OUTPUT_NAME qemu_shim.elf SUFFIX ""
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/qemu/shim.ld)
set(QEMU_SHIM_BIN ${CMAKE_CURRENT_BINARY_DIR}/qemu_shim.bin CACHE INTERNAL "the entry shim")
add_custom_command(OUTPUT ${QEMU_SHIM_BIN}
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:qemu_shim_elf> ${QEMU_SHIM_BIN}
  DEPENDS qemu_shim_elf
  COMMENT "Entry shim")
add_custom_target(qemu_shim ALL DEPENDS ${QEMU_SHIM_BIN})
