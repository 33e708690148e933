// Apply on fuzzer-chosen geometry: buffers of exactly the image's size (so the sanitizers see
// any access past them), guard bytes in every row tail, and every path compared with the
// scalar reference, out of place and in place. Every kernel's integers (the single-precision
// ones with their exact fallback among them) are compared with the reference's on every pixel
// inside the ellipse, which shows a wrong displacement even where two source pixels happen to
// hold the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apply.h"
#include "apply_scalar.h"
#include "fuzz_paths.h"
#include "offset_kernel.h"
#include "pixel_buffer.h"
#include "round_half_even.h"

namespace {

constexpr std::uint8_t kGuard = 0xC3;
constexpr std::int64_t kMaxPixels = 1 << 18;  // keeps one case fast

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t Next32() {
        std::uint32_t value = 0;
        const std::size_t n = size < 4 ? size : 4;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

// Widths and heights from -4 upwards. Thirteen cases in sixteen are small, where a case is fast
// and the ellipse's edges are dense; two are strips up to 200000 long (squares past 32 bits),
// their lengths spread evenly over the powers of two so that most strips are short too; one is
// anything.
void ChooseGeometry(Reader& in, std::int32_t& width, std::int32_t& height) {
    const std::uint32_t a = in.Next32();
    const std::uint32_t b = in.Next32();
    const std::int32_t strip_length =
        static_cast<std::int32_t>((a >> 4) % (200000u >> ((b >> 2) % 12))) + 1;
    const std::int32_t strip_width = static_cast<std::int32_t>(b % 4) + 1;
    switch (a & 15) {
        case 1:
            width = strip_length;
            height = strip_width;
            break;
        case 2:
            width = strip_width;
            height = strip_length;
            break;
        case 3:  // anything, including extremes
            width = static_cast<std::int32_t>(a);
            height = static_cast<std::int32_t>(b);
            break;
        default:  // small, including empty and negative
            width = static_cast<std::int32_t>((a >> 4) % 70) - 4;
            height = static_cast<std::int32_t>(b % 70) - 4;
            break;
    }
}

[[noreturn]] void Fail(const char* what, std::int32_t width, std::int32_t height,
                       std::uint64_t at) {
    std::fprintf(stderr, "%s: %dx%d at byte %llu\n", what, width, height,
                 static_cast<unsigned long long>(at));
    std::abort();
}

// Each lane path's kernel over the quadrant, against DisplacementOf rounded as the reference
// rounds it.
void CheckKernels(std::int32_t width, std::int32_t height) {
    const std::int64_t cx = width / 2;
    const std::int64_t cy = height / 2;
    const float cx2 = static_cast<float>(cx * cx);
    const float cy2 = static_cast<float>(cy * cy);
    const float q = static_cast<float>(1.0 / static_cast<double>(cx2));
    std::int32_t ox[ripple::kOffsetChunk];
    std::int32_t oy[ripple::kOffsetChunk];
    for (std::int64_t dy = 0; dy <= cy; ++dy) {
        const float v = static_cast<float>(static_cast<double>(dy * dy) / static_cast<double>(cy2));
        const auto r2_of = [&](std::int64_t dx) {
            return static_cast<float>(static_cast<double>(dx * dx) * static_cast<double>(q) +
                                      static_cast<double>(v));
        };
        std::int64_t last = -1;
        while (last < cx && r2_of(last + 1) <= 1.0f) {
            ++last;
        }
        const ripple::QuadrantRow row{static_cast<double>(q), static_cast<double>(v),
                                      static_cast<double>(dy), static_cast<double>(dy * dy)};
        for (const ripple::SimdPath* path : ripple::SimdPaths()) {
            if (path->offsets == nullptr || !path->cpu_runs()) {
                continue;
            }
            for (std::int64_t first = 0; first <= last; first += ripple::kOffsetChunk) {
                const std::int32_t count = static_cast<std::int32_t>(
                    last + 1 - first < ripple::kOffsetChunk ? last + 1 - first
                                                            : ripple::kOffsetChunk);
                path->offsets(row, static_cast<std::int32_t>(first), count, ox, oy);
                for (std::int32_t i = 0; i < count; ++i) {
                    const std::int64_t dx = first + i;
                    std::int32_t want_x = 0;
                    std::int32_t want_y = 0;
                    if (dx != 0 || dy != 0) {
                        const ripple::Displacement want = ripple::DisplacementOf(dx, dy, r2_of(dx));
                        want_x = ripple::RoundHalfEven(want.ox);
                        want_y = ripple::RoundHalfEven(want.oy);
                    }
                    if (ox[i] != want_x || oy[i] != want_y) {
                        std::fprintf(stderr,
                                     "%s kernel: %dx%d, dx %lld dy %lld: (%d, %d), "
                                     "reference (%d, %d)\n",
                                     path->name, width, height, static_cast<long long>(dx),
                                     static_cast<long long>(dy), ox[i], oy[i], want_x, want_y);
                        std::abort();
                    }
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    std::int32_t width;
    std::int32_t height;
    ChooseGeometry(in, width, height);
    if (width > 0 && height > 0 &&
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kMaxPixels) {
        // Too big for one case: an empty image of the same sign instead.
        return ripple::ApplyScalar(width, 0, nullptr, nullptr) == 1 ? 0 : (std::abort(), 0);
    }
    const std::uint64_t bytes = ripple::BufferBytes(width, height);
    const std::uint64_t stride = ripple::RowStride(width);
    if (bytes == 0) {
        // Nothing to write: every path succeeds without touching a buffer.
        if (ripple::ApplyScalar(width, height, nullptr, nullptr) != 1 ||
            ripple::ApplyRipple(width, height, nullptr, nullptr) != 1) {
            Fail("empty image did not return 1", width, height, 0);
        }
        return 0;
    }

    // Exactly sized heap blocks, so any overrun lands outside an allocation.
    std::vector<std::uint8_t> source(bytes);
    for (std::uint64_t i = 0; i < bytes; ++i) {
        source[i] = in.size ? in.data[i % in.size] ^ static_cast<std::uint8_t>(i * 131)
                            : static_cast<std::uint8_t>(i * 131);
    }
    std::vector<std::uint8_t> reference(bytes, kGuard);
    if (ripple::ApplyScalar(width, height, source.data(), reference.data()) != 1) {
        Fail("scalar did not return 1", width, height, 0);
    }
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(height); ++row) {
        for (std::uint64_t i = 3 * static_cast<std::uint64_t>(width); i < stride; ++i) {
            if (reference[row * stride + i] != kGuard) {
                Fail("scalar wrote a row tail", width, height, row * stride + i);
            }
        }
    }

    std::vector<std::uint8_t> in_place_reference = source;
    ripple::ApplyScalar(width, height, in_place_reference.data(), in_place_reference.data());

    for (const ripple::fuzz::Path& path : ripple::fuzz::SupportedPaths()) {
        std::vector<std::uint8_t> out(bytes, kGuard);
        if (path.apply(width, height, source.data(), out.data()) != 1) {
            Fail(path.name, width, height, 0);
        }
        for (std::uint64_t i = 0; i < bytes; ++i) {
            if (out[i] != reference[i]) {
                Fail(path.name, width, height, i);
            }
        }
        // In place: the scalar path's ordered result.
        std::vector<std::uint8_t> in_place = source;
        path.apply(width, height, in_place.data(), in_place.data());
        if (in_place != in_place_reference) {
            for (std::uint64_t i = 0; i < bytes; ++i) {
                if (in_place[i] != in_place_reference[i]) {
                    Fail("in place", width, height, i);
                }
            }
        }
    }
    CheckKernels(width, height);
    return 0;
}
