# The image as an EFI application under EDK2 and U-Boot in QEMU, label uefi: one test
# per case of tests/qemu/uefi_test.py.  Each runs in its own temporary directory (the
# gdb cases on a port of their own), so they run in parallel.  A case whose image or
# firmware is missing fails.  The time allows for boots made again after a
# firmware start-up that never started anything (uefi_test.py, BOOT_ATTEMPTS).
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(uefi ${CMAKE_CURRENT_LIST_DIR}/uefi_test.py uefi 240)
