# Images for the emulator boots (tests/qemu/boot_test.py): the test kernel small and
# padded to 24 MiB, and images around XZ streams that the decoder must refuse.
if(COMMAND add_boot_image)
  add_boot_image(NAME test_small KERNEL ${TEST_KERNEL_BIN} BSS ${TEST_KERNEL_BSS})
  add_boot_image(NAME test_large KERNEL ${TEST_KERNEL_LARGE_BIN} BSS ${TEST_KERNEL_BSS})
endif()

if(COMMAND add_boot_image_from_payload)
  set(BAD_PAYLOAD_DIR ${CMAKE_CURRENT_BINARY_DIR}/bad_payloads)
  set(BAD_PAYLOADS bad_flipped_bit bad_magic bad_crc64 bad_x86_bcj bad_truncated)
  set(bad_streams)
  foreach(n ${BAD_PAYLOADS})
    list(APPEND bad_streams ${BAD_PAYLOAD_DIR}/${n}.xz)
  endforeach()
  add_custom_command(OUTPUT ${bad_streams}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/qemu/make-bad-payloads ${TEST_KERNEL_BIN} ${BAD_PAYLOAD_DIR}
    DEPENDS ${TEST_KERNEL_BIN} ${CMAKE_SOURCE_DIR}/tests/qemu/make-bad-payloads
    COMMENT "XZ streams the image must refuse")
  # The size word only places the kernel (the decoder never reads it): a small
  # kernel's size, so that these images run in place under QEMU's -kernel.
  foreach(n ${BAD_PAYLOADS})
    add_boot_image_from_payload(NAME ${n} PAYLOAD ${BAD_PAYLOAD_DIR}/${n}.xz SIZE 16384)
  endforeach()
endif()
