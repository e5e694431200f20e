# add_driver_tests(PREFIX DRIVER LABEL TIMEOUT [COMMAND-PREFIX...]): one test
# PREFIX_<case> per case that the Python test driver DRIVER lists (DRIVER --list; the
# case table lives there), run as DRIVER --target-dir TARGET_BUILD_DIR <case>, after
# COMMAND-PREFIX when given.  Every non-zero exit fails, 77 too: whatever a case needs is
# built by make test or installed by scripts/setup, so none is skipped.  Each case works
# in its own temporary directory (gdb on a port of its own), so the tests run in parallel.
include_guard(GLOBAL)
find_program(PYTHON3 python3 REQUIRED)

function(add_driver_tests prefix driver label timeout)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${driver} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qemu_run.py)
  execute_process(COMMAND ${PYTHON3} ${driver} --list
    OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${driver} --list failed")
  endif()
  string(REPLACE "\n" ";" cases "${cases}")
  foreach(c ${cases})
    add_test(NAME ${prefix}_${c} COMMAND ${ARGN} ${PYTHON3} ${driver} --target-dir ${TARGET_BUILD_DIR} ${c})
    set_tests_properties(${prefix}_${c} PROPERTIES LABELS ${label} TIMEOUT ${timeout})
  endforeach()
endfunction()
