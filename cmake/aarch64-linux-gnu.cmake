# 64-bit ARM Linux (ripple.so with its NEON path) with Debian's g++-aarch64-linux-gnu; the tests
# run under qemu-user.
#
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# The build machine's libraries are for the build machine, so only the target's own sysroot is
# searched; the host's picture libraries are found only where their arm64 packages are
# installed, and filterhost's formats follow what is found (FILTERHOST_WITH_*).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RIPPLE_TARGET_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${RIPPLE_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RIPPLE_TARGET_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${RIPPLE_TARGET_TRIPLET} /usr/lib/${RIPPLE_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only (as Debian's cross wrapper does), never the
# build machine's, which would hand the build x86 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${RIPPLE_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu, which finds the target's loader and libraries in its sysroot.
find_program(RIPPLE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(RIPPLE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RIPPLE_QEMU_AARCH64} -L /usr/${RIPPLE_TARGET_TRIPLET})
endif()
