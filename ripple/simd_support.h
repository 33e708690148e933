// Which SIMD paths this compiler and target can build. A path that is not built is never
// chosen, so the module still compiles (scalar only) on other architectures and compilers.

#ifndef RIPPLE_RIPPLE_SIMD_SUPPORT_H
#define RIPPLE_RIPPLE_SIMD_SUPPORT_H

// SSE2: every x86-64, and 32-bit x86 built with -msse2 (the module's baseline there).
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define RIPPLE_HAVE_SSE2 1
#else
#define RIPPLE_HAVE_SSE2 0
#endif

// AVX2: apply_avx2.cpp is compiled for it where the compiler can (CMake defines
// RIPPLE_BUILD_AVX2 then), and chosen at run time; the CPU check needs GCC or Clang on x86.
#if RIPPLE_HAVE_SSE2 && defined(RIPPLE_BUILD_AVX2) && defined(__GNUC__) && \
    (defined(__x86_64__) || defined(__i386__))
#define RIPPLE_HAVE_AVX2 1
#else
#define RIPPLE_HAVE_AVX2 0
#endif

// NEON: every 64-bit ARM; its double lanes are AArch64's.
#if defined(__aarch64__) && defined(__ARM_NEON)
#define RIPPLE_HAVE_NEON 1
#else
#define RIPPLE_HAVE_NEON 0
#endif

// The lane operations are tiny and must melt into the loops that use them; a call per
// operation, with packs passed through memory, would cost more than the arithmetic.
#if defined(__GNUC__)
#define RIPPLE_LANE_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define RIPPLE_LANE_INLINE __forceinline
#else
#define RIPPLE_LANE_INLINE inline
#endif

// Rare work kept out of a hot loop, so that it does not crowd the loop's registers and code.
#if defined(__GNUC__)
#define RIPPLE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define RIPPLE_NOINLINE __declspec(noinline)
#else
#define RIPPLE_NOINLINE
#endif

// 32-bit Windows only promises a 4-byte aligned stack, and a host built with MSVC may call in
// with one; SIMD code spills 16- and 32-byte vectors, so the fast paths realign on entry.
#if defined(__GNUC__) && defined(__i386__)
#define RIPPLE_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define RIPPLE_REALIGN_STACK
#endif

#endif  // RIPPLE_RIPPLE_SIMD_SUPPORT_H
