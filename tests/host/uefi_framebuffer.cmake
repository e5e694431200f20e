# The framebuffer table and the Graphics Output mode choice, against the fake firmware
# with its Graphics Output instances and timer events (fake_gop.cpp).
add_library(host_uefi_gop_fakes OBJECT fake_gop.cpp)
target_include_directories(host_uefi_gop_fakes PUBLIC ${PROJECT_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(host_uefi_gop_fakes PUBLIC host_uefi_fakes)
foreach(t table modes)
  add_host_test(uefi_framebuffer_${t}_test SOURCES uefi_framebuffer_${t}_test.cpp LIBS host_uefi_gop_fakes host_uefi_fakes)
endforeach()
# The stage inside the whole boot, around the boot-sequence seam.
add_host_test(uefi_boot_framebuffer_test SOURCES uefi_boot_framebuffer_test.cpp uefi_boot_seam.cpp uefi_boot_tree.c
              LIBS host_uefi_gop_fakes host_uefi_fakes)
