# include_test_areas(DIR GLOB SUFFIX AREA...): includes DIR/AREA<SUFFIX> for each AREA, in
# the order given.  Every area is named, so that a missing or renamed file fails the
# configure instead of dropping its tests; a file that matches GLOB in DIR but is not
# named fails it too, so that a new area cannot be left out unseen.  A macro: the areas
# set variables and targets in the caller's scope, as a plain include would.
macro(include_test_areas _ta_dir _ta_glob _ta_suffix)
  set(_ta_named)
  foreach(_ta_area ${ARGN})
    list(APPEND _ta_named "${_ta_area}${_ta_suffix}")
  endforeach()
  file(GLOB _ta_found RELATIVE "${_ta_dir}" CONFIGURE_DEPENDS "${_ta_dir}/${_ta_glob}")
  foreach(_ta_file ${_ta_found})
    if(NOT _ta_file IN_LIST _ta_named)
      message(FATAL_ERROR "${_ta_dir}/${_ta_file} is not named in the list of test areas")
    endif()
  endforeach()
  foreach(_ta_file ${_ta_named})
    include("${_ta_dir}/${_ta_file}")
  endforeach()
endmacro()
