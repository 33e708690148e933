#include "png_codec.h"

#include <png.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

// libpng's simplified API keeps its setjmp and longjmp inside libpng and reports every error
// as a result and a message, so no longjmp ever crosses this file's C++ frames.

namespace filterhost {

namespace {

// Frees what libpng holds for a png_image, on every path out.
class PngImage {
  public:
    PngImage() {
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image_); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    png_image* get() { return &image_; }
    png_image* operator->() { return &image_; }
    std::string message() const { return image_.message; }

  private:
    png_image image_;
};

constexpr std::size_t kMaxRowStride = std::numeric_limits<png_int_32>::max();

}  // namespace

bool LooksLikePng(const std::uint8_t* bytes, std::size_t size) {
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

Expected<Image> DecodePng(const std::uint8_t* bytes, std::size_t size, const ImageLimits& limits) {
    PngImage png;
    if (!png_image_begin_read_from_memory(png.get(), bytes, size)) {
        return Failure{"cannot read PNG: " + png.message()};
    }
    if (Status checked = CheckImageSize(png->width, png->height, limits); !checked) {
        return checked.failure();
    }
    const bool alpha = (png->format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png->format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A 16-bit file without gamma information is taken to hold sRGB values, as nearly all do;
    // libpng would otherwise take them as linear and brighten the picture.
    png->flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    Expected<Image> created = Image::Create(static_cast<std::int32_t>(png->width),
                                            static_cast<std::int32_t>(png->height), alpha, limits);
    if (!created) {
        return created.failure();
    }
    Image& image = *created;
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    if (!alpha) {
        if (image.stride() > kMaxRowStride) {
            return Failure{"cannot read PNG: rows of " + std::to_string(image.width()) +
                           " pixels are too long for libpng"};
        }
        if (!png_image_finish_read(png.get(), nullptr, image.pixels(),
                                   static_cast<png_int_32>(image.stride()), nullptr)) {
            return Failure{"cannot read PNG: " + png.message()};
        }
        return created;
    }

    // With alpha, libpng gives RGBA pixels, which are split into colours and the alpha plane.
    if (4 * width > kMaxRowStride) {
        return Failure{"cannot read PNG: rows of " + std::to_string(image.width()) +
                       " pixels are too long for libpng"};
    }
    std::unique_ptr<std::uint8_t[]> rgba;
    try {
        rgba = std::make_unique_for_overwrite<std::uint8_t[]>(4 * width * height);
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for a " + std::to_string(image.width()) + " x " +
                       std::to_string(image.height()) + " image"};
    }
    if (!png_image_finish_read(png.get(), nullptr, rgba.get(), static_cast<png_int_32>(4 * width),
                               nullptr)) {
        return Failure{"cannot read PNG: " + png.message()};
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = rgba.get() + 4 * width * y;
        std::uint8_t* to = image.Row(static_cast<std::int32_t>(y));
        std::uint8_t* a = image.AlphaRow(static_cast<std::int32_t>(y));
        for (std::size_t x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            a[x] = from[3];
        }
    }
    return created;
}

Status EncodePng(const Image& image, std::FILE* out) {
    PngImage png;
    png->width = static_cast<png_uint_32>(image.width());
    png->height = static_cast<png_uint_32>(image.height());
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    const std::string too_long = "cannot write PNG: rows of " + std::to_string(image.width()) +
                                 " pixels are too long for libpng";
    if (!image.has_alpha()) {
        png->format = PNG_FORMAT_RGB;
        if (image.stride() > kMaxRowStride) {
            return Failure{too_long};
        }
        if (!png_image_write_to_stdio(png.get(), out, 0, image.pixels(),
                                      static_cast<png_int_32>(image.stride()), nullptr)) {
            return Failure{"cannot write PNG: " + png.message()};
        }
        return {};
    }

    png->format = PNG_FORMAT_RGBA;
    if (4 * width > kMaxRowStride) {
        return Failure{too_long};
    }
    std::unique_ptr<std::uint8_t[]> rgba;
    try {
        rgba = std::make_unique_for_overwrite<std::uint8_t[]>(4 * width * height);
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a " + std::to_string(image.width()) + " x " +
                       std::to_string(image.height()) + " PNG"};
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = image.Row(static_cast<std::int32_t>(y));
        const std::uint8_t* a = image.AlphaRow(static_cast<std::int32_t>(y));
        std::uint8_t* to = rgba.get() + 4 * width * y;
        for (std::size_t x = 0; x < width; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = a[x];
        }
    }
    if (!png_image_write_to_stdio(png.get(), out, 0, rgba.get(), static_cast<png_int_32>(4 * width),
                                  nullptr)) {
        return Failure{"cannot write PNG: " + png.message()};
    }
    return {};
}

}  // namespace filterhost
