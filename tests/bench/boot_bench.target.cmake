# The boot benchmark's image of kernel-like data (scripts/bench-boot), in its own
# directory of the build (bench/), so that the image-format tests, which check every
# image beside boot.img, leave it alone; built only when asked for.
if(COMMAND add_boot_image_from_payload)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/kernel_like_image ${CMAKE_BINARY_DIR}/bench EXCLUDE_FROM_ALL)
endif()
