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

#
# The set-up also starts the prefix's Wine server and system processes with
# their output away from ctest, and keeps the server up until the clean-up
# test `wine_server_stop` (or two idle minutes): a test that started them
# itself would hand them its output pipe, and ctest would wait for them to
# end before it counted the test as done.
add_test(NAME wine_prefix
         COMMAND env ${SNAPREC_WINE_ENV} sh -c
                 "wineserver -p120 </dev/null >/dev/null 2>&1; \
                  wineboot --init </dev/null >wineboot.log 2>&1 || { cat wineboot.log; exit 1; }")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600 LABELS wine)
add_test(NAME wine_server_stop COMMAND env ${SNAPREC_WINE_ENV} sh -c "wineserver -k || true")
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)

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
