// The table of paths and the dispatcher's choice, against the CPU's features read here
// independently of the module (cpuid and xgetbv on x86): a build that loses a fast path, or a
// dispatcher that settles for a slower one, fails.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "apply.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace ripple {
namespace {

std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const SimdPath* path : SimdPaths()) {
        names.emplace_back(path->name);
    }
    return names;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// AVX2 in the CPU, and the OS saving the SSE and AVX state (XCR0 bits 1 and 2).
bool CpuHasAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) {
        return false;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & (1u << 5)) != 0;
}
#endif

// The path this build must have for the CPU it runs on, fastest first.
std::string BestPathForThisCpu() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return CpuHasAvx2() ? "avx2_float" : "sse2_float";
#elif defined(__aarch64__)
    return "neon";
#else
    return "scalar";
#endif
}

TEST(Dispatch, PicksTheBestPathTheCpuOffers) {
    EXPECT_EQ(std::string(DispatchedPath().name), BestPathForThisCpu())
        << "the table holds: " << testing::PrintToString(TableNames());
}

TEST(Dispatch, TheTableHasEveryPathOfThisTarget) {
    std::vector<std::string> expected = {"scalar"};
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    expected.push_back("sse2");
    expected.push_back("sse2_float");
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    expected.push_back("avx2");  // GCC and Clang build it on every x86 target
    expected.push_back("avx2_float");
#endif
#if defined(__aarch64__)
    expected.push_back("neon_float");  // listed first: "neon" stays dispatched
    expected.push_back("neon");
#endif
    EXPECT_EQ(TableNames(), expected);
}

TEST(Dispatch, EveryPathHasItsFunctionsAndAUniqueName) {
    std::set<std::string> names;
    for (const SimdPath* path : SimdPaths()) {
        EXPECT_TRUE(names.insert(path->name).second) << path->name << " twice";
        EXPECT_NE(path->cpu_runs, nullptr) << path->name;
        EXPECT_NE(path->apply, nullptr) << path->name;
        const bool reference = path == &kScalarPath;
        const bool single = std::string(path->name).ends_with("_float");
        EXPECT_EQ(path->offsets == nullptr, reference) << path->name;
        EXPECT_EQ(path->sine == nullptr, reference) << path->name;
        EXPECT_EQ(path->displacements == nullptr, reference || single) << path->name;
        EXPECT_EQ(path->float_sine != nullptr, single) << path->name;
        EXPECT_EQ(path->exact_lanes != nullptr, single) << path->name;
        EXPECT_EQ(path->near_half != nullptr, single) << path->name;
    }
    ASSERT_FALSE(SimdPaths().empty());
    EXPECT_EQ(SimdPaths().front(), &kScalarPath);
}

}  // namespace
}  // namespace ripple
