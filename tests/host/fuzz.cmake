# Short libFuzzer runs over the UEFI loader's text handling, its hand-over tree, its
# memory-map walkers, its files by option word, its TPM event-log copy and its optional
# stages (entropy, graphics, PCI, Secure Boot), and over the bare-metal path's outside
# data (label fuzz): one test builds the clang project in tests/fuzz (which also
# documents longer runs by hand), then each fuzzer runs a few seconds from a fresh
# corpus, in parallel under ctest -j.  clang comes with scripts/setup: without it the
# configure fails rather than dropping the fuzz tests.
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(FUZZ_CLANG NAMES clang clang-14 REQUIRED)

set(FUZZ_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_SECONDS 5 CACHE STRING "seconds of each fuzzer's run under ctest")

add_test(NAME uefi_fuzz_build
  COMMAND sh -c "\"$0\" -S \"$1\" -B \"$2\" -G \"$3\" -DCMAKE_CXX_COMPILER=\"$4\" -DCMAKE_C_COMPILER=\"$5\" -DDEPS_DIR=\"$6\" >/dev/null && \"$0\" --build \"$2\""
          ${CMAKE_COMMAND} ${FUZZ_SOURCE_DIR} ${FUZZ_BINARY_DIR} ${CMAKE_GENERATOR} ${FUZZ_CLANGXX} ${FUZZ_CLANG}
          ${DEPS_DIR})
set_tests_properties(uefi_fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP uefi_fuzzers)

# area (the test's name begins with it), fuzzer name, its dictionary (none where any bytes
# are as good) and whether the fuzz build makes seed inputs for it (in seeds/<name>).
set(fuzzers uefi:text_format:text_format uefi:tokenizer:options uefi:numbers:numbers
    uefi:options:options uefi:load_options:: uefi:handover_tree:tree:seeds uefi:memory_map::
    uefi:file_loading:: uefi:tpm_log:: uefi:entropy:: uefi:graphics:options
    uefi:pci_secure_boot:: startup:memory_banks::seeds unpack:xz_unpack::seeds)
foreach(entry ${fuzzers})
  string(REPLACE ":" ";" parts "${entry}")
  list(APPEND parts "" "")
  list(GET parts 0 area)
  list(GET parts 1 name)
  list(GET parts 2 dict_name)
  list(GET parts 3 seeded)
  set(dict "")
  if(dict_name)
    set(dict ${FUZZ_SOURCE_DIR}/${dict_name}.dict)
  endif()
  set(seeds "")
  if(seeded)
    set(seeds ${FUZZ_BINARY_DIR}/seeds/${name})
  endif()
  add_test(NAME ${area}_fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZ_BINARY_DIR}/fuzz_${name} -DDICT=${dict} -DSEEDS=${seeds}
            -DSECONDS=${FUZZ_SECONDS} -DWORK=${FUZZ_BINARY_DIR}/run/${name}
            -P ${FUZZ_SOURCE_DIR}/run_fuzzer.cmake)
  set_tests_properties(${area}_fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED uefi_fuzzers
                       TIMEOUT 120)
endforeach()
