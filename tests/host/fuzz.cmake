# Short libFuzzer runs over the UEFI loader's text handling and the bare-metal path's
# outside data (label fuzz): one test builds the clang project in tests/fuzz (which also
# documents longer runs by hand), then each fuzzer runs a few seconds from a fresh corpus,
# in parallel under ctest -j.  clang comes with scripts/setup: without it the configure
# fails rather than dropping the fuzz tests.
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14 REQUIRED)

set(FUZZ_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_SECONDS 5 CACHE STRING "seconds of each fuzzer's run under ctest")

add_test(NAME uefi_fuzz_build
  COMMAND sh -c "\"$0\" -S \"$1\" -B \"$2\" -G \"$3\" -DCMAKE_CXX_COMPILER=\"$4\" >/dev/null && \"$0\" --build \"$2\""
          ${CMAKE_COMMAND} ${FUZZ_SOURCE_DIR} ${FUZZ_BINARY_DIR} ${CMAKE_GENERATOR} ${FUZZ_CLANGXX})
set_tests_properties(uefi_fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP uefi_fuzzers)

# fuzzer name and its dictionary (none for the load options: any bytes are as good).
set(fuzzers text_format:text_format tokenizer:options numbers:numbers options:options load_options:)
foreach(entry ${fuzzers})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(LENGTH parts n)
  set(dict "")
  if(n GREATER 1)
    list(GET parts 1 dict_name)
    if(dict_name)
      set(dict ${FUZZ_SOURCE_DIR}/${dict_name}.dict)
    endif()
  endif()
  add_test(NAME uefi_fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZ_BINARY_DIR}/fuzz_${name} -DDICT=${dict}
            -DSECONDS=${FUZZ_SECONDS} -DWORK=${FUZZ_BINARY_DIR}/run/${name}
            -P ${FUZZ_SOURCE_DIR}/run_fuzzer.cmake)
  set_tests_properties(uefi_fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED uefi_fuzzers
                       TIMEOUT 120)
endforeach()

# The memory-bank lookup and the XZ wrapper, from the seed trees and streams that the
# fuzz build makes.
foreach(entry startup:memory_banks unpack:xz_unpack)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 area)
  list(GET parts 1 name)
  add_test(NAME ${area}_fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZ_BINARY_DIR}/fuzz_${name} -DSECONDS=${FUZZ_SECONDS}
            -DWORK=${FUZZ_BINARY_DIR}/run/${name} -DSEED_CORPUS=${FUZZ_BINARY_DIR}/seeds/${name}
            -P ${FUZZ_SOURCE_DIR}/run_fuzzer.cmake)
  set_tests_properties(${area}_fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED uefi_fuzzers
                       TIMEOUT 120)
endforeach()
