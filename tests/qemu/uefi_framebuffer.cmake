# The framebuffer table under EDK2 with QEMU's ramfb display, label uefi: one test per
# case of tests/qemu/uefi_framebuffer_test.py (the case table lives there).
find_program(PYTHON3 python3 REQUIRED)
set(UEFI_FRAMEBUFFER_TEST ${CMAKE_CURRENT_SOURCE_DIR}/uefi_framebuffer_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UEFI_FRAMEBUFFER_TEST})
execute_process(COMMAND ${PYTHON3} ${UEFI_FRAMEBUFFER_TEST} --list
  OUTPUT_VARIABLE framebuffer_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/uefi_framebuffer_test.py --list failed")
endif()
string(REPLACE "\n" ";" framebuffer_cases "${framebuffer_cases}")
foreach(c ${framebuffer_cases})
  add_test(NAME uefi_${c} COMMAND ${PYTHON3} ${UEFI_FRAMEBUFFER_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(uefi_${c} PROPERTIES LABELS uefi SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
