# Checks that the shared passes of the Cartesian mesher never ask which mode runs: no code in the
# core folders names a mode word of the settings (bodyfit, marching_cubes, hexcore, pure_cart,
# wrap_mode), directly or through another name of the settings, and no file of the core or of the
# modes assigns a field of the run's settings. The passes read the options the run gives them
# instead; comments may still speak of the modes.
#   cmake -DSOURCE_DIR=<src> -P core_mode_words.cmake
# Each offending line is printed as file:line, and the check fails.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "core_mode_words.cmake: -DSOURCE_DIR=... is missing")
endif()

set(core_folders octree classify convert dual fitting)
set(word "(^|[^A-Za-z0-9_])(bodyfit|marching_cubes|hexcore|pure_cart|wrap_mode)([^A-Za-z0-9_]|$)")
set(write "(^|[^A-Za-z0-9_])settings\\.[A-Za-z0-9_]+ *=([^=]|$)")

set(faults 0)
foreach(folder IN LISTS core_folders ITEMS modes)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/cartesian/${folder}/*.h" "${SOURCE_DIR}/cartesian/${folder}/*.cpp")
  list(SORT sources)
  foreach(path IN LISTS sources)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
    file(STRINGS "${path}" lines)
    set(line_number 0)
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      string(REGEX REPLACE "//.*$" "" code "${line}")
      if(NOT folder STREQUAL "modes" AND code MATCHES "${word}")
        message("${rel}:${line_number}: reads the mode word ${CMAKE_MATCH_2}")
        math(EXPR faults "${faults} + 1")
      endif()
      if(code MATCHES "${write}")
        message("${rel}:${line_number}: writes a setting of the run")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} lines of the Cartesian core ask which mode runs or write a setting")
endif()
message("the Cartesian core reads its options, never the mode words")
