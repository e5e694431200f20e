# The minimal hypervisor seen through gdb on virt with virtualization=on (label qemu):
# one test per case of tests/qemu/hypervisor_test.py.  Each case runs QEMU and gdb on a
# port of its own; a case whose image is not built fails.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
find_program(ARM_NM arm-none-eabi-nm REQUIRED)
add_driver_tests(hypervisor ${CMAKE_CURRENT_LIST_DIR}/hypervisor_test.py qemu 120
  ${CMAKE_COMMAND} -E env NM=${ARM_NM})
