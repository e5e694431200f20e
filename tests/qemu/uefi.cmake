# The image as an EFI application under EDK2 and U-Boot in QEMU, label uefi: one test
# per case of tests/qemu/uefi_test.py (the case table lives there).  Each runs in its
# own temporary directory (the gdb cases on a port of their own), so they run in
# parallel.  A case whose image or firmware is missing is skipped.
find_program(PYTHON3 python3 REQUIRED)
set(UEFI_TEST ${CMAKE_CURRENT_SOURCE_DIR}/uefi_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UEFI_TEST})
execute_process(COMMAND ${PYTHON3} ${UEFI_TEST} --list
  OUTPUT_VARIABLE uefi_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/uefi_test.py --list failed")
endif()
string(REPLACE "\n" ";" uefi_cases "${uefi_cases}")
foreach(c ${uefi_cases})
  add_test(NAME uefi_${c} COMMAND ${PYTHON3} ${UEFI_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(uefi_${c} PROPERTIES LABELS uefi SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
