// What the host does with the metadata blocks a picture brings, on arbitrary bytes: the first
// byte says which block the rest is (EXIF, XMP or ICC profile) and the orientation handling.
// A case ends with the block kept or dropped with a note; it never crashes or hangs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pipeline/picture_preparation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    filterhost::Expected<filterhost::Image> image = filterhost::Image::Create(
        3 + (selector >> 4 & 3), 2 + (selector >> 6), true, filterhost::ImageLimits{});
    if (!image) {
        std::abort();
    }
    for (std::int32_t y = 0; y < image->height(); ++y) {
        for (std::int32_t x = 0; x < image->width(); ++x) {
            image->Row(y)[3 * x] = image->Row(y)[3 * x + 1] = image->Row(y)[3 * x + 2] =
                image->AlphaRow(y)[x] = static_cast<std::uint8_t>(x + 16 * y);
        }
    }
    filterhost::DecodedPicture picture{std::move(*image), {}, {}};
    const std::uint8_t* block = data + 1;
    const std::size_t length = size - 1;
    switch (selector & 3) {
        case 0:
        case 3:
            picture.metadata.exif.assign(block, block + length);
            break;
        case 1:
            picture.metadata.xmp.assign(reinterpret_cast<const char*>(block), length);
            break;
        case 2:
            picture.metadata.icc_profile.assign(block, block + length);
            break;
    }
    filterhost::PictureSettings settings;
    settings.auto_orient = (selector & 4) == 0;
    if ((selector & 8) != 0) {
        settings.keep = filterhost::KeptMetadata{false, false, false, false, false, false};
    }
    const std::int32_t pixels = picture.image.width() * picture.image.height();
    if (!filterhost::PrepareInput(picture, settings).ok()) {
        return 0;
    }
    for (const std::string& note : picture.notes) {
        if (note.empty()) {
            std::fprintf(stderr, "empty note\n");
            std::abort();
        }
    }
    if (picture.image.width() * picture.image.height() != pixels ||
        picture.metadata.orientation < 1 || picture.metadata.orientation > 8 ||
        (settings.auto_orient && picture.metadata.orientation != 1)) {
        std::fprintf(stderr, "picture or orientation wrong after PrepareInput\n");
        std::abort();
    }
    return 0;
}
