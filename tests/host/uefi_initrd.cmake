# The initial RAM disk against the fake firmware, with a LoadFile2 provider and the
# boot-sequence fixture's volume of files.
add_host_test(uefi_initrd_test SOURCES uefi_initrd_test.cpp fake_files.cpp uefi_boot_seam.cpp uefi_boot_tree.c
              LIBS host_uefi_fakes)
