# The image files: <name>.elf and <name>.img in the target build directory.
#
#   add_boot_image(NAME n KERNEL file [BSS bytes] [DEPENDS targets...])
#       packs a raw kernel (scripts/pack-kernel: ARM BCJ + LZMA2, CRC32, 32 MiB
#       dictionary) and links it into the image; BSS is the kernel's zero-initialised
#       space, written into the info table.  A kernel that cannot be packed fails the
#       build with a message and leaves no image behind.
#   add_boot_image_from_payload(NAME n PAYLOAD file.xz SIZE bytes [DEPENDS targets...])
#       links an image around a given stream (deliberately bad payloads for tests),
#       with SIZE as its unpacked-size word.
#
# The default image, boot, packs the cache variable KERNEL (KERNEL_BSS) or, when that
# is empty, the test kernel.  Each image also gets <name>.img.json, naming its ELF, its
# payload and the kernel it packs, for the image-format test.
#
# A kernel named through a symbolic link is packed as the file that the link names (the
# path is resolved when the build is configured).  A KERNEL path holding ';' (CMake's list
# separator), '\' (which CMake takes for a directory separator in a FILEPATH), '$<' (a
# generator expression), '$(' (left unquoted in commands as a make variable) or a newline
# is refused: it cannot reach the packer unchanged.  Any other '$', and quotes, pass.
# The Makefile passes KERNEL as a STRING so that CMake does not rewrite it before this
# test sees it.
set(KERNEL "" CACHE FILEPATH "raw kernel packed into boot.img (empty: the test kernel)")
set(KERNEL_BSS 0 CACHE STRING "zero-initialised space of KERNEL in bytes")

set(IMAGE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/image)

# The kernel's room for the packer's size test: the region that the UEFI entry reserves
# and the kernel's offset into it, from the layout header that the loader is built with.
cmake_path(SET _layout_header NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../common/image_layout.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_layout_header})
file(STRINGS ${_layout_header} _layout_lines REGEX "^#define[ \t]+[A-Z_]+[ \t]+(0x[0-9a-fA-F]+|[0-9]+)[ \t]*$")
foreach(_line ${_layout_lines})
  string(REGEX MATCH "^#define[ \t]+([A-Z_]+)[ \t]+([0-9a-fA-Fx]+)" _ "${_line}")
  set(_layout_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
foreach(_name KERNEL_GAP KERNEL_RESERVE_OFFSET KERNEL_RESERVE_BYTES)
  if(NOT DEFINED _layout_${_name})
    message(FATAL_ERROR "${_layout_header} defines no ${_name}")
  endif()
endforeach()
math(EXPR KERNEL_REGION_BYTES "${_layout_KERNEL_RESERVE_BYTES}")
math(EXPR KERNEL_REGION_OFFSET "${_layout_KERNEL_GAP} - ${_layout_KERNEL_RESERVE_OFFSET}")

# The linker script, run through the C preprocessor so that it takes the layout's sizes
# from the headers that the code includes (the headers' C parts are hidden from it by
# __ASSEMBLER__); every image links with the result.
set(IMAGE_LINKER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/image.ld)
add_custom_command(OUTPUT ${IMAGE_LINKER_SCRIPT}
  COMMAND ${CMAKE_C_COMPILER} -E -P -x assembler-with-cpp -I ${CMAKE_SOURCE_DIR}
          -MD -MF ${IMAGE_LINKER_SCRIPT}.d -MT ${IMAGE_LINKER_SCRIPT}
          ${IMAGE_SOURCE_DIR}/image.ld.S -o ${IMAGE_LINKER_SCRIPT}
  DEPENDS ${IMAGE_SOURCE_DIR}/image.ld.S
  DEPFILE ${IMAGE_LINKER_SCRIPT}.d
  COMMENT "Linker script image.ld"
  VERBATIM)
add_custom_target(image_linker_script DEPENDS ${IMAGE_LINKER_SCRIPT})

# The header objects are linked into every image as they are.
add_library(image_frame OBJECT ${IMAGE_SOURCE_DIR}/headers.S)
target_include_directories(image_frame PRIVATE ${PROJECT_INCLUDES})

separate_arguments(_image_asm_flags UNIX_COMMAND "${CMAKE_ASM_FLAGS}")

# Links <name>.elf around the payload directory DIR (payload.xz, payload.size) and
# makes <name>.img from it; the ELF is checked for run-time relocations.
function(_link_boot_image name dir bss)
  set(payload_obj ${dir}/payload.o)
  add_custom_command(OUTPUT ${payload_obj}
    COMMAND ${CMAKE_ASM_COMPILER} ${_image_asm_flags} -c ${IMAGE_SOURCE_DIR}/payload.S
            -Wa,-I,${dir} -o ${payload_obj}
    DEPENDS ${IMAGE_SOURCE_DIR}/payload.S ${dir}/payload.xz ${dir}/payload.size
    COMMENT "Payload of ${name}")

  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(img ${CMAKE_CURRENT_BINARY_DIR}/${name}.img)
  add_executable(${name}_elf $<TARGET_OBJECTS:image_frame> ${payload_obj})
  set_source_files_properties(${payload_obj} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
  set_target_properties(${name}_elf PROPERTIES OUTPUT_NAME ${name} SUFFIX ".elf"
    LINK_DEPENDS ${IMAGE_LINKER_SCRIPT})
  add_dependencies(${name}_elf image_linker_script)
  target_link_options(${name}_elf PRIVATE -T ${IMAGE_LINKER_SCRIPT}
    -Wl,--defsym=unpacked_zero_extent=${bss} -Wl,--orphan-handling=error)
  target_link_libraries(${name}_elf PRIVATE
    -Wl,--start-group ${IMAGE_LIBS} ${LIBGCC} -Wl,--end-group)
  add_custom_command(TARGET ${name}_elf PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E rm -f ${img})
  add_custom_command(TARGET ${name}_elf POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-relocs ${elf}
    COMMENT "Checking ${name}.elf for run-time relocations")

  add_custom_command(OUTPUT ${img}
    COMMAND ${CMAKE_OBJCOPY} -O binary -j .head -j .text -j .image_info_table -j .rodata
            -j .payload -j .data ${elf} ${img}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${img}.tmp ${img}
    DEPENDS ${name}_elf
    COMMENT "Image ${name}.img")
  add_custom_target(${name} ALL DEPENDS ${img})
endfunction()

# The manifest of one image: JSON with the given key/value pairs (values are strings
# or numbers, generator expressions allowed).
function(_write_image_manifest name)
  set(body "{\n  \"name\": \"${name}\",\n  \"image\": \"${CMAKE_CURRENT_BINARY_DIR}/${name}.img\",\n  \"elf\": \"${CMAKE_CURRENT_BINARY_DIR}/${name}.elf\"")
  while(ARGN)
    list(POP_FRONT ARGN key value)
    if(value MATCHES "^[0-9]+$")
      string(APPEND body ",\n  \"${key}\": ${value}")
    else()
      string(REPLACE "\\" "\\\\" value "${value}")
      string(REPLACE "\"" "\\\"" value "${value}")
      string(APPEND body ",\n  \"${key}\": \"${value}\"")
    endif()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.img.json CONTENT "${body}\n}\n")
endfunction()

# Refuses the configuration of image NAME for what the user gave: the reason goes out as
# a line of its own first (scripts/quiet-build --configure shows only that line, without
# CMake's call stack), then the configure stops.  A refused configuration leaves no image
# of an earlier one behind.
function(_refuse_boot_image name reason)
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}.img ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  message(NOTICE "add_boot_image(${name}): ${reason}")
  message(FATAL_ERROR "add_boot_image(${name}): ${reason}")
endfunction()

# Refuses a kernel path that CMake would change on its way to the packer (see the top).
function(_refuse_unsafe_kernel_path name path)
  set(what "")
  string(FIND "${path}" ";" semicolon)
  if(semicolon GREATER -1)
    set(what "';', which CMake reads as a list separator")
  elseif(path MATCHES "\\\\")
    set(what "'\\', which CMake takes for a directory separator")
  elseif(path MATCHES "\\$<")
    set(what "'$<', which CMake reads as a generator expression")
  elseif(path MATCHES "\\$\\(")
    set(what "'$(', which CMake leaves unquoted in commands as a make variable")
  elseif(path MATCHES "\n")
    set(what "a newline")
  endif()
  if(what)
    _refuse_boot_image(${name} "kernel path '${path}' holds ${what}; rename the file")
  endif()
endfunction()

function(add_boot_image)
  cmake_parse_arguments(I "" "NAME;KERNEL;BSS" "DEPENDS" ${ARGN})
  if(NOT I_NAME OR NOT DEFINED I_KERNEL)
    message(FATAL_ERROR "add_boot_image: NAME and KERNEL are required")
  endif()
  # Only an empty value means 0 (if(NOT I_BSS) would take "no" or "0.0" for one too).
  if(NOT DEFINED I_BSS OR I_BSS STREQUAL "")
    set(I_BSS 0)
  endif()
  if(NOT I_BSS MATCHES "^[0-9]+$")
    _refuse_boot_image(${I_NAME} "BSS must be a number of bytes, not '${I_BSS}'")
  endif()
  # Decimal: the linker would read a leading zero as octal.  Whether the size fits is the
  # packer's test (pack-kernel), made without wrapping.
  string(REGEX REPLACE "^0+([0-9])" "\\1" I_BSS "${I_BSS}")
  # A link is packed as the file it names, and the build depends on that file (a file
  # that the build makes is named as its rule names it).
  get_source_file_property(generated "${I_KERNEL}" GENERATED)
  if(EXISTS "${I_KERNEL}" AND NOT generated)
    file(REAL_PATH "${I_KERNEL}" I_KERNEL)
    _refuse_unsafe_kernel_path(${I_NAME} "${I_KERNEL}")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${I_NAME}.payload)
  file(MAKE_DIRECTORY ${dir})
  set(pack
    COMMAND ${CMAKE_COMMAND} -E rm -f
            ${CMAKE_CURRENT_BINARY_DIR}/${I_NAME}.img ${CMAKE_CURRENT_BINARY_DIR}/${I_NAME}.elf
            ${dir}/payload.xz ${dir}/payload.size
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/pack-kernel --region ${KERNEL_REGION_BYTES} --offset ${KERNEL_REGION_OFFSET}
            "${I_KERNEL}" ${dir}/payload.xz ${I_BSS}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/pack-kernel --size-word "${I_KERNEL}" ${dir}/payload.size)
  set(deps ${CMAKE_SOURCE_DIR}/scripts/pack-kernel ${I_DEPENDS})
  set(outputs ${dir}/payload.xz ${dir}/payload.size)
  if(EXISTS "${I_KERNEL}" OR generated)
    list(APPEND deps "${I_KERNEL}")
  elseif(NOT I_DEPENDS)
    # No such file now: the pack runs on every build and fails with its message
    # (leaving no image), until the kernel exists and the build is configured again.
    list(APPEND outputs ${dir}/pack-always)
    set_source_files_properties(${dir}/pack-always PROPERTIES SYMBOLIC ON)
  endif()
  add_custom_command(OUTPUT ${outputs} ${pack}
    DEPENDS ${deps}
    COMMENT "Packing ${I_KERNEL}" VERBATIM)
  _link_boot_image(${I_NAME} ${dir} ${I_BSS})
  _write_image_manifest(${I_NAME} kernel "${I_KERNEL}" bss ${I_BSS})
endfunction()

function(add_boot_image_from_payload)
  cmake_parse_arguments(I "" "NAME;PAYLOAD;SIZE" "DEPENDS" ${ARGN})
  if(NOT I_NAME OR NOT I_PAYLOAD OR NOT DEFINED I_SIZE)
    message(FATAL_ERROR "add_boot_image_from_payload: NAME, PAYLOAD and SIZE are required")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${I_NAME}.payload)
  file(MAKE_DIRECTORY ${dir})
  set(deps ${CMAKE_SOURCE_DIR}/scripts/pack-kernel ${I_DEPENDS})
  if(NOT I_DEPENDS AND NOT I_PAYLOAD MATCHES "\\$<")
    list(APPEND deps ${I_PAYLOAD})
  endif()
  add_custom_command(OUTPUT ${dir}/payload.xz ${dir}/payload.size
    COMMAND ${CMAKE_COMMAND} -E copy "${I_PAYLOAD}" ${dir}/payload.xz
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/pack-kernel --size-word ${I_SIZE} ${dir}/payload.size
    DEPENDS ${deps}
    COMMENT "Payload of ${I_NAME} from ${I_PAYLOAD}" VERBATIM)
  _link_boot_image(${I_NAME} ${dir} 0)
  _write_image_manifest(${I_NAME} payload "${I_PAYLOAD}" size ${I_SIZE} bss 0)
endfunction()

# The default image, once every test program has declared itself (the test kernel's
# file comes from tests/kernel/kernel.target.cmake, read after this file).
function(_add_default_boot_image)
  if(NOT "${KERNEL}" STREQUAL "")
    # As given: a ';' would split it into arguments before add_boot_image sees it.
    _refuse_unsafe_kernel_path(boot "${KERNEL}")
    add_boot_image(NAME boot KERNEL "${KERNEL}" BSS "${KERNEL_BSS}")
  elseif(TARGET test_kernel AND DEFINED TEST_KERNEL_BIN)
    if(NOT DEFINED TEST_KERNEL_BSS)
      set(TEST_KERNEL_BSS 0)
    endif()
    add_boot_image(NAME boot KERNEL "${TEST_KERNEL_BIN}" BSS ${TEST_KERNEL_BSS})
  else()
    message(STATUS "boot.img: no KERNEL given and no test kernel declared; not built")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _add_default_boot_image)
