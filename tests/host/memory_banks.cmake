# The memory-bank lookup against small device trees compiled from tests/fixtures.
find_program(DTC dtc REQUIRED)

# The lookup and its own libfdt with the sanitizer's alignment check: the host forgives
# an unaligned word load, the target with its MMU off faults on it.
set(ALIGNMENT_CHECK -fsanitize=alignment -fno-sanitize-recover=alignment)
add_library(host_fdt_alignment_checked STATIC ${LIBFDT_SOURCES})
target_include_directories(host_fdt_alignment_checked PUBLIC ${LIBFDT_INCLUDES})
target_compile_options(host_fdt_alignment_checked PRIVATE ${ALIGNMENT_CHECK})
target_link_options(host_fdt_alignment_checked INTERFACE ${ALIGNMENT_CHECK})

add_library(host_memory_banks STATIC ${CMAKE_SOURCE_DIR}/startup/memory_banks.cpp)
target_include_directories(host_memory_banks PUBLIC ${PROJECT_INCLUDES})
target_compile_options(host_memory_banks PRIVATE ${ALIGNMENT_CHECK})
target_link_libraries(host_memory_banks PUBLIC host_fdt_alignment_checked)

set(memory_bank_trees
  memory_one_cell memory_two_cells memory_size_above_4g memory_size_huge memory_above_4g memory_size_zero
  memory_none memory_banks_several memory_unaligned_bank memory_usable memory_range
  memory_range_bank_inside memory_range_touching memory_range_empty memory_range_above_4g
  memory_range_short memory_three_address_cells memory_zero_cells memory_zero_size_cells
  memory_default_cells memory_top_of_space)
set(memory_bank_dtb_dir ${CMAKE_CURRENT_BINARY_DIR}/memory_bank_trees)
set(memory_bank_dtbs)
foreach(tree ${memory_bank_trees})
  set(src ${CMAKE_SOURCE_DIR}/tests/fixtures/${tree}.dts)
  set(dtb ${memory_bank_dtb_dir}/${tree}.dtb)
  add_custom_command(OUTPUT ${dtb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${memory_bank_dtb_dir}
    COMMAND ${DTC} -q -I dts -O dtb -o ${dtb} ${src}
    DEPENDS ${src}
    COMMENT "Compiling device tree ${tree}.dts")
  list(APPEND memory_bank_dtbs ${dtb})
endforeach()
add_custom_target(memory_bank_trees DEPENDS ${memory_bank_dtbs})

add_host_test(memory_banks_test SOURCES memory_banks_test.cpp LIBS host_memory_banks)
add_dependencies(memory_banks_test memory_bank_trees)
target_compile_definitions(memory_banks_test PRIVATE
  MEMORY_BANK_TREE_DIR="${memory_bank_dtb_dir}")
