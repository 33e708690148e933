#include "apply.h"

#include "apply_avx2.h"
#include "apply_scalar.h"
#include "apply_sse2.h"
#include "simd_support.h"

namespace ripple {

const char* SimdLevelName(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::kScalar:
            return "scalar";
        case SimdLevel::kSse2:
            return "sse2";
        case SimdLevel::kAvx2:
            return "avx2";
    }
    return "unknown";
}

bool CpuSupports(SimdLevel level) noexcept {
    switch (level) {
        case SimdLevel::kScalar:
            return true;
        case SimdLevel::kSse2:
            return RIPPLE_HAVE_SSE2 != 0;  // the build's baseline wherever it is built
        case SimdLevel::kAvx2:
#if RIPPLE_HAVE_AVX2
            // The runtime's CPU model, filled when it starts; it also checks that the OS saves
            // the 256-bit registers.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

SimdLevel BestSimdLevel() noexcept {
    if (CpuSupports(SimdLevel::kAvx2)) {
        return SimdLevel::kAvx2;
    }
    if (CpuSupports(SimdLevel::kSse2)) {
        return SimdLevel::kSse2;
    }
    return SimdLevel::kScalar;
}

std::int32_t ApplyAtLevel(SimdLevel level, std::int32_t width, std::int32_t height,
                          const std::uint8_t* source, std::uint8_t* destination) noexcept {
    if (!CpuSupports(level)) {
        level = SimdLevel::kScalar;
    }
    switch (level) {
        case SimdLevel::kScalar:
            break;
#if RIPPLE_HAVE_SSE2
        case SimdLevel::kSse2:
            return ApplySse2(width, height, source, destination);
#endif
#if RIPPLE_HAVE_AVX2
        case SimdLevel::kAvx2:
            return ApplyAvx2(width, height, source, destination);
#endif
        default:
            break;
    }
    return ApplyScalar(width, height, source, destination);
}

std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept {
    return ApplyAtLevel(BestSimdLevel(), width, height, source, destination);
}

}  // namespace ripple
