# The UEFI loader on the host: its portable sources as one library (host_uefi), and the
# fake firmware with the processor-register seam (host_uefi_fakes) for tests to link.
# The fakes are an object library, so that their objects come before host_uefi on the
# link line and the register seam resolves the loader's references.
add_library(host_uefi STATIC ${UEFI_LOADER_PORTABLE_SOURCES})
target_include_directories(host_uefi PUBLIC ${PROJECT_INCLUDES})
target_link_libraries(host_uefi PUBLIC host_fdt)
# The loader's printf-style calls are checked against their formats (log.h, text_format.h).
target_compile_options(host_uefi PRIVATE -Wformat -Werror=format)

# The fakes fail the running test themselves (a call the firmware would not allow).
add_library(host_uefi_fakes OBJECT fake_firmware.cpp fake_cpu_registers.cpp known_guids.cpp)
target_include_directories(host_uefi_fakes PUBLIC ${PROJECT_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(host_uefi_fakes PUBLIC host_uefi GTest::gtest)

foreach(t log command_line memory_map kernel_region tpm_log cpsr_sctlr)
  add_host_test(uefi_${t}_test SOURCES uefi_${t}_test.cpp LIBS host_uefi_fakes)
endforeach()
# The loader's own tables withdrawn again, at every place that frees one.
add_host_test(uefi_table_withdrawal_test SOURCES uefi_table_withdrawal_test.cpp LIBS host_uefi_fakes)
