# cmake --install of the vst3 component: a prefix under HOME puts the bundle
# in ~/.vst3, any other prefix in <prefix>/lib/vst3.
# Run with -DBUILD_DIR=... -DWORK_DIR=...
file(REMOVE_RECURSE "${WORK_DIR}")
set(ENV{HOME} "${WORK_DIR}/home")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
set(_module "Quorvane.vst3/Contents/x86_64-linux/Quorvane.so")
set(_info "Quorvane.vst3/Contents/Resources/moduleinfo.json")
# The editor helper beside the module, which the view starts.
set(_editor "Quorvane.vst3/Contents/x86_64-linux/quorvane-editor")
foreach(_case "${WORK_DIR}/home/.local|${WORK_DIR}/home/.vst3" "${WORK_DIR}/usr|${WORK_DIR}/usr/lib/vst3")
  string(REPLACE "|" ";" _pair "${_case}")
  list(GET _pair 0 _prefix)
  list(GET _pair 1 _expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component vst3 --prefix "${_prefix}"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "install to ${_prefix} failed: ${_out}")
  endif()
  foreach(_file "${_module}" "${_info}" "${_editor}")
    if(NOT EXISTS "${_expected}/${_file}")
      message(FATAL_ERROR "install to ${_prefix}: ${_expected}/${_file} missing")
    endif()
  endforeach()
endforeach()

# A bundle missing its module or its editor helper is refused loudly: the
# same install step, run on a copy of the bundle with one part taken out.
file(READ "${BUILD_DIR}/formats/vst3/cmake_install.cmake" _script)
foreach(_missing "${_module}" "${_editor}")
  get_filename_component(_name "${_missing}" NAME)
  set(_copy "${WORK_DIR}/without-${_name}/Quorvane.vst3")
  file(MAKE_DIRECTORY "${WORK_DIR}/without-${_name}")
  file(COPY "${BUILD_DIR}/Quorvane.vst3" DESTINATION "${WORK_DIR}/without-${_name}")
  file(REMOVE "${WORK_DIR}/without-${_name}/${_missing}")
  string(REPLACE "${BUILD_DIR}/Quorvane.vst3" "${_copy}" _changed "${_script}")
  file(WRITE "${WORK_DIR}/without-${_name}/install.cmake" "${_changed}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_INSTALL_PREFIX=${WORK_DIR}/home/.local
                          -DCMAKE_INSTALL_COMPONENT=vst3 -P "${WORK_DIR}/without-${_name}/install.cmake"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(_rc EQUAL 0)
    message(FATAL_ERROR "install without ${_name} succeeded: ${_out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " _flat "${_out}")
  if(NOT _flat MATCHES "${_name} is missing: build the plug-in first")
    message(FATAL_ERROR "install without ${_name}: no clear message: ${_out}")
  endif()
endforeach()
