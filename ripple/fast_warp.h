// The frame the fast paths share: rows in mirror pairs, each row's inside span, copying. The
// kernel supplies the per-pixel math. Internal linkage on purpose, as lane_math.h: each
// instruction set's unit compiles its own copy, so the frame's loops use that instruction set
// too.

#ifndef RIPPLE_RIPPLE_FAST_WARP_H
#define RIPPLE_RIPPLE_FAST_WARP_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "apply_scalar.h"
#include "offset_kernel.h"
#include "pixel_buffer.h"
#include "ripple_constants.h"
#include "simd_support.h"
#include "warp_frame.h"

// A hint to bring a cache line in. Inline assembly on x86, because GCC drops
// __builtin_prefetch from these loops; nothing elsewhere.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RIPPLE_PREFETCH(address) asm volatile("prefetcht0 %0" : : "m"(*(address)))
#else
#define RIPPLE_PREFETCH(address) static_cast<void>(address)
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define RIPPLE_FRAME_ONE_COPY __attribute__((noinline, noclone))
#else
#define RIPPLE_FRAME_ONE_COPY RIPPLE_NOINLINE
#endif

namespace ripple {
namespace {  // NOLINT: internal on purpose, see above

// The standard library's min, max and clamp are inline functions with external linkage, which
// an instruction set's unit must not define (apply_avx2.cpp): these are this unit's own.
template <class T>
constexpr T Smaller(T a, T b) {
    return b < a ? b : a;
}
template <class T>
constexpr T Larger(T a, T b) {
    return a < b ? b : a;
}
template <class T>
constexpr T Clamp(T value, T low, T high) {
    return Smaller(Larger(value, low), high);
}

// Kernels need dx^2 and dy^2 exact in double and their sum below 2^53, so |dx|, |dy| < 2^26;
// byte offsets of up to 31 rows must fit 32 bits. Larger images take the reference path.
constexpr std::int32_t kMaxFastWidth = 1 << 24;
constexpr std::int32_t kMaxFastHeight = (1 << 27) - 1;

// The reference's v for a row |dy| from the centre.
float RowV(const Frame& frame, std::int64_t ady) {
    const std::int64_t dy2 = ady * ady;
    return static_cast<float>(static_cast<double>(dy2) / static_cast<double>(frame.cy2));
}

// The reference's inside test, r2 <= 1, for a pixel |dx| from the centre on a row with this v.
bool Inside(const Frame& frame, float v, std::int64_t adx) {
    const std::int64_t dx2 = adx * adx;
    const float r2 = static_cast<float>(static_cast<double>(dx2) * static_cast<double>(frame.q) +
                                        static_cast<double>(v));
    return r2 <= kEllipseEdgeR2;
}

// The largest |dx| (at most cx) with r2 <= 1 on the row, or -1 when there is none. Each step of
// r2 rounds monotonically, so r2 never falls as |dx| grows and the inside pixels are exactly
// |dx| <= the result. The real ellipse gives a start that the reference's test then corrects.
std::int64_t InsideHalfWidth(const Frame& frame, float v) {
    if (!Inside(frame, v, 0)) {
        return -1;  // also a NaN r2: one pixel wide or high
    }
    const double room = Larger(0.0, 1.0 - static_cast<double>(v));
    std::int64_t m = static_cast<std::int64_t>(static_cast<double>(frame.cx) * std::sqrt(room));
    m = Clamp<std::int64_t>(m, 0, frame.cx);
    while (m < frame.cx && Inside(frame, v, m + 1)) {
        ++m;
    }
    while (m > 0 && !Inside(frame, v, m)) {
        --m;
    }
    return m;
}

// A row's pixels inside the ellipse, as the largest |dx| on each side of the centre: x from
// cx - left_half_width to cx on the left, from cx + 1 to cx + right_half_width on the right
// (which the image's edge may cut shorter); the rest is outside.
struct RowSpan {
    std::int64_t left_half_width;  // -1: the whole row is outside
    std::int64_t right_half_width;
};

RowSpan SpanOf(const Frame& frame, float v) {
    const std::int64_t inside = InsideHalfWidth(frame, v);
    return {inside, Smaller(inside, frame.width - 1 - frame.cx)};
}

// The byte offset of pixel x's first byte within its row.
std::uint64_t PixelOffset(std::int64_t x) { return kBytesPerPixel * static_cast<std::uint64_t>(x); }

// --- Separate buffers: any order will do ----------------------------------------------------

struct Buffers {
    const std::uint8_t* source;
    std::uint8_t* destination;
};

// A displacement moves a pixel at most 30 rows or columns: |dx| k <= 1 + 2^-23 (k is 1 / d
// rounded, d >= |dx|), |s| <= 1 and a <= 1, so |30 dx s k a| stays far below 30.5.
constexpr std::int64_t kReach = 30;

// Where the four mirror pixels of a chunk read, for |dx| = first + i: a byte offset from the
// pixel's own place in the source, 0 when the displaced point lies outside the image (the pixel
// then keeps its own value). Plain loops over arrays, which the compiler vectorizes.
struct MirrorDeltas {
    std::int32_t top_left[kOffsetChunk];
    std::int32_t top_right[kOffsetChunk];
    std::int32_t bottom_left[kOffsetChunk];
    std::int32_t bottom_right[kOffsetChunk];
};

void ComputeDeltas(const Frame& frame, std::int64_t top, std::int64_t bottom, std::int64_t first,
                   std::int64_t count, const std::int32_t* ox, const std::int32_t* oy,
                   MirrorDeltas& deltas) {
    // 32 bits suffice within the fast path's size limits.
    const std::int32_t width = static_cast<std::int32_t>(frame.width);
    const std::int32_t height = static_cast<std::int32_t>(frame.height);
    const std::int32_t stride = static_cast<std::int32_t>(frame.stride);
    const std::int32_t left_x = static_cast<std::int32_t>(frame.cx - first);
    const std::int32_t right_x = static_cast<std::int32_t>(frame.cx + first);
    const std::int32_t top_y = static_cast<std::int32_t>(top);
    const std::int32_t bottom_y = static_cast<std::int32_t>(bottom);
    const auto within = [](std::int32_t value, std::int32_t limit) {
        return static_cast<std::uint32_t>(value) < static_cast<std::uint32_t>(limit);
    };
    const std::int32_t n = static_cast<std::int32_t>(count);
    // Far enough from every edge no displaced point can leave the image: no tests then.
    const bool interior = top - kReach >= 0 && bottom + kReach < frame.height &&
                          frame.cx - first - count + 1 - kReach >= 0 &&
                          frame.cx + first + count - 1 + kReach < frame.width;
    if (interior) {
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t column = 3 * ox[i];
            const std::int32_t row = oy[i] * stride;
            deltas.top_left[i] = row + column;
            deltas.top_right[i] = row - column;
            deltas.bottom_left[i] = column - row;
            deltas.bottom_right[i] = -row - column;
        }
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t column = 3 * ox[i];
        const std::int32_t row = oy[i] * stride;
        const bool left = within(left_x - i + ox[i], width);
        const bool right = within(right_x + i - ox[i], width);
        const bool up = within(top_y + oy[i], height);
        const bool down = within(bottom_y - oy[i], height);
        deltas.top_left[i] = (left & up) ? row + column : 0;
        deltas.top_right[i] = (right & up) ? row - column : 0;
        deltas.bottom_left[i] = (left & down) ? column - row : 0;
        deltas.bottom_right[i] = (right & down) ? -row - column : 0;
    }
}

// A pixel's three bytes, the first in the low byte, by one four-byte load that also reads the
// byte before the pixel: the last byte of its left neighbour, so only for pixels with x >= 1.
inline std::uint32_t LoadPixelAfterNeighbour(const std::uint8_t* from) {
    std::uint32_t with_neighbour;
    std::memcpy(&with_neighbour, from - 1, sizeof with_neighbour);
    return with_neighbour >> 8;
}

// Four pixels to 12 consecutive bytes, `first` lowest, in two stores.
inline void StoreFourPixels(std::uint8_t* to, std::uint32_t first, std::uint32_t second,
                            std::uint32_t third, std::uint32_t fourth) {
    const std::uint64_t head = static_cast<std::uint64_t>(first) |
                               static_cast<std::uint64_t>(second) << 24 |
                               static_cast<std::uint64_t>(third) << 48;
    const std::uint32_t tail = third >> 16 | fourth << 8;
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + sizeof head, &tail, sizeof tail);
}

// A displacement moves a pixel at most 30 columns, so a pixel at x >= 31 reads at x >= 1.
constexpr std::int64_t kFirstColumnWithLeftSource = 31;  // 30 columns of reach, plus one

// Pixels x0 + kStep * i for i in [begin, end) of row y, each from its own place moved by
// delta[i]. Loads and stores are the loop's whole cost, so where the source pixel has a left
// neighbour it is read with one load, and four neighbouring pixels are written with two
// stores; each destination byte is still written once.
template <std::int64_t kStep>
void CopyRun(const Frame& frame, const Buffers& buffers, std::int64_t y, std::int64_t x0,
             const std::int32_t* delta, std::int64_t begin, std::int64_t end) {
    static_assert(kStep == 1 || kStep == -1);
    const std::uint64_t start = frame.stride * static_cast<std::uint64_t>(y) + PixelOffset(x0);
    std::uint8_t* to = buffers.destination + start;
    const std::uint8_t* from = buffers.source + start;
    constexpr std::ptrdiff_t kBytesStep = static_cast<std::ptrdiff_t>(kBytesPerPixel) * kStep;
    const auto copy_exactly = [&](std::int64_t i) {
        std::memcpy(to + kBytesStep * i, from + kBytesStep * i + delta[i], kBytesPerPixel);
    };
    const auto load = [&](std::int64_t i) {
        return LoadPixelAfterNeighbour(from + kBytesStep * i + delta[i]);
    };
    // Pixels left of column 31 may read column 0 and go the careful way: the end of a run
    // going left, the start of one going right.
    std::int64_t fast_begin = begin;
    std::int64_t fast_end = end;
    if constexpr (std::endian::native != std::endian::little) {
        fast_end = begin;  // the packing below assumes the low byte first
    } else if constexpr (kStep < 0) {
        fast_end = Clamp(x0 - kFirstColumnWithLeftSource + 1, begin, end);
    } else {
        fast_begin = Clamp(kFirstColumnWithLeftSource - x0, begin, end);
    }
    for (std::int64_t i = begin; i < fast_begin; ++i) {
        copy_exactly(i);
    }
    std::int64_t i = fast_begin;
    for (; i + 4 <= fast_end; i += 4) {
        const std::uint32_t p0 = load(i);
        const std::uint32_t p1 = load(i + 1);
        const std::uint32_t p2 = load(i + 2);
        const std::uint32_t p3 = load(i + 3);
        if constexpr (kStep > 0) {
            StoreFourPixels(to + kBytesStep * i, p0, p1, p2, p3);
        } else {
            StoreFourPixels(to + kBytesStep * (i + 3), p3, p2, p1, p0);
        }
    }
    for (; i < end; ++i) {
        copy_exactly(i);
    }
}

// The pixels of row y outside the ellipse, a span at a time.
void CopyOutside(const Frame& frame, const Buffers& buffers, std::int64_t y, const RowSpan& span) {
    const std::uint64_t row = frame.stride * static_cast<std::uint64_t>(y);
    const auto copy = [&](std::int64_t from_x, std::int64_t to_x) {
        if (from_x < to_x) {
            std::memcpy(buffers.destination + row + PixelOffset(from_x),
                        buffers.source + row + PixelOffset(from_x), PixelOffset(to_x - from_x));
        }
    };
    if (span.left_half_width < 0) {
        copy(0, frame.width);
        return;
    }
    copy(0, frame.cx - span.left_half_width);
    copy(frame.cx + span.right_half_width + 1, frame.width);
}

// Row pairs ahead of the one being warped whose source rows are fetched.
constexpr std::int64_t kPrefetchAhead = 2;

// Asks the cache for pixels [x_begin, x_end] of source row y, clipped to the image.
void PrefetchSourceRow(const Frame& frame, const Buffers& buffers, std::int64_t y,
                       std::int64_t x_begin, std::int64_t x_end) {
    if (y < 0 || y >= frame.height) {
        return;
    }
    x_begin = Larger<std::int64_t>(x_begin, 0);
    x_end = Smaller<std::int64_t>(x_end, frame.width - 1);
    const std::uint8_t* row = buffers.source + frame.stride * static_cast<std::uint64_t>(y);
    constexpr std::uint64_t kLine = 64;
    for (std::uint64_t at = PixelOffset(x_begin); at < PixelOffset(x_end + 1); at += kLine) {
        RIPPLE_PREFETCH(row + at);
    }
    if (x_begin <= x_end) {
        RIPPLE_PREFETCH(row + PixelOffset(x_end) + 2);
    }
}

// Rows cy - |dy| and cy + |dy| (when it exists), the pixels with |dx| in one chunk
// [first, first + kOffsetChunk): one kernel call serves the four pixels (cx -+ |dx|, cy -+ |dy|),
// whose displacements are (+-ox, +-oy). first <= span.left_half_width.
void WarpChunkOfRowPair(const Frame& frame, const Buffers& buffers, std::int64_t ady, float v,
                        const RowSpan& span, std::int64_t first, OffsetKernel kernel,
                        std::int32_t* ox, std::int32_t* oy, MirrorDeltas& deltas) {
    const std::int64_t top = frame.cy - ady;
    const std::int64_t bottom = frame.cy + ady;
    const QuadrantRow row{static_cast<double>(frame.q), static_cast<double>(v),
                          static_cast<double>(ady), static_cast<double>(ady * ady)};
    const std::int64_t count =
        Smaller<std::int64_t>(kOffsetChunk, span.left_half_width + 1 - first);
    // The source rows that come within reach a little later. A large image's source comes
    // from memory, and the rows a warped row reads jump too much for the hardware to fetch
    // ahead; fetched a few row pairs early, those rows are in cache when they are read.
    const std::int64_t left_x = frame.cx - first;
    const std::int64_t right_x = frame.cx + first;
    for (const std::int64_t y : {top - kPrefetchAhead - kReach, bottom + kPrefetchAhead + kReach}) {
        PrefetchSourceRow(frame, buffers, y, left_x - count + 1 - kReach, left_x + kReach);
        PrefetchSourceRow(frame, buffers, y, right_x - kReach, right_x + count - 1 + kReach);
    }
    kernel(row, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count), ox, oy);
    ComputeDeltas(frame, top, bottom, first, count, ox, oy, deltas);
    // Right of the centre: |dx| from max(first, 1) to min(last, right_half_width).
    const std::int64_t right_begin = Larger<std::int64_t>(first, 1) - first;
    const std::int64_t right_end = Smaller(count, span.right_half_width + 1 - first);
    CopyRun<-1>(frame, buffers, top, frame.cx - first, deltas.top_left, 0, count);
    CopyRun<1>(frame, buffers, top, frame.cx + first, deltas.top_right, right_begin, right_end);
    if (ady > 0 && bottom < frame.height) {
        CopyRun<-1>(frame, buffers, bottom, frame.cx - first, deltas.bottom_left, 0, count);
        CopyRun<1>(frame, buffers, bottom, frame.cx + first, deltas.bottom_right, right_begin,
                   right_end);
    }
}

// Separate buffers: row pairs outwards from the centre, for each the pixels outside the ellipse
// a span at a time and the inside a chunk at a time.
void WarpSeparate(const Frame& frame, const Buffers& buffers, OffsetKernel kernel, std::int32_t* ox,
                  std::int32_t* oy) {
    MirrorDeltas deltas;
    // |dy| from 0 to cy reaches every row: cy + |dy| <= H - 1 needs |dy| <= H - 1 - cy <= cy.
    for (std::int64_t ady = 0; ady <= frame.cy; ++ady) {
        const float v = RowV(frame, ady);
        const RowSpan span = SpanOf(frame, v);
        CopyOutside(frame, buffers, frame.cy - ady, span);
        if (ady > 0 && frame.cy + ady < frame.height) {
            CopyOutside(frame, buffers, frame.cy + ady, span);
        }
        for (std::int64_t first = 0; first <= span.left_half_width; first += kOffsetChunk) {
            WarpChunkOfRowPair(frame, buffers, ady, v, span, first, kernel, ox, oy, deltas);
        }
    }
}

// --- Overlapping buffers: the reference's order ---------------------------------------------

// Row y, pixels left to right, each read from the buffer as the pixels before it left it.
void WarpRowInOrder(const Frame& frame, const Buffers& buffers, std::int64_t y, OffsetKernel kernel,
                    std::int32_t* ox, std::int32_t* oy) {
    const std::int64_t dy = frame.cy - y;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    const std::int64_t flip_y = dy < 0 ? -1 : 1;
    const std::uint64_t row = frame.stride * static_cast<std::uint64_t>(y);
    const auto copy_own = [&](std::int64_t from_x, std::int64_t to_x) {
        for (std::int64_t x = from_x; x < to_x; ++x) {
            CopyPixel(buffers.source + row + PixelOffset(x),
                      buffers.destination + row + PixelOffset(x));
        }
    };
    const auto copy_displaced = [&](std::int64_t x, std::int64_t offset_x, std::int64_t offset_y) {
        std::int64_t sx = x + offset_x;
        std::int64_t sy = y + offset_y;
        if (static_cast<std::uint64_t>(sx) >= static_cast<std::uint64_t>(frame.width) ||
            static_cast<std::uint64_t>(sy) >= static_cast<std::uint64_t>(frame.height)) {
            sx = x;
            sy = y;
        }
        CopyPixel(buffers.source + frame.stride * static_cast<std::uint64_t>(sy) + PixelOffset(sx),
                  buffers.destination + row + PixelOffset(x));
    };

    const float v = RowV(frame, ady);
    const RowSpan span = SpanOf(frame, v);
    if (span.left_half_width < 0) {
        copy_own(0, frame.width);
        return;
    }
    copy_own(0, frame.cx - span.left_half_width);
    const QuadrantRow quadrant{static_cast<double>(frame.q), static_cast<double>(v),
                               static_cast<double>(ady), static_cast<double>(ady * ady)};
    const auto compute = [&](std::int64_t chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        const std::int64_t count =
            Smaller<std::int64_t>(kOffsetChunk, span.left_half_width + 1 - first);
        kernel(quadrant, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count), ox,
               oy);
        return count;
    };
    // Left of the centre x rises as |dx| falls: chunks from the outermost in, each backwards.
    for (std::int64_t chunk = span.left_half_width / kOffsetChunk; chunk >= 0; --chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        for (std::int64_t i = compute(chunk) - 1; i >= 0; --i) {
            copy_displaced(frame.cx - (first + i), ox[i], flip_y * oy[i]);
        }
    }
    // Right of it |dx| rises with x; chunk 0 is still in the arrays.
    for (std::int64_t chunk = 0; chunk * kOffsetChunk <= span.right_half_width; ++chunk) {
        const std::int64_t first = chunk * kOffsetChunk;
        const std::int64_t count =
            chunk == 0 ? Smaller<std::int64_t>(kOffsetChunk, span.left_half_width + 1)
                       : compute(chunk);
        const std::int64_t end = Smaller(count, span.right_half_width + 1 - first);
        for (std::int64_t i = chunk == 0 ? 1 : 0; i < end; ++i) {
            copy_displaced(frame.cx + (first + i), -ox[i], flip_y * oy[i]);
        }
    }
    copy_own(frame.cx + span.right_half_width + 1, frame.width);
}

// Whether the bytes the warp reads and those it writes share an address.
bool Overlap(const Frame& frame, const std::uint8_t* source, const std::uint8_t* destination) {
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(
        frame.stride * static_cast<std::uint64_t>(frame.height - 1) + PixelOffset(frame.width));
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(source);
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(destination);
    return s < d + bytes && d < s + bytes;
}

// ApplyScalar's contract and bytes. Displacements depend only on dx^2 and dy^2 and change sign
// with dx and dy exactly, so the kernel runs once for the four pixels (cx +- dx, cy +- dy);
// pixels outside the ellipse are copied a span at a time. When the buffers overlap, rows and
// pixels are copied in the reference's order instead, reading the buffer as it then is. One
// copy a unit, not one a kernel: the module's size counts, and a call a chunk costs nothing.
RIPPLE_FRAME_ONE_COPY std::int32_t ApplyFast(std::int32_t width, std::int32_t height,
                                             const std::uint8_t* source, std::uint8_t* destination,
                                             OffsetKernel kernel) noexcept {
    if (width <= 0 || height <= 0) {
        return 1;
    }
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    if (width > kMaxFastWidth || height > kMaxFastHeight) {
        return ApplyScalar(width, height, source, destination);
    }
    const Frame frame = MakeFrame(width, height);
    const Buffers buffers{source, destination};
    alignas(32) std::int32_t ox[kOffsetChunk];
    alignas(32) std::int32_t oy[kOffsetChunk];
    if (Overlap(frame, source, destination)) {
        for (std::int64_t y = 0; y < frame.height; ++y) {
            WarpRowInOrder(frame, buffers, y, kernel, ox, oy);
        }
    } else {
        WarpSeparate(frame, buffers, kernel, ox, oy);
    }
    return 1;
}

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FAST_WARP_H
