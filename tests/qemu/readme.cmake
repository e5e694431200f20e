# The commands of README.md, run as written (tests/qemu/readme_test.py reads them from
# README.md): one test per marked block, labelled qemu or uefi by the case.  The gdb case
# uses QEMU's fixed gdb port (-s), hence its lock; it is skipped (exit 77) only when a
# program outside the project holds that port.  A missing image fails.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
set(driver ${CMAKE_CURRENT_LIST_DIR}/readme_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${driver} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/qemu_run.py)
execute_process(COMMAND ${PYTHON3} ${driver} --labels
  OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" cases "${cases}")
foreach(line ${cases})
  string(REPLACE " " ";" line "${line}")
  list(GET line 0 c)
  list(GET line 1 label)
  add_test(NAME readme_${c} COMMAND ${PYTHON3} ${driver} --target-dir ${TARGET_BUILD_DIR}
           --host-dir ${CMAKE_BINARY_DIR} ${c})
  set_tests_properties(readme_${c} PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
set_tests_properties(readme_debug_gdb PROPERTIES RESOURCE_LOCK tcp_port_1234)
