# Optional stages of the UEFI loader against the fake firmware: entropy table, PCI
# bus-master stop, image memory attributes.  The fakes of the RNG, PCI I/O and
# memory-attribute protocols sit beside the firmware's.
add_library(host_uefi_protocol_fakes OBJECT fake_rng.cpp fake_pci_io.cpp fake_memory_attribute.cpp)
target_include_directories(host_uefi_protocol_fakes PUBLIC ${PROJECT_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(host_uefi_protocol_fakes PUBLIC host_uefi_fakes)

foreach(t entropy_table pci_bus_master memory_attributes)
  add_host_test(uefi_${t}_test SOURCES uefi_${t}_test.cpp LIBS host_uefi_protocol_fakes host_uefi_fakes)
endforeach()

# The same stages inside a whole boot, with the boot-sequence seam.
add_host_test(uefi_boot_stages_test SOURCES uefi_boot_stages_test.cpp uefi_boot_seam.cpp uefi_boot_tree.c
              LIBS host_uefi_protocol_fakes host_uefi_fakes)
