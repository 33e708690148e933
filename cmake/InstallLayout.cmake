# Where `cmake --install` puts things, relative to the prefix: the GNU folders, and the module
# in a folder of its own under the library folder. The program needs the module folder's place
# relative to its own to find the module, so both are fixed here, before the targets that use
# them.
include(GNUInstallDirs)
set(RIPPLE_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}")
set(RIPPLE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME}")
