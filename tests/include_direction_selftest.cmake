# The include-direction check run on a small tree of planted includes, each
# against the direction in a way a real change could bring one: a kernel
# include file, an angle-bracket include, and two layers above the sound
# layer reaching up. Each must be named; a check that passes them is broken.
#   cmake -DSOURCE_DIR=<root> -P tests/include_direction_selftest.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}/tests/include_direction_planted
                        -DTABLE=${SOURCE_DIR}/docs/architecture.md -P ${SOURCE_DIR}/tests/include_direction.cmake
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_all "${_out}${_err}")
if(_rc EQUAL 0)
  message(FATAL_ERROR "The check passed a tree of includes against the direction:\n${_all}")
endif()
foreach(_expected "effects/fx_kernels.inc includes platform/logger.h" "effects/delay.cpp includes kit/thread_tags.h"
                  "kit/param.cpp includes plugin/quorvane.h" "library/preset_scan.cpp includes editor/protocol/msg_tags.h")
  string(FIND "${_all}" "${_expected}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "The check did not name \"${_expected}\":\n${_all}")
  endif()
endforeach()
foreach(_allowed "includes cmath" "includes library/file_helpers.h")
  string(FIND "${_all}" "${_allowed}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "The check named an allowed include (\"${_allowed}\"):\n${_all}")
  endif()
endforeach()
message(STATUS "The check names each planted include")
