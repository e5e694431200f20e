# The boot benchmark's walk (tests/bench/boot_bench.py, run by make bench), label qemu:
# gdb stops a moving boot (test_large) and one in place (test_small) at every step of
# the start-up flow and reads the timer there, and once more test_small read back at the
# kernel's entry as data (the way make bench reads its kernel-like image); the test fails
# when a boot cannot be measured or a verdict fails (caches off during the unpack, a
# kernel report that is not sound, bytes at the entry that differ from the kernel file).
# No figure is compared with a time.
include(${CMAKE_CURRENT_LIST_DIR}/driver_tests.cmake)
add_test(NAME bench_boot_walk_measures_moving_and_in_place_boots
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/bench/boot_bench.py --check --target-dir ${TARGET_BUILD_DIR}
          test_large test_small test_small=${TARGET_BUILD_DIR}/test_kernel.bin)
set_tests_properties(bench_boot_walk_measures_moving_and_in_place_boots PROPERTIES LABELS qemu TIMEOUT 240)
