# Runs one fuzzer for a bounded time from a fresh working corpus (and the inputs of
# SEEDS, a directory that is only read, when given).
#   cmake -DFUZZER=path -DDICT=path-or-empty -DSECONDS=n -DWORK=dir [-DSEEDS=dir] -P run_fuzzer.cmake
# The seed is fixed so that a CI run is repeatable; a crash fails the test and leaves
# its input in WORK (replay: FUZZER WORK/crash-...).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
set(args -max_total_time=${SECONDS} -seed=1 -print_final_stats=1 "-artifact_prefix=${WORK}/")
if(DICT)
  list(APPEND args "-dict=${DICT}")
endif()
set(corpora "${WORK}/corpus")
if(SEEDS)
  list(APPEND corpora "${SEEDS}")
endif()
execute_process(COMMAND "${FUZZER}" ${args} ${corpora} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); inputs that failed are in ${WORK}")
endif()
