# scripts/run-qemu, the runner behind make run (label qemu): the bounded run and its
# verdict, the stop of a kernel that never ends QEMU, the terminal run that ends on
# Ctrl-A X, and the verdict's table.  One test per case of tests/qemu/run_qemu_test.py.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_driver_tests(run_qemu ${CMAKE_CURRENT_LIST_DIR}/run_qemu_test.py qemu 90)
