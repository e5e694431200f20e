# The test kernel: a separate position-independent program (none of the image's code)
# that reports through semihosting what it was handed.  test_kernel.bin carries 4 KiB
# of padding (small: the image need not move for it); test_kernel_large.bin is padded
# to 24 MiB, so that an image loaded just above the kernel address must move itself.
set(TK_DIR ${CMAKE_SOURCE_DIR}/tests/kernel)
set(TEST_KERNEL_LARGE_BYTES 25165824 CACHE STRING "size of test_kernel_large.bin")
# Room the kernel needs after its file (its stack), for the image's info table.
set(TEST_KERNEL_BSS 16384 CACHE INTERNAL "zero-initialised space of the test kernel")

add_executable(test_kernel_elf
  ${TK_DIR}/kernel_entry.S ${TK_DIR}/kernel_main.cpp ${TK_DIR}/report.cpp ${TK_DIR}/boot_data.cpp
  ${TK_DIR}/uefi_tables.cpp)
# The framebuffer table, reported from the configuration-table walk.
target_sources(test_kernel_elf PRIVATE ${TK_DIR}/framebuffer_report.cpp)
# The optional stages: the entropy table, and PCI functions after the hand-over.
target_sources(test_kernel_elf PRIVATE ${TK_DIR}/stage_report.cpp)
target_include_directories(test_kernel_elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_kernel_elf PRIVATE KERNEL_STACK_BYTES=${TEST_KERNEL_BSS})
target_compile_options(test_kernel_elf PRIVATE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Os -Wall -Wextra -fno-tree-loop-distribute-patterns>)
target_link_options(test_kernel_elf PRIVATE -T ${TK_DIR}/kernel.ld -Wl,-e,kernel_entry)
set_target_properties(test_kernel_elf PROPERTIES OUTPUT_NAME test_kernel.elf SUFFIX ""
  LINK_DEPENDS ${TK_DIR}/kernel.ld)

set(TEST_KERNEL_CODE ${CMAKE_CURRENT_BINARY_DIR}/test_kernel_code.bin)
set(TEST_KERNEL_BIN ${CMAKE_CURRENT_BINARY_DIR}/test_kernel.bin CACHE INTERNAL "the test kernel")
set(TEST_KERNEL_LARGE_BIN ${CMAKE_CURRENT_BINARY_DIR}/test_kernel_large.bin CACHE INTERNAL "the 24 MiB test kernel")

add_custom_command(OUTPUT ${TEST_KERNEL_CODE}
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:test_kernel_elf> ${TEST_KERNEL_CODE}
  DEPENDS test_kernel_elf
  COMMENT "Test kernel code")
add_custom_command(OUTPUT ${TEST_KERNEL_BIN}
  # The kernel must need no relocation at all: it runs wherever it is put.
  COMMAND ${CMAKE_COMMAND} -E env READELF=${CMAKE_READELF}
          ${TK_DIR}/finish-kernel ${TEST_KERNEL_CODE} ${TEST_KERNEL_BIN} --elf $<TARGET_FILE:test_kernel_elf>
  DEPENDS ${TEST_KERNEL_CODE} test_kernel_elf ${TK_DIR}/finish-kernel
  COMMENT "Test kernel")
add_custom_command(OUTPUT ${TEST_KERNEL_LARGE_BIN}
  COMMAND ${TK_DIR}/finish-kernel ${TEST_KERNEL_CODE} ${TEST_KERNEL_LARGE_BIN} --size ${TEST_KERNEL_LARGE_BYTES}
  DEPENDS ${TEST_KERNEL_CODE} ${TK_DIR}/finish-kernel
  COMMENT "Test kernel padded to ${TEST_KERNEL_LARGE_BYTES} bytes")
add_custom_target(test_kernel ALL DEPENDS ${TEST_KERNEL_BIN})
add_custom_target(test_kernel_large ALL DEPENDS ${TEST_KERNEL_LARGE_BIN})
