# The initial RAM disk (label uefi): under EDK2 the shell's LoadFile2 provider, initrd=
# files, noinitrd, and with swtpm the measurements; under U-Boot, initrd= without a
# volume.  One test per case of tests/qemu/uefi_initrd_test.py; a case whose image,
# firmware or swtpm is missing is skipped.
find_program(PYTHON3 python3 REQUIRED)
set(UEFI_INITRD_TEST ${CMAKE_CURRENT_SOURCE_DIR}/uefi_initrd_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UEFI_INITRD_TEST})
execute_process(COMMAND ${PYTHON3} ${UEFI_INITRD_TEST} --list
  OUTPUT_VARIABLE initrd_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/uefi_initrd_test.py --list failed")
endif()
string(REPLACE "\n" ";" initrd_cases "${initrd_cases}")
foreach(c ${initrd_cases})
  add_test(NAME uefi_${c} COMMAND ${PYTHON3} ${UEFI_INITRD_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(uefi_${c} PROPERTIES LABELS uefi SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
