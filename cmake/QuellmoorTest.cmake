include(GoogleTest)

# quellmoor_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, each of its tests registered with CTest.
# Tests run from the source root so that fixtures and ../shared resolve the same way everywhere.
function(quellmoor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quellmoor_warnings GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUELLMOOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endfunction()
