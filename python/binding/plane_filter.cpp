/*
 * Runs a filter that takes three bytes per pixel over pictures with up to eight bytes per pixel.
 * FilterPlanes checks the sizes, then either hands the caller's buffers straight to Apply or loops
 * over groups of up to three byte planes. For each group Pack gathers the planes into one Image,
 * Apply writes a second Image, and Unpack spreads that into the destination. The same two Images
 * serve every group, so the steps of one group must finish before the next begins.
 */
#include "plane_filter.h"

#include <cstring>
#include <limits>
#include <string>

#include "pipeline/image.h"

namespace ripple_python {

namespace {

using filterhost::ErrorKind;
using filterhost::Expected;
using filterhost::Failure;
using filterhost::Image;
using filterhost::Status;

// The size was checked against the filter's own bounds already.
constexpr filterhost::ImageLimits kNoLimit{~std::uint64_t{0}};

// Also the byte size of a packed pixel, which the row copies rely on. The pointer steps of 3 and
// the switches over 1, 2 and 3 planes are written out separately and have to agree with it.
constexpr int kPlanesPerPixel = 3;

// A source whose three planes of the group are the three bytes of each pixel in order, as in a
// C-ordered RGB array of bytes, is copied a row at a time.
bool IsPackedGroup(const PlaneLayout& layout, int first_plane, int planes) {
    return first_plane == 0 && planes == kPlanesPerPixel && layout.sample_bytes == 1 &&
           layout.channels == kPlanesPerPixel && layout.channel_stride == 1 &&
           layout.pixel_stride == kPlanesPerPixel;
}

// The offsets of the group's planes within a pixel.
struct GroupOffsets {
    std::int64_t plane[kPlanesPerPixel] = {};
};

// Planes are numbered sample by sample, byte by byte. With 2-byte samples and a channel stride of
// 100, planes 3, 4 and 5 are at offsets 101, 200 and 201. The sample size is a divisor here, so
// CheckPlaneLayout must have ruled out 0.
GroupOffsets OffsetsOf(const PlaneLayout& layout, int first_plane, int planes) {
    GroupOffsets offsets;
    for (int p = 0; p < planes; ++p) {
        const std::int64_t plane = first_plane + p;
        offsets.plane[p] =
            plane / layout.sample_bytes * layout.channel_stride + plane % layout.sample_bytes;
    }
    return offsets;
}

// The group's planes into the pixels of `packed`, one pass over the pixels; the count is a
// constant, so the inner loop has no branch. The unused bytes of the last group are zero, so
// the buffer holds nothing undefined.
template <int kPlanes>
void PackGroup(const PlaneLayout& layout, const std::uint8_t* source, const GroupOffsets& at,
               Image& packed) {
    const std::int32_t height = packed.height();
    const std::int32_t width = packed.width();
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = source + y * layout.row_stride;
        std::uint8_t* to = packed.Row(y);
        for (std::int32_t x = 0; x < width; ++x, from += layout.pixel_stride, to += 3) {
            for (int p = 0; p < kPlanesPerPixel; ++p) {
                // The bound on p also keeps the unset entries of `at` from being used. Each group
                // rewrites all three bytes, so nothing of the previous group is left in the shared
                // Image.
                to[p] = p < kPlanes ? from[at.plane[p]] : 0;
            }
        }
    }
}

// The reverse of PackGroup, except that it reads only the first kPlanes bytes of each pixel: the
// filler bytes of a short group have no place in the destination.
template <int kPlanes>
void UnpackGroup(const Image& packed, const GroupOffsets& at, const PlaneLayout& layout,
                 std::uint8_t* destination) {
    const std::int32_t height = packed.height();
    const std::int32_t width = packed.width();
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* to = destination + y * layout.row_stride;
        const std::uint8_t* from = packed.Row(y);
        for (std::int32_t x = 0; x < width; ++x, to += layout.pixel_stride, from += 3) {
            for (int p = 0; p < kPlanes; ++p) {
                to[at.plane[p]] = from[p];
            }
        }
    }
}

void Pack(const PlaneLayout& layout, const std::uint8_t* source, int first_plane, int planes,
          Image& packed) {
    const std::int32_t height = packed.height();
    const std::int32_t width = packed.width();
    // Rows are still addressed one at a time, because the two sides may have different row strides
    // and the layout's may be negative.
    if (IsPackedGroup(layout, first_plane, planes)) {
        for (std::int32_t y = 0; y < height; ++y) {
            std::memcpy(packed.Row(y), source + y * layout.row_stride,
                        static_cast<std::size_t>(width) * kPlanesPerPixel);
        }
        return;
    }
    const GroupOffsets at = OffsetsOf(layout, first_plane, planes);
    // Turns the run-time count into the template's constant. FilterPlanes passes 1 to 3, so the
    // default case is a full group.
    switch (planes) {
        case 1:
            return PackGroup<1>(layout, source, at, packed);
        case 2:
            return PackGroup<2>(layout, source, at, packed);
        default:
            return PackGroup<3>(layout, source, at, packed);
    }
}

void Unpack(const Image& packed, int first_plane, int planes, const PlaneLayout& layout,
            std::uint8_t* destination) {
    const std::int32_t height = packed.height();
    const std::int32_t width = packed.width();
    if (IsPackedGroup(layout, first_plane, planes)) {
        for (std::int32_t y = 0; y < height; ++y) {
            std::memcpy(destination + y * layout.row_stride, packed.Row(y),
                        static_cast<std::size_t>(width) * kPlanesPerPixel);
        }
        return;
    }
    // The offsets come from the destination's layout, while the plane numbers are those Pack used.
    // That is how each byte returns to its own channel when the strides differ.
    const GroupOffsets at = OffsetsOf(layout, first_plane, planes);
    switch (planes) {
        case 1:
            return UnpackGroup<1>(packed, at, layout, destination);
        case 2:
            return UnpackGroup<2>(packed, at, layout, destination);
        default:
            return UnpackGroup<3>(packed, at, layout, destination);
    }
}

// An RGB picture of bytes whose rows are exactly PixelBuffer24 rows is handed to the filter as
// it is: no copy in and none out.
bool IsPixelBuffer24(const PlaneLayout& layout) {
    // Apply is given no stride, so the row stride must match exactly; padded or upside-down rows
    // go through the Images. The sign is tested before the cast, which would turn a negative
    // stride into a huge unsigned number.
    return layout.channels == kPlanesPerPixel && layout.sample_bytes == 1 &&
           layout.channel_stride == 1 && layout.pixel_stride == kPlanesPerPixel &&
           layout.row_stride >= 0 &&
           static_cast<std::uint64_t>(layout.row_stride) == PixelBuffer24Stride(layout.width);
}

// Strides are left out, as each side is walked with its own.
bool SameSizes(const PlaneLayout& a, const PlaneLayout& b) {
    return a.height == b.height && a.width == b.width && a.channels == b.channels &&
           a.sample_bytes == b.sample_bytes;
}

}  // namespace

Status CheckPlaneLayout(const PlaneLayout& layout) {
    if (layout.channels < 1 || layout.channels > 4) {
        return Failure{"expected 1 to 4 channels, got " + std::to_string(layout.channels),
                       ErrorKind::kUsage};
    }
    if (layout.sample_bytes != 1 && layout.sample_bytes != 2) {
        return Failure{
            "expected samples of 1 or 2 bytes, got " + std::to_string(layout.sample_bytes),
            ErrorKind::kUsage};
    }
    if (layout.height < 0 || layout.width < 0) {
        return Failure{"expected sides of 0 or more", ErrorKind::kUsage};
    }
    // Empty pictures pass here, before the size check, and FilterPlanes returns early for them.
    if (layout.height == 0 || layout.width == 0) {
        return {};
    }
    return filterhost::CheckImageSize(layout.width, layout.height, kNoLimit);
}

Status FilterPlanes(ImageFilter& filter, const PlaneLayout& layout, const std::uint8_t* source,
                    const PlaneLayout& destination_layout, std::uint8_t* destination) {
    if (!SameSizes(layout, destination_layout)) {
        return Failure{"the destination's sizes differ from the source's", ErrorKind::kUsage};
    }
    // One check covers both layouts: CheckPlaneLayout looks only at the sizes, which SameSizes has
    // just found equal.
    if (Status checked = CheckPlaneLayout(layout); !checked) {
        return checked;
    }
    if (layout.height == 0 || layout.width == 0) {
        return {};
    }
    // The casts rely on the check above having bounded the sides.
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    // Both sides must qualify, since Apply reads the source and writes the destination directly.
    // If either does not, both go through the Images.
    if (IsPixelBuffer24(layout) && IsPixelBuffer24(destination_layout)) {
        const std::int32_t result = filter.Apply(width, height, source, destination, 0);
        if (result != 1) {
            return Failure{"the module's filter failed: Apply returned " + std::to_string(result),
                           ErrorKind::kFilter};
        }
        return {};
    }
    Expected<Image> packed = Image::Create(width, height, false, kNoLimit);
    if (!packed) {
        return WithKind(packed.failure(), ErrorKind::kResources);
    }
    Expected<Image> warped = Image::Create(width, height, false, kNoLimit);
    if (!warped) {
        return WithKind(warped.failure(), ErrorKind::kResources);
    }
    // From 1 plane for 8-bit grey to 8 for 16-bit RGBA.
    const int planes = static_cast<int>(layout.channels * layout.sample_bytes);
    for (int first = 0; first < planes; first += kPlanesPerPixel) {
        // The last group may be short. 8-bit RGBA has 4 planes, so the groups are 3 and 1; 16-bit
        // RGBA has 8, so they are 3, 3 and 2, with one Apply call for each.
        const int group = planes - first < kPlanesPerPixel ? planes - first : kPlanesPerPixel;
        Pack(layout, source, first, group, *packed);
        const std::int32_t result =
            filter.Apply(width, height, packed->pixels(), warped->pixels(), 0);
        // Stops at the first failed group; the planes of earlier groups are already in the
        // destination by then.
        if (result != 1) {
            return Failure{"the module's filter failed: Apply returned " + std::to_string(result),
                           ErrorKind::kFilter};
        }
        Unpack(*warped, first, group, destination_layout, destination);
    }
    return {};
}

}  // namespace ripple_python
