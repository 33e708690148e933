// Checks the warp's sine against quad precision for every argument the warp can produce:
// x = 50 * (1 - r2) for each float r2 in [0, 1]. Rounded to float, RippleSine must equal the
// correctly rounded sine. Also counts how often the C runtime's std::sin would round differently,
// checks that every SIMD path of the table the CPU runs gives the scalar bits, and that every
// single-precision kernel's sine stays within its proven bound of the true sine.
//
//   sine_exhaustive [STRIDE]   checks every STRIDE-th r2 (1 = all of them, about 1.07e9)

#if defined(__x86_64__) || defined(__i386__)
#include <quadmath.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apply.h"
#include "float_kernel_bounds.h"
#include "ripple_sine.h"

namespace {

// Quad precision: libquadmath's on x86; on 64-bit ARM Linux long double is IEEE quad itself.
#if defined(__x86_64__) || defined(__i386__)
using Quad = __float128;
Quad QuadSin(Quad x) { return sinq(x); }
Quad QuadAbs(Quad x) { return fabsq(x); }
#else
static_assert(LDBL_MANT_DIG == 113, "long double is not quad precision here");
using Quad = long double;
Quad QuadSin(Quad x) { return std::sin(x); }
Quad QuadAbs(Quad x) { return std::fabs(x); }
#endif

constexpr std::uint32_t kOneBits = 0x3F800000;  // 1.0f

struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t sine_wrong = 0;
    std::uint64_t libm_wrong = 0;
    std::uint64_t lanes_wrong = 0;
    std::uint64_t float_over_bound = 0;
    double float_worst = 0.0;  // the largest |float sine - sin x| seen
    std::uint32_t first_wrong_bits = 0;
};

// The SIMD lanes against the scalar function, a batch of arguments at a time.
class LaneCheck {
  public:
    void Add(float r2, double x, Quad exact, Tally& tally) {
        r2_[size_] = r2;
        exact_[size_] = exact;
        x_[size_++] = x;
        if (size_ == kBatch) {
            Flush(tally);
        }
    }
    void Flush(Tally& tally) {
        double lanes[kBatch];
        const auto compare = [&] {
            for (int i = 0; i < size_; ++i) {
                const double scalar = ripple::RippleSine(x_[i]);
                if (std::bit_cast<std::uint64_t>(lanes[i]) !=
                    std::bit_cast<std::uint64_t>(scalar)) {
                    if (tally.lanes_wrong++ == 0) {
                        std::printf("x %.17g: lanes %a, scalar %a\n", x_[i], lanes[i], scalar);
                    }
                }
            }
        };
        float single[kBatch];
        for (const ripple::SimdPath* path : ripple::SimdPaths()) {
            if (path->sine != nullptr && path->cpu_runs()) {
                path->sine(x_, lanes, size_);
                compare();
            }
            if (path->float_sine != nullptr && path->cpu_runs()) {
                path->float_sine(r2_, single, size_);
                for (int i = 0; i < size_; ++i) {
                    const double error =
                        static_cast<double>(QuadAbs(static_cast<Quad>(single[i]) - exact_[i]));
                    tally.float_worst = std::max(tally.float_worst, error);
                    if (error > ripple::kFloatSineError && tally.float_over_bound++ == 0) {
                        std::printf("x %.17g: %s float sine %a, off by %.3g units of 2^-24\n",
                                    x_[i], path->name, static_cast<double>(single[i]),
                                    error / ripple::kFloatUnit);
                    }
                }
            }
        }
        size_ = 0;
    }

  private:
    static constexpr int kBatch = 256;
    float r2_[kBatch];
    double x_[kBatch];    // 50 (1 - r2)
    Quad exact_[kBatch];  // sin x
    int size_ = 0;
};

Tally CheckRange(std::uint32_t begin, std::uint32_t end, std::uint32_t stride) {
    Tally tally;
    LaneCheck lanes;
    for (std::uint32_t bits = begin; bits < end; bits += stride) {
        const float r2 = std::bit_cast<float>(bits);
        const double x = 50.0 * (1.0 - static_cast<double>(r2));
        const Quad sine = QuadSin(static_cast<Quad>(x));
        const float exact = static_cast<float>(sine);
        const float ours = static_cast<float>(ripple::RippleSine(x));
        const float libm = static_cast<float>(std::sin(x));
        lanes.Add(r2, x, sine, tally);
        ++tally.checked;
        if (std::bit_cast<std::uint32_t>(ours) != std::bit_cast<std::uint32_t>(exact)) {
            if (tally.sine_wrong++ == 0) {
                tally.first_wrong_bits = bits;
            }
            std::printf("r2 bits 0x%08X x %.17g: RippleSine %a, correctly rounded %a\n", bits, x,
                        static_cast<double>(ours), static_cast<double>(exact));
        }
        if (std::bit_cast<std::uint32_t>(libm) != std::bit_cast<std::uint32_t>(exact)) {
            ++tally.libm_wrong;
        }
        if (end - bits <= stride) {
            break;
        }
    }
    lanes.Flush(tally);
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t stride = argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 1;
    if (stride == 0) {
        std::fprintf(stderr, "sine_exhaustive: STRIDE must be positive\n");
        return 2;
    }
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t total = kOneBits + 1;  // r2 from +0 up to and including 1.0f
    const std::uint32_t chunk = (total / workers / stride + 1) * stride;
    std::vector<Tally> tallies(workers);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        const std::uint64_t begin = std::uint64_t{chunk} * i;
        const std::uint64_t end = std::min<std::uint64_t>(begin + chunk, total);
        if (begin >= end) {
            break;
        }
        threads.emplace_back([&tallies, i, begin, end, stride] {
            tallies[i] = CheckRange(static_cast<std::uint32_t>(begin),
                                    static_cast<std::uint32_t>(end), stride);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Tally sum;
    for (const auto& t : tallies) {
        sum.checked += t.checked;
        sum.sine_wrong += t.sine_wrong;
        sum.libm_wrong += t.libm_wrong;
        sum.lanes_wrong += t.lanes_wrong;
        sum.float_over_bound += t.float_over_bound;
        sum.float_worst = std::max(sum.float_worst, t.float_worst);
    }
    std::printf(
        "checked %llu arguments: RippleSine wrong %llu, std::sin wrong %llu, SIMD lanes off the "
        "scalar bits %llu\n",
        static_cast<unsigned long long>(sum.checked),
        static_cast<unsigned long long>(sum.sine_wrong),
        static_cast<unsigned long long>(sum.libm_wrong),
        static_cast<unsigned long long>(sum.lanes_wrong));
    std::printf(
        "single-precision sine: largest error %.4f units of 2^-24 (bound %.1f), %llu over\n",
        sum.float_worst / ripple::kFloatUnit, ripple::kFloatSineError / ripple::kFloatUnit,
        static_cast<unsigned long long>(sum.float_over_bound));
    return sum.sine_wrong == 0 && sum.lanes_wrong == 0 && sum.float_over_bound == 0 ? 0 : 1;
}
