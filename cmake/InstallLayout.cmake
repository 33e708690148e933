# Where `cmake --install` puts things, relative to the prefix. The program needs the module
# folder's place relative to its own to find the module, so both are fixed here, before the
# targets that use them.
set(RIPPLE_INSTALL_BINDIR "bin" CACHE STRING "Install folder of filterhost")
set(RIPPLE_INSTALL_MODULEDIR "lib/${PROJECT_NAME}" CACHE STRING "Install folder of the module")
set(RIPPLE_INSTALL_INCLUDEDIR "include" CACHE STRING "Install folder of the chief header")
set(RIPPLE_INSTALL_CMAKEDIR "lib/cmake/${PROJECT_NAME}" CACHE STRING
    "Install folder of the CMake package config")
