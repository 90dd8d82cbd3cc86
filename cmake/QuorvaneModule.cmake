# qrvn_module(NAME DEPS...): a static library qrvn_NAME from every .cpp in
# the folder; headers are included as "NAME/file.h" from the source root.
function(qrvn_module name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(qrvn_${name} STATIC ${_src})
    target_include_directories(qrvn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(qrvn_${name} PUBLIC ${ARGN})
  else()
    add_library(qrvn_${name} INTERFACE)
    target_include_directories(qrvn_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(qrvn_${name} INTERFACE ${ARGN})
  endif()
  target_link_libraries(quorvane_core INTERFACE qrvn_${name})
endfunction()

# qrvn_test_folder(NAME LIBS...): one GoogleTest program test_NAME from every
# .cpp in tests/NAME, each test run by CTest in its own process.
function(qrvn_test_folder name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(test_${name} ${_src})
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
