# GoogleTest compiled with the project's own compiler, for cross builds: the build machine's
# installed GoogleTest is for the build machine. Debian's googletest package ships the sources.
# Gives GTest::gtest and GTest::gtest_main, as find_package(GTest) does.

set(RIPPLE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${RIPPLE_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${RIPPLE_GTEST_SOURCE_DIR} "
                      "(apt-get install googletest, or set RIPPLE_GTEST_SOURCE_DIR)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Our warning flags are for our code; GoogleTest builds with its own.
get_directory_property(ripple_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${RIPPLE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${ripple_saved_compile_options}")
