# Every #include of the tree ("..." and <...>, in every .h, .hpp, .c, .cc,
# .cpp and .inc) must name a folder its own folder may include. The allowed
# sets are the table of docs/architecture.md between the include-direction
# markers, so the page a newcomer reads and this check cannot disagree. Run
# as a test, so an include against the direction fails the build's tests
# instead of waiting for a reader to notice it.
#   cmake -DSOURCE_DIR=<root> [-DTABLE=<markdown file>] -P tests/include_direction.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED TABLE)
  set(TABLE "${SOURCE_DIR}/docs/architecture.md")
endif()

# The table: "| `folder/` | `a/`, `b/` ... |"; "any folder" allows them all.
file(READ "${TABLE}" _doc)
string(REGEX MATCH "<!-- include-direction:begin -->.*<!-- include-direction:end -->" _table "${_doc}")
if(NOT _table)
  message(FATAL_ERROR "${TABLE} has no include-direction table between its markers")
endif()
string(REPLACE "\n" ";" _rows "${_table}")
set(_folders "")
foreach(_row ${_rows})
  if(NOT _row MATCHES "^\\| *`([a-z0-9_]+)/`[^|]*\\|([^|]*)\\|")
    continue()
  endif()
  set(_folder "${CMAKE_MATCH_1}")
  set(_cell "${CMAKE_MATCH_2}")
  list(APPEND _folders "${_folder}")
  if(_cell MATCHES "any folder")
    set(_any_${_folder} TRUE)
  else()
    string(REGEX MATCHALL "`[a-z0-9_]+/`" _names "${_cell}")
    string(REGEX REPLACE "[`/]" "" _names "${_names}")
    set(_allowed_${_folder} ${_folder} ${_names})
  endif()
endforeach()

set(_violations "")
# Every top folder that holds a source file needs a row (build and output
# folders and hidden ones are not the tree's).
file(GLOB _tops RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(_top ${_tops})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${_top}" OR _top MATCHES "^(\\.|build|out$)")
    continue()
  endif()
  file(GLOB_RECURSE _files "${SOURCE_DIR}/${_top}/*.h" "${SOURCE_DIR}/${_top}/*.hpp" "${SOURCE_DIR}/${_top}/*.c"
       "${SOURCE_DIR}/${_top}/*.cc" "${SOURCE_DIR}/${_top}/*.cpp" "${SOURCE_DIR}/${_top}/*.inc")
  list(FILTER _files EXCLUDE REGEX "/node_modules/")
  if(NOT _files)
    continue()
  endif()
  if(NOT _top IN_LIST _folders)
    list(APPEND _violations "${_top}/ holds sources but has no row in the include-direction table")
    continue()
  endif()
  foreach(_file ${_files})
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][a-z0-9_]+/")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" _inc "${_line}")
      string(REGEX MATCH "^[a-z0-9_]+" _to "${_inc}")
      # Only the project's own folders are judged, not <sys/...> or <nlohmann/...>.
      if(NOT _to IN_LIST _folders OR _any_${_top})
        continue()
      endif()
      if(NOT _to IN_LIST _allowed_${_top})
        file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_file}")
        list(JOIN _allowed_${_top} ", " _may)
        list(APPEND _violations "${_rel} includes ${_inc} (${_top}/ may include ${_may})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_violations)
  list(JOIN _violations "\n  " _text)
  message(FATAL_ERROR "Includes against the layers' direction:\n  ${_text}")
endif()
message(STATUS "Every include follows the layers' direction")
