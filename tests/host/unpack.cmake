# Host tests of the payload unpacker (common/ and unpack/), its fixtures, and the
# decoder benchmark programs that scripts/bench runs.

# Deterministic input data, and XZ streams of it made with the xz command.
add_executable(kernel_like_data kernel_like_data.cpp)

set(UNPACK_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/unpack_fixtures)
# unpack_fixture(NAME INPUT XZ-OPTIONS...): NAME.xz packed from INPUT.bin.
set(unpack_fixture_files)
function(unpack_fixture name input)
  add_custom_command(
    OUTPUT ${UNPACK_FIXTURES}/${name}.xz
    COMMAND xz -c ${ARGN} ${UNPACK_FIXTURES}/${input}.bin > ${UNPACK_FIXTURES}/${name}.xz
    DEPENDS ${UNPACK_FIXTURES}/${input}.bin
    COMMENT "Packing ${name}.xz" VERBATIM)
  set(unpack_fixture_files ${unpack_fixture_files} ${UNPACK_FIXTURES}/${name}.xz PARENT_SCOPE)
endfunction()

add_custom_command(
  OUTPUT ${UNPACK_FIXTURES}/kernel.bin ${UNPACK_FIXTURES}/random.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UNPACK_FIXTURES}
  COMMAND kernel_like_data ${UNPACK_FIXTURES}/kernel.bin 262144 7
  COMMAND kernel_like_data ${UNPACK_FIXTURES}/random.bin 65536 11 random
  DEPENDS kernel_like_data
  COMMENT "Generating unpack test data" VERBATIM)

unpack_fixture(kernel_arm_crc32 kernel --check=crc32 --arm --lzma2=preset=9e,dict=32MiB)
unpack_fixture(kernel_lzma2_crc32 kernel --check=crc32 --lzma2=preset=6)
unpack_fixture(kernel_arm_none kernel --check=none --arm --lzma2=preset=6)
unpack_fixture(kernel_arm_crc64 kernel --check=crc64 --arm --lzma2=preset=6)
unpack_fixture(kernel_arm_sha256 kernel --check=sha256 --arm --lzma2=preset=6)
unpack_fixture(kernel_x86_crc32 kernel --check=crc32 --x86 --lzma2=preset=6)
unpack_fixture(kernel_three_filters kernel --check=crc32 --delta=dist=4 --arm --lzma2=preset=6)
unpack_fixture(random_crc32 random --check=crc32 --lzma2=preset=6)
unpack_fixture(random_none random --check=none --lzma2=preset=6)
add_custom_target(unpack_fixtures DEPENDS ${unpack_fixture_files})

# The shared string routines under other names, so that they sit beside the C library's.
set(PROJECT_STRING_RENAMES
  memcpy=project_memcpy memmove=project_memmove memset=project_memset memcmp=project_memcmp
  memchr=project_memchr strlen=project_strlen strnlen=project_strnlen strcmp=project_strcmp
  strncmp=project_strncmp strrchr=project_strrchr strstr=project_strstr)
add_library(host_project_strings STATIC ${CMAKE_SOURCE_DIR}/common/string_routines.cpp)
target_include_directories(host_project_strings PUBLIC ${PROJECT_INCLUDES})
target_compile_definitions(host_project_strings PRIVATE ${PROJECT_STRING_RENAMES})
target_compile_options(host_project_strings PRIVATE -ffreestanding)

# The decoder allocates from the unpack heap: host_xz and host_unpack need each other.
target_link_libraries(host_xz INTERFACE host_unpack)

add_library(unpack_seam OBJECT unpack_seam.cpp)
target_include_directories(unpack_seam PUBLIC ${PROJECT_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})

add_host_test(unpack_heap_test SOURCES unpack_heap_test.cpp LIBS host_unpack unpack_seam)
add_host_test(unpack_halt_test SOURCES unpack_halt_test.cpp LIBS host_unpack unpack_seam)
add_host_test(common_routines_test SOURCES common_routines_test.cpp
  LIBS host_project_strings host_unpack unpack_seam)

add_host_test(unpack_xz_test SOURCES unpack_xz_test.cpp
  LIBS host_unpack unpack_seam)
add_host_test(unpack_driver_test SOURCES unpack_driver_test.cpp
  LIBS host_unpack unpack_seam)
foreach(t unpack_xz_test unpack_driver_test)
  add_dependencies(${t} unpack_fixtures)
  target_compile_definitions(${t} PRIVATE UNPACK_FIXTURES="${UNPACK_FIXTURES}")
endforeach()

# The wrapper and the driver against stand-in decoders: every decoder result, the order
# of the decoder calls, and the arguments the driver hands to the wrapper.
add_host_test(unpack_wrapper_test
  SOURCES unpack_wrapper_test.cpp ${CMAKE_SOURCE_DIR}/unpack/xz_unpack.cpp
          ${CMAKE_SOURCE_DIR}/unpack/halt.cpp ${CMAKE_SOURCE_DIR}/unpack/boot_console.cpp
  LIBS unpack_seam)
add_host_test(unpack_driver_args_test
  SOURCES unpack_driver_args_test.cpp ${CMAKE_SOURCE_DIR}/unpack/unpack_driver.cpp
          ${CMAKE_SOURCE_DIR}/unpack/halt.cpp ${CMAKE_SOURCE_DIR}/unpack/boot_console.cpp
  LIBS unpack_seam)

# Decoder benchmark programs (not tests, not built by default; scripts/bench builds and
# runs them).  The wrapper, heap, CRC-32 and string routines are compiled as the image
# compiles them (-Os, the shared string routines instead of the C library's, no
# builtins); the XZ decoder at the configured level and at each candidate level.
set(BENCH_XZ_LEVELS O2 O3 Os)
add_library(bench_unpack OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/unpack/xz_unpack.cpp ${CMAKE_SOURCE_DIR}/unpack/heap.cpp
  ${CMAKE_SOURCE_DIR}/unpack/xz_crc32.cpp ${CMAKE_SOURCE_DIR}/unpack/halt.cpp
  ${CMAKE_SOURCE_DIR}/unpack/boot_console.cpp ${CMAKE_SOURCE_DIR}/common/string_routines.cpp)
target_include_directories(bench_unpack PRIVATE ${PROJECT_INCLUDES})
target_compile_definitions(bench_unpack PRIVATE ${PROJECT_STRING_RENAMES})
target_compile_options(bench_unpack PRIVATE -Os -ffreestanding)

function(add_decoder_bench label)
  add_library(bench_xz_${label} OBJECT EXCLUDE_FROM_ALL ${XZ_SOURCES})
  target_include_directories(bench_xz_${label} PRIVATE ${XZ_INCLUDES})
  target_compile_definitions(bench_xz_${label} PRIVATE ${PROJECT_STRING_RENAMES})
  target_compile_options(bench_xz_${label} PRIVATE ${ARGN} -ffreestanding)
  add_executable(unpack_bench_${label} EXCLUDE_FROM_ALL unpack_bench.cpp)
  target_compile_definitions(unpack_bench_${label} PRIVATE BENCH_LABEL="xz_unpack_buffer/${label}")
  target_include_directories(unpack_bench_${label} PRIVATE ${PROJECT_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(unpack_bench_${label} PRIVATE bench_xz_${label} bench_unpack unpack_seam)
  set(bench_programs ${bench_programs} unpack_bench_${label} PARENT_SCOPE)
endfunction()
set(bench_programs)
add_decoder_bench(configured ${XZ_OPT_FLAGS})
foreach(level ${BENCH_XZ_LEVELS})
  add_decoder_bench(${level} -${level})
endforeach()

# liblzma is installed for the build machine's word size only: this one is not -m32.
add_executable(liblzma_bench EXCLUDE_FROM_ALL liblzma_bench.cpp)
set_property(TARGET liblzma_bench PROPERTY COMPILE_OPTIONS -O2)
set_property(TARGET liblzma_bench PROPERTY LINK_OPTIONS "")
target_link_libraries(liblzma_bench PRIVATE lzma)

# The benchmark payload: 25,799,336 bytes of kernel-like data, packed as the image packs
# its kernel.
set(BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
add_custom_command(
  OUTPUT ${BENCH_DIR}/kernel.bin ${BENCH_DIR}/kernel.bin.xz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BENCH_DIR}
  COMMAND kernel_like_data ${BENCH_DIR}/kernel.bin 25799336 1
  COMMAND xz -c -T1 --check=crc32 --arm --lzma2=preset=9e,dict=32MiB ${BENCH_DIR}/kernel.bin
          > ${BENCH_DIR}/kernel.bin.xz
  DEPENDS kernel_like_data
  COMMENT "Packing the benchmark payload (about half a minute)" VERBATIM)
add_custom_target(decoder_bench DEPENDS ${BENCH_DIR}/kernel.bin.xz ${bench_programs} liblzma_bench)
