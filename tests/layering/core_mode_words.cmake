# Checks that the shared passes of the Cartesian mesher never ask which mode runs: no code in the
# core folders names a mode word of the settings (bodyfit, marching_cubes, hexcore, pure_cart,
# wrap_mode), directly or through another name of the settings, and no file of the core or of the
# modes assigns a field of the run's settings: not the field itself, not an element or a member of
# it (`settings.bbox[0][a] = ...`, `settings.x.y += ...`, `++settings.x`), and no string or memory
# copy into it (`strcpy(settings.x, ...)`, `snprintf(settings.x, ...)`). Nor is a field written
# through a writable alias of the settings (`mesher_settings& s = mesh.settings;` then `s.x[a] =
# ...` before the function's closing brace at the start of a line), and the core takes no writable
# alias or parameter of the settings at all: what the run works out belongs in its resolved grid
# record, the settings keep what the user gave. The passes read the options the run gives them
# instead; comments may still speak of the modes.
#   cmake -DSOURCE_DIR=<src> -P core_mode_words.cmake
# Each offending line is printed as file:line, and the check fails.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "core_mode_words.cmake: -DSOURCE_DIR=... is missing")
endif()

set(core_folders octree classify convert dual fitting)
set(word "(^|[^A-Za-z0-9_])(bodyfit|marching_cubes|hexcore|pure_cart|wrap_mode)([^A-Za-z0-9_]|$)")
# A field, then any subscripts or members of it, then an assignment or a step; or a step before
# it; or a copy call whose first argument is it.
set(selector "(\\[[^]]*\\]|\\.[A-Za-z0-9_]+)*")
set(assignment " *(=([^=]|$)|\\+=|-=|\\*=|/=|%=|&=|\\|=|\\^=|<<=|>>=|\\+\\+|--)")
set(copy_call "(^|[^A-Za-z0-9_])(strcpy|strncpy|strcat|strncat|snprintf|sprintf|memcpy|memmove|memset) *\\( *")
set(write "(^|[^A-Za-z0-9_])settings\\.([A-Za-z0-9_]+)${selector}${assignment}")
set(step_write "(\\+\\+|--) *([A-Za-z0-9_]+(\\.|->))*settings\\.([A-Za-z0-9_]+)")
set(copy_write "${copy_call}([A-Za-z0-9_]+(\\.|->))*settings\\.([A-Za-z0-9_]+)")
set(alias_declaration "(^|[^A-Za-z0-9_:])mesher_settings *& *([A-Za-z_][A-Za-z0-9_]*) *= *[^;]*settings *;")
# A function of the core that takes the settings takes them const.
set(writable_parameter "(^|[^A-Za-z0-9_: ]) *mesher_settings *& *([A-Za-z_][A-Za-z0-9_]*) *[,)]")

set(faults 0)
foreach(folder IN LISTS core_folders ITEMS modes)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/cartesian/${folder}/*.h" "${SOURCE_DIR}/cartesian/${folder}/*.cpp")
  list(SORT sources)
  foreach(path IN LISTS sources)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
    file(STRINGS "${path}" lines)
    set(line_number 0)
    set(aliases "")
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      string(REGEX REPLACE "//.*$" "" code "${line}")
      if(code MATCHES "^}")
        set(aliases "")
      endif()
      foreach(alias IN LISTS aliases)
        set(field "")
        if(code MATCHES "(^|[^A-Za-z0-9_.>])${alias}\\.([A-Za-z0-9_]+)${selector}${assignment}")
          set(field "${CMAKE_MATCH_2}")
        elseif(code MATCHES "(\\+\\+|--) *${alias}\\.([A-Za-z0-9_]+)")
          set(field "${CMAKE_MATCH_2}")
        elseif(code MATCHES "${copy_call}${alias}\\.([A-Za-z0-9_]+)")
          set(field "${CMAKE_MATCH_3}")
        endif()
        if(NOT field STREQUAL "")
          message("${rel}:${line_number}: writes the setting ${field} through ${alias}")
          math(EXPR faults "${faults} + 1")
        endif()
      endforeach()
      if(NOT code MATCHES "const +mesher_settings" AND code MATCHES "${alias_declaration}")
        list(APPEND aliases "${CMAKE_MATCH_2}")
        if(NOT folder STREQUAL "modes")
          message("${rel}:${line_number}: takes a writable alias ${CMAKE_MATCH_2} of the settings")
          math(EXPR faults "${faults} + 1")
        endif()
      endif()
      if(NOT folder STREQUAL "modes" AND code MATCHES "${writable_parameter}")
        message("${rel}:${line_number}: takes the settings writable as ${CMAKE_MATCH_2}")
        math(EXPR faults "${faults} + 1")
      endif()
      if(NOT folder STREQUAL "modes" AND code MATCHES "${word}")
        message("${rel}:${line_number}: reads the mode word ${CMAKE_MATCH_2}")
        math(EXPR faults "${faults} + 1")
      endif()
      set(field "")
      if(code MATCHES "${write}")
        set(field "${CMAKE_MATCH_2}")
      elseif(code MATCHES "${step_write}")
        set(field "${CMAKE_MATCH_4}")
      elseif(code MATCHES "${copy_write}")
        set(field "${CMAKE_MATCH_5}")
      endif()
      if(NOT field STREQUAL "")
        message("${rel}:${line_number}: writes the setting ${field} of the run")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} lines of the Cartesian core ask which mode runs or write a setting")
endif()
message("the Cartesian core reads its options, never the mode words")
