#include "fast_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "apply_scalar.h"
#include "pixel_buffer.h"
#include "ripple_constants.h"

namespace ripple {

namespace {

// Kernels need dx^2 and dy^2 exact in double and their sum below 2^53, so |dx|, |dy| < 2^26.
// Larger images take the reference path.
constexpr std::int32_t kMaxFastSide = (1 << 27) - 1;

// The image's geometry and the values the reference computes once per image.
struct Frame {
    std::int64_t width;
    std::int64_t height;
    std::uint64_t stride;
    std::int64_t cx;
    std::int64_t cy;
    float q;
    float cy2;
};

Frame MakeFrame(std::int32_t width, std::int32_t height) {
    Frame f{};
    f.width = width;
    f.height = height;
    f.stride = RowStride(width);
    f.cx = width / 2;
    f.cy = height / 2;
    const float cx2 = static_cast<float>(f.cx * f.cx);
    f.cy2 = static_cast<float>(f.cy * f.cy);
    f.q = static_cast<float>(1.0 / static_cast<double>(cx2));
    return f;
}

// The reference's v for a row |dy| from the centre.
float RowV(const Frame& f, std::int64_t ady) {
    const std::int64_t dy2 = ady * ady;
    return static_cast<float>(static_cast<double>(dy2) / static_cast<double>(f.cy2));
}

// The reference's inside test, r2 <= 1, for a pixel |dx| from the centre on a row with this v.
bool Inside(const Frame& f, float v, std::int64_t adx) {
    const std::int64_t dx2 = adx * adx;
    const float r2 = static_cast<float>(static_cast<double>(dx2) * static_cast<double>(f.q) +
                                        static_cast<double>(v));
    return r2 <= kLimit;
}

// The largest |dx| (at most cx) with r2 <= 1 on the row, or -1 when there is none. Each step of
// r2 rounds monotonically, so r2 never falls as |dx| grows and the inside pixels are exactly
// |dx| <= the result. The real ellipse gives a start that the reference's test then corrects.
std::int64_t InsideHalfWidth(const Frame& f, float v) {
    if (!Inside(f, v, 0)) {
        return -1;  // also a NaN r2: one pixel wide or high
    }
    const double room = std::max(0.0, 1.0 - static_cast<double>(v));
    std::int64_t m = static_cast<std::int64_t>(static_cast<double>(f.cx) * std::sqrt(room));
    m = std::clamp<std::int64_t>(m, 0, f.cx);
    while (m < f.cx && Inside(f, v, m + 1)) {
        ++m;
    }
    while (m > 0 && !Inside(f, v, m)) {
        --m;
    }
    return m;
}

// A row's pixels split at the ellipse: |dx| <= inside on the left of the centre (x = cx - |dx|,
// down to 0) and 1 <= |dx| <= right on the right of it; the rest is outside.
struct RowSpan {
    std::int64_t inside;  // -1: the whole row is outside
    std::int64_t right;
};

RowSpan SpanOf(const Frame& f, float v) {
    const std::int64_t inside = InsideHalfWidth(f, v);
    return {inside, std::min(inside, f.width - 1 - f.cx)};
}

// Pixel x of a row: the byte offset of its first byte.
std::uint64_t At(std::int64_t x) { return kBytesPerPixel * static_cast<std::uint64_t>(x); }

// --- Separate buffers: any order will do ----------------------------------------------------

struct Buffers {
    const std::uint8_t* source;
    std::uint8_t* destination;
};

// Pixel (x, y) from (x + ox, y + oy) when that lies in the image, else from (x, y).
inline void CopyDisplaced(const Frame& f, const Buffers& b, std::int64_t x, std::int64_t y,
                          std::int64_t ox, std::int64_t oy) {
    std::int64_t sx = x + ox;
    std::int64_t sy = y + oy;
    if (static_cast<std::uint64_t>(sx) >= static_cast<std::uint64_t>(f.width) ||
        static_cast<std::uint64_t>(sy) >= static_cast<std::uint64_t>(f.height)) {
        sx = x;
        sy = y;
    }
    std::memcpy(b.destination + f.stride * static_cast<std::uint64_t>(y) + At(x),
                b.source + f.stride * static_cast<std::uint64_t>(sy) + At(sx), kBytesPerPixel);
}

// The pixels of row y outside the ellipse, a span at a time.
void CopyOutside(const Frame& f, const Buffers& b, std::int64_t y, const RowSpan& span) {
    const std::uint64_t row = f.stride * static_cast<std::uint64_t>(y);
    const auto copy = [&](std::int64_t from_x, std::int64_t to_x) {
        if (from_x < to_x) {
            std::memcpy(b.destination + row + At(from_x), b.source + row + At(from_x),
                        At(to_x - from_x));
        }
    };
    if (span.inside < 0) {
        copy(0, f.width);
        return;
    }
    copy(0, f.cx - span.inside);
    copy(f.cx + span.right + 1, f.width);
}

// Rows cy - |dy| and cy + |dy| (when it exists) together: one kernel call per chunk serves the
// four pixels (cx -+ |dx|, cy -+ |dy|), whose displacements are (+-ox, +-oy).
void WarpRowPair(const Frame& f, const Buffers& b, std::int64_t ady, OffsetKernel kernel,
                 std::int32_t* ox, std::int32_t* oy) {
    const std::int64_t top = f.cy - ady;
    const std::int64_t bottom = f.cy + ady;
    const bool has_bottom = ady > 0 && bottom < f.height;
    const float v = RowV(f, ady);
    const RowSpan span = SpanOf(f, v);
    CopyOutside(f, b, top, span);
    if (has_bottom) {
        CopyOutside(f, b, bottom, span);
    }
    const QuadrantRow row{static_cast<double>(f.q), static_cast<double>(v),
                          static_cast<double>(ady), static_cast<double>(ady * ady)};
    for (std::int64_t first = 0; first <= span.inside; first += kOffsetChunk) {
        const std::int64_t count = std::min<std::int64_t>(kOffsetChunk, span.inside + 1 - first);
        kernel(row, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count), ox, oy);
        // Right of the centre: |dx| from max(first, 1) to min(last, right).
        const std::int64_t right_begin = std::max<std::int64_t>(first, 1) - first;
        const std::int64_t right_end = std::min(count, span.right + 1 - first);
        for (std::int64_t i = 0; i < count; ++i) {
            CopyDisplaced(f, b, f.cx - (first + i), top, ox[i], oy[i]);
        }
        for (std::int64_t i = right_begin; i < right_end; ++i) {
            CopyDisplaced(f, b, f.cx + (first + i), top, -ox[i], oy[i]);
        }
        if (has_bottom) {
            for (std::int64_t i = 0; i < count; ++i) {
                CopyDisplaced(f, b, f.cx - (first + i), bottom, ox[i], -oy[i]);
            }
            for (std::int64_t i = right_begin; i < right_end; ++i) {
                CopyDisplaced(f, b, f.cx + (first + i), bottom, -ox[i], -oy[i]);
            }
        }
    }
}

// --- Overlapping buffers: the reference's order ---------------------------------------------

// Byte by byte through locals, as the reference copies, so a pixel may be copied onto itself
// or onto bytes it is read from.
inline void CopyPixelInOrder(const std::uint8_t* from, std::uint8_t* to) {
    const std::uint8_t b0 = from[0];
    const std::uint8_t b1 = from[1];
    const std::uint8_t b2 = from[2];
    to[0] = b0;
    to[1] = b1;
    to[2] = b2;
}

// Row y, pixels left to right, each read from the buffer as the pixels before it left it.
void WarpRowInOrder(const Frame& f, const Buffers& b, std::int64_t y, OffsetKernel kernel,
                    std::int32_t* ox, std::int32_t* oy) {
    const std::int64_t dy = f.cy - y;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    const std::int64_t flip_y = dy < 0 ? -1 : 1;
    const std::uint64_t row = f.stride * static_cast<std::uint64_t>(y);
    const auto copy_own = [&](std::int64_t from_x, std::int64_t to_x) {
        for (std::int64_t x = from_x; x < to_x; ++x) {
            CopyPixelInOrder(b.source + row + At(x), b.destination + row + At(x));
        }
    };
    const auto copy_displaced = [&](std::int64_t x, std::int64_t offset_x, std::int64_t offset_y) {
        std::int64_t sx = x + offset_x;
        std::int64_t sy = y + offset_y;
        if (static_cast<std::uint64_t>(sx) >= static_cast<std::uint64_t>(f.width) ||
            static_cast<std::uint64_t>(sy) >= static_cast<std::uint64_t>(f.height)) {
            sx = x;
            sy = y;
        }
        CopyPixelInOrder(b.source + f.stride * static_cast<std::uint64_t>(sy) + At(sx),
                         b.destination + row + At(x));
    };

    const float v = RowV(f, ady);
    const RowSpan span = SpanOf(f, v);
    if (span.inside < 0) {
        copy_own(0, f.width);
        return;
    }
    copy_own(0, f.cx - span.inside);
    const QuadrantRow quadrant{static_cast<double>(f.q), static_cast<double>(v),
                               static_cast<double>(ady), static_cast<double>(ady * ady)};
    const auto compute = [&](std::int64_t chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        const std::int64_t count = std::min<std::int64_t>(kOffsetChunk, span.inside + 1 - first);
        kernel(quadrant, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count), ox,
               oy);
        return count;
    };
    // Left of the centre x rises as |dx| falls: chunks from the outermost in, each backwards.
    for (std::int64_t chunk = span.inside / kOffsetChunk; chunk >= 0; --chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        for (std::int64_t i = compute(chunk) - 1; i >= 0; --i) {
            copy_displaced(f.cx - (first + i), ox[i], flip_y * oy[i]);
        }
    }
    // Right of it |dx| rises with x; chunk 0 is still in the arrays.
    for (std::int64_t chunk = 0; chunk * kOffsetChunk <= span.right; ++chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        const std::int64_t count =
            chunk == 0 ? std::min<std::int64_t>(kOffsetChunk, span.inside + 1) : compute(chunk);
        const std::int64_t end = std::min(count, span.right + 1 - first);
        for (std::int64_t i = chunk == 0 ? 1 : 0; i < end; ++i) {
            copy_displaced(f.cx + (first + i), -ox[i], flip_y * oy[i]);
        }
    }
    copy_own(f.cx + span.right + 1, f.width);
}

// Whether the bytes the warp reads and those it writes share an address.
bool Overlap(const Frame& f, const std::uint8_t* source, const std::uint8_t* destination) {
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(
        f.stride * static_cast<std::uint64_t>(f.height - 1) + At(f.width));
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(source);
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(destination);
    return s < d + bytes && d < s + bytes;
}

}  // namespace

std::int32_t ApplyFast(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination, OffsetKernel kernel) noexcept {
    if (width <= 0 || height <= 0) {
        return 1;
    }
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    if (width > kMaxFastSide || height > kMaxFastSide) {
        return ApplyScalar(width, height, source, destination);
    }
    const Frame f = MakeFrame(width, height);
    const Buffers b{source, destination};
    alignas(32) std::int32_t ox[kOffsetChunk];
    alignas(32) std::int32_t oy[kOffsetChunk];
    if (Overlap(f, source, destination)) {
        for (std::int64_t y = 0; y < f.height; ++y) {
            WarpRowInOrder(f, b, y, kernel, ox, oy);
        }
    } else {
        // |dy| from 0 to cy reaches every row: cy + |dy| <= H - 1 needs |dy| <= H - 1 - cy <= cy.
        for (std::int64_t ady = 0; ady <= f.cy; ++ady) {
            WarpRowPair(f, b, ady, kernel, ox, oy);
        }
    }
    return 1;
}

}  // namespace ripple
