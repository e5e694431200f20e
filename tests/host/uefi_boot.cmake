# The boot sequence end to end against the fake firmware: entry, hand-over tree and
# exit stage, files named by an option word.  The seam stands in for the start-up
# code's hand-over entry and the image layout.
foreach(t entry tree files)
  add_host_test(uefi_boot_${t}_test SOURCES uefi_boot_${t}_test.cpp uefi_boot_seam.cpp uefi_boot_tree.c
                LIBS host_uefi_fakes)
endforeach()
# Whole boots with each firmware call failed once in turn.
add_host_test(uefi_boot_failure_sweep_test SOURCES uefi_boot_failure_sweep_test.cpp uefi_boot_seam.cpp uefi_boot_tree.c
              LIBS host_uefi_gop_fakes host_uefi_fakes)
