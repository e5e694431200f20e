# The image build: every subsystem's objects, the dependencies, the relocation check,
# and (once the start-up code and the linker script exist) the image file itself.
# -Wformat checks every printf-style call of the loader against its format (log.h).
set(WARN -Wall -Wextra -Werror=format)

add_library(fdt STATIC ${LIBFDT_SOURCES})
target_include_directories(fdt PUBLIC ${LIBFDT_INCLUDES})
target_compile_options(fdt PRIVATE -Os)

add_library(xzdec STATIC ${XZ_SOURCES})
target_include_directories(xzdec PUBLIC ${XZ_INCLUDES})
target_compile_options(xzdec PRIVATE ${XZ_OPT_FLAGS})

add_library(image_code STATIC
  ${COMMON_SOURCES} ${UNPACK_SOURCES} ${STARTUP_SOURCES} ${UEFI_LOADER_SOURCES})
target_include_directories(image_code PUBLIC ${PROJECT_INCLUDES})
target_compile_options(image_code PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Os ${WARN}>)

# libgcc in its default (ARM-state) multilib, for the few helpers not provided here;
# the arch flags would select the Thumb-2 copy.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
# Every variable of the UEFI loader is stored data: the firmware zero-fills only what
# lies beyond the stored part of .data, and the zero-initialised data belongs to the
# unpacker alone.
set_source_files_properties(${UEFI_LOADER_SOURCES} PROPERTIES COMPILE_OPTIONS -fno-zero-initialized-in-bss)
set(IMAGE_LIBS image_code fdt xzdec)

# Relocation check over every object, referenced or not: link them all into one
# position-independent probe and reject what would need relocation at run time.
add_executable(reloc_probe cmake/reloc_probe.S)
target_link_libraries(reloc_probe PRIVATE
  -Wl,--whole-archive ${IMAGE_LIBS} -Wl,--no-whole-archive
  ${LIBGCC} -Wl,--no-gc-sections -Wl,-e,reloc_probe_entry)
add_custom_command(TARGET reloc_probe POST_BUILD
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-relocs $<TARGET_FILE:reloc_probe>
  COMMENT "Checking for run-time relocations")

include("${CMAKE_SOURCE_DIR}/image/image.cmake")

# Test programs built for the target (test kernel, shims, harnesses) declare themselves
# in tests/<area>/<name>.target.cmake, each named here in the order they build on each
# other (the boots need the test kernel); one not named fails the configure.
set(target_test_files bench/decoder_bench bench/boot_bench kernel/kernel qemu/boots qemu/methods_harness qemu/shim)
file(GLOB found_target_test_files RELATIVE ${CMAKE_SOURCE_DIR}/tests CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/tests/*/*.target.cmake" "${CMAKE_SOURCE_DIR}/tests/*/*/*.target.cmake")
foreach(f ${found_target_test_files})
  string(REGEX REPLACE "\\.target\\.cmake$" "" name ${f})
  if(NOT name IN_LIST target_test_files)
    message(FATAL_ERROR "tests/${f} is not named in the list of target test programs")
  endif()
endforeach()
foreach(name ${target_test_files})
  include(${CMAKE_SOURCE_DIR}/tests/${name}.target.cmake)
endforeach()
