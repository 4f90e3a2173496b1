# Helpers shared by every module folder.
#
# quedra_module(<name> SOURCES ... [LIBS ...]) makes the static library
# quedra_<name>, compiled with our warnings, and records it so that the
# executable links every module. quedra_test(<name> SOURCES ... [LIBS ...])
# makes a GoogleTest executable registered with CTest; extra CTest properties
# for its tests go after PROPERTIES (e.g. RESOURCE_LOCK x_desktop for
# tests that share the test desktop's clipboard).

set(QUEDRA_WARNINGS -Wall -Wextra)

function(quedra_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(quedra_${name} STATIC ${M_SOURCES})
  target_include_directories(quedra_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(quedra_${name} PRIVATE ${QUEDRA_WARNINGS})
  target_link_libraries(quedra_${name} PUBLIC ${M_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QUEDRA_MODULES quedra_${name})
endfunction()

function(quedra_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${QUEDRA_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    QUEDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUEDRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
