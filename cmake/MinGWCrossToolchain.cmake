# What both mingw-w64 toolchain files share; MINGW_TRIPLET names the target.

set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model, pinned whatever the machine's alternatives say: GoogleTest needs
# std::mutex, which GCC 12's win32 model lacks. Its libwinpthread is linked in like the rest.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's sysroot only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: only the target's own .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The one place the static runtimes are asked for: libgcc, libstdc++ and libwinpthread go into
# every binary that uses them, so that the DLL, the tests and the tools need nothing at run
# time beyond KERNEL32.dll and the C runtime DLL. (The module uses no libstdc++ at all; see
# ripple/CMakeLists.txt.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# ctest runs the cross-built programs under Wine. Without Wine every such test fails and says
# why; it never passes unrun.
find_program(RIPPLE_WINE NAMES wine)
if(RIPPLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RIPPLE_WINE})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/WineMissing.cmake)
endif()
