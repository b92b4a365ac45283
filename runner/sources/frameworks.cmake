# The framework units (GoogleTest, Catch2, doctest programs as sources of tests): Qt Core only,
# so that their tests and the fuzz targets link them without the window.
find_package(Qt6 REQUIRED COMPONENTS Core)
set(orvane_framework_sources
  ${CMAKE_CURRENT_LIST_DIR}/runner.framework.cpp ${CMAKE_CURRENT_LIST_DIR}/runner.xmlstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runner.googletest.cpp ${CMAKE_CURRENT_LIST_DIR}/runner.googletestoutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runner.catch2.cpp ${CMAKE_CURRENT_LIST_DIR}/runner.catch2output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runner.doctest.cpp ${CMAKE_CURRENT_LIST_DIR}/runner.doctestoutput.cpp)
add_library(orvane_runner_frameworks STATIC ${orvane_framework_sources})
add_library(orvane::runner_frameworks ALIAS orvane_runner_frameworks)
target_include_directories(orvane_runner_frameworks PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>)
target_link_libraries(orvane_runner_frameworks PUBLIC Qt6::Core PRIVATE $<BUILD_INTERFACE:orvane_warnings>)
set_target_properties(orvane_runner_frameworks PROPERTIES POSITION_INDEPENDENT_CODE ON)
