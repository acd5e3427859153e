# qndb_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable, its tests registered with CTest one by one.
# Label "threaded" marks the tests that also run under ThreadSanitizer,
# "slow" those that wait on real time-outs. Tests link the test variants of
# the libraries, which carry the test seams (cmake/QndbLibrary.cmake): qnLib
# and qndbLib in LIBS stand for qnLibTest and qndbLibTest, so that no test
# loads both variants.
function(qndb_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  list(TRANSFORM T_LIBS REPLACE "^(qnLib|qndbLib)$" "\\1Test")
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
  # The properties are set once the tests are known, by a file that CTest
  # reads after the list of discovered tests: handed to gtest_discover_tests,
  # every list (several labels, several variables) would be cut into separate
  # words and all but its first value lost.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" TIMEOUT 300\n"
    "    ENVIRONMENT \"TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
