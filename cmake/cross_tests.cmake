# Tests of the Windows cross build (mingw-i686), run by ctest under Wine.
#
# Wine needs a prefix: the set-up test `wine_prefix` creates the one of the
# build tree (see the toolchain file) before any test that runs a program,
# so its first-run initialisation never counts against a test's timeout.
#
# Every GoogleTest program runs as one ctest test, as a whole: Wine starts
# slowly, and gtest_discover_tests would run each program at build time to
# list its cases. This replaces GoogleTest's gtest_discover_tests for the
# Windows build; its usual arguments are honoured where they make sense.
if(NOT SNAPREC_WINE_ENV)
  message(FATAL_ERROR "a cross build needs SNAPREC_WINE_ENV from its toolchain file")
endif()

add_test(NAME wine_prefix
         COMMAND env ${SNAPREC_WINE_ENV} sh -c "wineboot --init && wineserver --wait")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600 LABELS wine)

# Marks tests that run a program under Wine.
function(snaprec_wine_test)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS wine)
endfunction()

function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
                        "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;DISCOVERY_MODE;TEST_LIST;XML_OUTPUT_DIR"
                        "EXTRA_ARGS;PROPERTIES")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  add_test(NAME ${name} COMMAND ${target} --gtest_color=no ${arg_EXTRA_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  snaprec_wine_test(${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ${arg_PROPERTIES})
endfunction()
