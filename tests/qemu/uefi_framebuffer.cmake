# The framebuffer table under EDK2 with QEMU's ramfb display, label uefi: one test per
# case of tests/qemu/uefi_framebuffer_test.py.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(uefi ${CMAKE_CURRENT_LIST_DIR}/uefi_framebuffer_test.py uefi 240)
