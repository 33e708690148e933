# 64-bit Windows (ripple.dll for x86-64) with Debian's mingw-w64 cross compilers.
#
#   cmake -S . -B build-win64 --toolchain cmake/x86_64-w64-mingw32.cmake
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWCrossToolchain.cmake)
