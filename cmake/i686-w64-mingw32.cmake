# 32-bit Windows (ripple.dll for i686) with Debian's mingw-w64 cross compilers.
#
#   cmake -S . -B build-win32 --toolchain cmake/i686-w64-mingw32.cmake
set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWCrossToolchain.cmake)
