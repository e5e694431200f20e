# Bare-metal boots of the image in QEMU, label qemu: one test per case of
# tests/qemu/boot_test.py (the case table lives there).  Each runs QEMU under timeout
# in its own temporary directory, the gdb cases on a port of their own, so the tests
# run in parallel.  A case whose image is not built is skipped.
find_program(PYTHON3 python3 REQUIRED)
set(BOOT_TEST ${CMAKE_CURRENT_SOURCE_DIR}/boot_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BOOT_TEST})
execute_process(COMMAND ${PYTHON3} ${BOOT_TEST} --list
  OUTPUT_VARIABLE boot_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/boot_test.py --list failed")
endif()
string(REPLACE "\n" ";" boot_cases "${boot_cases}")
foreach(c ${boot_cases})
  add_test(NAME boot_${c}
    COMMAND ${PYTHON3} ${BOOT_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(boot_${c} PROPERTIES LABELS qemu SKIP_RETURN_CODE 77 TIMEOUT 90)
endforeach()
