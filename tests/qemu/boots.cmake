# Bare-metal boots of the image in QEMU, label qemu: one test per case of
# tests/qemu/boot_test.py.  Each runs QEMU under timeout in its own temporary directory,
# the gdb cases on a port of their own, so the tests run in parallel.  A case whose
# image is not built, or without U-Boot, fails.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(boot ${CMAKE_CURRENT_LIST_DIR}/boot_test.py qemu 90)
