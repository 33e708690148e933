# The Wine prefix the Windows tests run in: the build's own, under build/<preset>/wine-prefix,
# never the user's ~/.wine. A setup test creates it and starts its server before any Windows
# test runs (tests that started Wine at once on a fresh machine raced to create its
# configuration, and failed); a cleanup test stops the server after the last one.
#
# ripple_tests_use_wine_prefix() gives every test of the calling folder the prefix; each folder
# that adds Windows tests calls it after its last add_test.

set(RIPPLE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
# 64-bit, so that it runs the 32-bit programs too. No Mono or Gecko: nothing here needs them,
# and their installers would ask.
set(RIPPLE_WINE_ENVIRONMENT
  "WINEPREFIX=${RIPPLE_WINE_PREFIX}" "WINEARCH=win64" "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")

function(ripple_add_wine_prefix_fixture)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND RIPPLE_WINE))
    return()
  endif()
  find_program(RIPPLE_WINESERVER NAMES wineserver REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(shell "C:\\windows\\system32\\cmd.exe")
  else()
    set(shell "C:\\windows\\syswow64\\cmd.exe")
  endif()
  foreach(step IN ITEMS start stop)
    add_test(NAME wine_prefix_${step}
      COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DWINE=${RIPPLE_WINE}
              -DWINESERVER=${RIPPLE_WINESERVER} "-DSHELL=${shell}"
              -P ${PROJECT_SOURCE_DIR}/cmake/wine_prefix.cmake)
    set_tests_properties(wine_prefix_${step} PROPERTIES
      ENVIRONMENT "${RIPPLE_WINE_ENVIRONMENT}" TIMEOUT 300)
  endforeach()
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
endfunction()

function(ripple_tests_use_wine_prefix)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND RIPPLE_WINE))
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests wine_prefix_start wine_prefix_stop)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${RIPPLE_WINE_ENVIRONMENT})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  endforeach()
endfunction()
