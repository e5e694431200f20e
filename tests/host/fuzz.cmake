# Short libFuzzer runs over the UEFI loader's text handling, its hand-over tree and its
# memory-map walkers (label fuzz): one test builds the clang project in tests/fuzz
# (which also documents longer runs by hand), then each fuzzer runs a few seconds from a
# fresh corpus, in parallel under ctest -j.
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
find_program(FUZZ_CLANG NAMES clang clang-14)
if(NOT FUZZ_CLANGXX OR NOT FUZZ_CLANG)
  message(STATUS "clang or clang++ not found: the fuzz tests are not registered")
  return()
endif()

set(FUZZ_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_SECONDS 5 CACHE STRING "seconds of each fuzzer's run under ctest")

add_test(NAME uefi_fuzz_build
  COMMAND sh -c "\"$0\" -S \"$1\" -B \"$2\" -G \"$3\" -DCMAKE_CXX_COMPILER=\"$4\" -DCMAKE_C_COMPILER=\"$5\" -DLIBFDT_DIR=\"$6\" >/dev/null && \"$0\" --build \"$2\""
          ${CMAKE_COMMAND} ${FUZZ_SOURCE_DIR} ${FUZZ_BINARY_DIR} ${CMAKE_GENERATOR} ${FUZZ_CLANGXX} ${FUZZ_CLANG}
          ${LIBFDT_DIR})
set_tests_properties(uefi_fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP uefi_fuzzers)

# fuzzer name, its dictionary (none for the load options and the memory map: any bytes
# are as good) and a directory of seed inputs.
set(fuzzers text_format:text_format tokenizer:options numbers:numbers options:options load_options:
    handover_tree:tree:${FUZZ_BINARY_DIR}/seeds/handover_tree memory_map:)
foreach(entry ${fuzzers})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(LENGTH parts n)
  set(dict "")
  set(seeds "")
  if(n GREATER 1)
    list(GET parts 1 dict_name)
    if(dict_name)
      set(dict ${FUZZ_SOURCE_DIR}/${dict_name}.dict)
    endif()
  endif()
  if(n GREATER 2)
    list(GET parts 2 seeds)
  endif()
  add_test(NAME uefi_fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZ_BINARY_DIR}/fuzz_${name} -DDICT=${dict} -DSEEDS=${seeds}
            -DSECONDS=${FUZZ_SECONDS} -DWORK=${FUZZ_BINARY_DIR}/run/${name}
            -P ${FUZZ_SOURCE_DIR}/run_fuzzer.cmake)
  set_tests_properties(uefi_fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED uefi_fuzzers
                       TIMEOUT 120)
endforeach()
