# The initial RAM disk (label uefi): under EDK2 the shell's LoadFile2 provider, initrd=
# files, noinitrd, and with swtpm the measurements; under U-Boot, initrd= without a
# volume.  One test per case of tests/qemu/uefi_initrd_test.py; a case whose image,
# firmware or swtpm is missing fails.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(uefi ${CMAKE_CURRENT_LIST_DIR}/uefi_initrd_test.py uefi 240)
