# Source lists of the subsystems, shared by the target and the host build.
# Every C++ or assembly file in a subsystem folder belongs to the image.  Files whose
# name ends in _arm.cpp or _arm.c use the processor directly (inline assembly, system
# registers) and are left out of the host build, as are all assembly files.
function(subsystem_sources var dir)
  file(GLOB all CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c" "${CMAKE_SOURCE_DIR}/${dir}/*.S")
  set(portable ${all})
  list(FILTER portable EXCLUDE REGEX "(_arm\\.cpp|_arm\\.c|\\.S)$")
  set(${var}_SOURCES ${all} PARENT_SCOPE)
  set(${var}_PORTABLE_SOURCES ${portable} PARENT_SCOPE)
endfunction()

subsystem_sources(COMMON common)
subsystem_sources(UNPACK unpack)
subsystem_sources(STARTUP startup)
subsystem_sources(UEFI_LOADER uefi_loader)
subsystem_sources(IMAGE image)

# The dependencies, compiled from the fetched Debian sources.  libfdt_env.h and
# fdt_strerror.c are not fetched: common/libfdt_env.h is ours, and the strerror table
# would need run-time relocation.  Overlays are not used.
set(LIBFDT_SOURCES
  ${LIBFDT_DIR}/fdt.c ${LIBFDT_DIR}/fdt_ro.c ${LIBFDT_DIR}/fdt_rw.c ${LIBFDT_DIR}/fdt_wip.c
  ${LIBFDT_DIR}/fdt_sw.c ${LIBFDT_DIR}/fdt_empty_tree.c ${LIBFDT_DIR}/fdt_addresses.c
  ${LIBFDT_DIR}/fdt_check.c)
set(XZ_SOURCES ${XZ_DIR}/xz_dec_stream.c ${XZ_DIR}/xz_dec_lzma2.c ${XZ_DIR}/xz_dec_bcj.c)
set(LIBFDT_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/common ${LIBFDT_DIR})
set(XZ_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/unpack ${CMAKE_SOURCE_DIR}/common ${XZ_DIR})
set(PROJECT_INCLUDES ${CMAKE_SOURCE_DIR} ${LIBFDT_DIR} ${XZ_DIR} ${CMAKE_SOURCE_DIR}/unpack ${CMAKE_SOURCE_DIR}/common)
# The decoder's optimisation level, chosen with `make bench` (README).
set(XZ_OPT_FLAGS "-O3" CACHE STRING "optimisation of the XZ decoder")
