# Unity builds: a library's or test program's sources are compiled in batches,
# one translation unit per batch, so the heavy shared headers (nlohmann/json,
# GoogleTest, the plug-in's own) are read and their templates instantiated
# once per batch instead of once per file. The files of QRVN_UNITY_ALONE are
# compiled on their own: they define file-local names that another file of
# their folder also defines, depend on a generated file (page_resource.cpp),
# or stand in for other code at link time (the VST3 module's own RtMidi
# loader replaces rtmidi_backend.cpp, the tests' counting allocator the global
# operator new, the library tests' fault injectors the C library's write and
# directory calls). A folder listed with a trailing slash compiles every file
# alone (the effects' kernels share many constant names and include no heavy
# header). Files with compile options of their own (the AVX2 kernels) are
# always compiled alone.
set(QRVN_UNITY_ALONE
  editor/protocol/page_resource.cpp
  engine/chip_rate_resampler.cpp
  effects/
  platform/rtmidi_backend.cpp
  plugin/quorvane.cpp
  presets/preset_lists.cpp
  tests/app/link_port_restore_test.cpp
  tests/common/allocation_counter.cpp
  tests/common/wait_counter.cpp
  tests/effects/
  tests/library/file_helpers_test.cpp
  tests/library/listing_error_test.cpp
  tests/library/listing_fault.cpp
  tests/common/write_fault.cpp
  tests/plugin/midi_port_io_test.cpp
  tests/plugin/quorvane_state_test.cpp
  tests/tx81z/sysex_messages_test.cpp
  tests/tx81z/voice_formats_test.cpp
)
# qrvn_unity(TARGET): a unity build of TARGET when QRVN_UNITY is on. Marks
# the files of QRVN_UNITY_ALONE in the calling folder (source properties
# belong to a folder), so call it in the folder that defines the target.
function(qrvn_unity target)
  if(NOT QRVN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QRVN_UNITY_BATCH})
  foreach(_rel ${QRVN_UNITY_ALONE})
    if(_rel MATCHES "/$")
      file(GLOB _files ${PROJECT_SOURCE_DIR}/${_rel}*.cpp)
    else()
      set(_files ${PROJECT_SOURCE_DIR}/${_rel})
    endif()
    set_source_files_properties(${_files} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# qrvn_module(NAME DEPS...): a static library qrvn_NAME from every .cpp in
# the folder; headers are included as "NAME/file.h" from the source root.
function(qrvn_module name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(qrvn_${name} STATIC ${_src})
    qrvn_unity(qrvn_${name})
    target_include_directories(qrvn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(qrvn_${name} PUBLIC ${ARGN})
  else()
    add_library(qrvn_${name} INTERFACE)
    target_include_directories(qrvn_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qrvn_${name} INTERFACE ${ARGN})
  endif()
  target_link_libraries(quorvane_core INTERFACE qrvn_${name})
endfunction()

# qrvn_test_optimisation(TARGET): the test program's own sources compile
# lightly optimised: their long bodies of checks were most of each build's
# processor time (at -O2, two thirds of the Release build's), while what they
# exercise (the libraries, the plug-in, the programs) keeps its build's
# optimisation and every check. -Og took a third off the test sources' time
# and the tests ran no slower; under the sanitizers, -O0 likewise.
function(qrvn_test_optimisation target)
  if(QRVN_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# qrvn_test_folder(NAME LIBS...): one GoogleTest program test_NAME from every
# .cpp in tests/NAME, each test run by CTest in its own process.
function(qrvn_test_folder name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(QRVN_TSAN)
    # The ThreadSanitizer pass runs only the ThreadSafety tests: their files
    # and the folder's helpers (files without tests) are built.
    set(_kept)
    foreach(_file ${_src})
      file(READ ${_file} _text)
      if(_text MATCHES "ThreadSafety" OR NOT _text MATCHES "\n(TEST|TYPED_TEST)")
        list(APPEND _kept ${_file})
      endif()
    endforeach()
    set(_src ${_kept})
  endif()
  if(NOT _src)
    return()
  endif()
  add_executable(test_${name} ${_src})
  # The ThreadSanitizer pass's filtered sets would make batches no other pass
  # checks (file-local names meeting for the first time): file by file there.
  if(NOT QRVN_TSAN)
    qrvn_unity(test_${name})
  endif()
  qrvn_test_optimisation(test_${name})
  # Test code builds without warnings: a warning there is most often a check
  # that cannot fail (an unused result, an ambiguous else that swallows an
  # assertion). Held in the Release pass, whose warnings are the ones read.
  if(NOT QRVN_SANITIZE AND NOT QRVN_TSAN)
    target_compile_options(test_${name} PRIVATE -Werror)
  endif()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QRVN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

function(qrvn_bench_folder name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(bench_${name} ${_src})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
