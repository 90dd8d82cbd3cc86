# The includes follow the layers' one direction: the audio code (engine/,
# effects/) and the plain TX81Z records (tx81z/) include only each other,
# and nothing below the deliverables (app/, formats/, tools/) includes a
# deliverable. Run as a test, so an include against the direction fails the
# build's tests instead of waiting for a reader to notice it.
#   cmake -DSOURCE_DIR=<root> -P tests/include_direction.cmake
set(_violations "")
function(check_folder folder allowed_regex)
  file(GLOB_RECURSE _files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(_file ${_files})
    if(_file MATCHES "/node_modules/")
      continue()
    endif()
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _inc "${_line}")
      # Only the project's own folders are judged: "name/..." of a top folder.
      string(REGEX MATCH "^[a-z0-9_]+" _top "${_inc}")
      if(NOT IS_DIRECTORY "${SOURCE_DIR}/${_top}")
        continue()
      endif()
      if(NOT _top MATCHES "${allowed_regex}")
        file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_file}")
        list(APPEND _violations "${_rel} includes ${_inc}")
      endif()
    endforeach()
  endforeach()
  set(_violations "${_violations}" PARENT_SCOPE)
endfunction()

set(_pure "^(engine|effects|tx81z)$")
check_folder(engine "${_pure}")
check_folder(effects "${_pure}")
check_folder(tx81z "^tx81z$")
set(_below_deliverables "^(engine|effects|tx81z|library|presets|plugin|editor|kit|platform)$")
foreach(_folder library presets plugin editor kit platform)
  check_folder(${_folder} "${_below_deliverables}")
endforeach()

if(_violations)
  list(JOIN _violations "\n  " _text)
  message(FATAL_ERROR "Includes against the layers' direction:\n  ${_text}")
endif()
message(STATUS "Every include follows the layers' direction")
