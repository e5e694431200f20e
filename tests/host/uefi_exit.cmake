# Secure Boot verdict, exit from boot services and runtime virtual map, against the fake
# firmware.
foreach(t secure_boot boot_services runtime_map)
  add_host_test(uefi_exit_${t}_test SOURCES uefi_exit_${t}_test.cpp uefi_exit_tree.c LIBS host_uefi_fakes)
endforeach()
