# GoogleTest compiled with the project's own compiler, for cross builds: the build machine's
# installed GoogleTest is for the build machine. Debian's googletest package ships the sources
# (RIPPLE_GTEST_SOURCE_DIR). Gives GTest::gtest and GTest::gtest_main, as find_package(GTest)
# does.

if(NOT EXISTS ${RIPPLE_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${RIPPLE_GTEST_SOURCE_DIR} "
                      "(apt-get install googletest, or set RIPPLE_GTEST_SOURCE_DIR)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${RIPPLE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
