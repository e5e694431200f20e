# The loader's optional stages under EDK2 and U-Boot in QEMU, label uefi: one test per
# case of tests/qemu/uefi_stages_test.py, each in its own temporary directory.  A case
# whose image or firmware is missing fails.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(uefi ${CMAKE_CURRENT_LIST_DIR}/uefi_stages_test.py uefi 240)
