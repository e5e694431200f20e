# The minimal hypervisor seen through gdb on virt with virtualization=on (label qemu):
# one test per case of tests/qemu/hypervisor_test.py.  Each case runs QEMU and gdb on a
# port of its own; a case whose image is not built is skipped.
find_program(PYTHON3 python3 REQUIRED)
find_program(ARM_NM arm-none-eabi-nm REQUIRED)
set(HYPERVISOR_TEST ${CMAKE_CURRENT_SOURCE_DIR}/hypervisor_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HYPERVISOR_TEST})
execute_process(COMMAND ${PYTHON3} ${HYPERVISOR_TEST} --list
  OUTPUT_VARIABLE hypervisor_cases OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "tests/qemu/hypervisor_test.py --list failed")
endif()
string(REPLACE "\n" ";" hypervisor_cases "${hypervisor_cases}")
foreach(c ${hypervisor_cases})
  add_test(NAME hypervisor_${c}
    COMMAND ${CMAKE_COMMAND} -E env NM=${ARM_NM}
            ${PYTHON3} ${HYPERVISOR_TEST} --target-dir ${TARGET_BUILD_DIR} ${c})
  set_tests_properties(hypervisor_${c} PROPERTIES LABELS qemu SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()
