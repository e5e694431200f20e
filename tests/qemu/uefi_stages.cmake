# The loader's optional stages under EDK2 and U-Boot in QEMU, label uefi: one test per
# case of tests/qemu/uefi_stages_test.py (the case table lives there), each in its own
# temporary directory.  A case whose image or firmware is missing is skipped.
find_program(PYTHON3 python3 REQUIRED)
set(UEFI_STAGES_TEST ${CMAKE_CURRENT_SOURCE_DIR}/uefi_stages_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UEFI_STAGES_TEST})
execute_process(COMMAND ${PYTHON3} ${UEFI_STAGES_TEST} --list
  OUTPUT_VARIABLE uefi_stage_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/uefi_stages_test.py --list failed")
endif()
string(REPLACE "\n" ";" uefi_stage_cases "${uefi_stage_cases}")
foreach(c ${uefi_stage_cases})
  add_test(NAME uefi_${c} COMMAND ${PYTHON3} ${UEFI_STAGES_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(uefi_${c} PROPERTIES LABELS uefi SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
