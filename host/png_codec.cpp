#include "png_codec.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

// libpng reports a fatal error by calling the error callback, which must not return: it
// longjmps back to the setjmp in RunPngRead or RunPngWrite. Those two functions hold no object
// with a destructor, so the jump skips no C++ clean-up; everything that has one lives in a job
// struct owned by their caller.
//
// The classic API is used rather than the simplified one: libpng 1.6's simplified reader
// places the rows of interlaced 16-bit images with alpha wrongly, and it changes the colours of
// files with gamma information, where the host wants the stored values.

namespace filterhost {

namespace {

struct PngJob {
    std::string reason;

    void Fail(const char* message) noexcept {
        try {
            reason = message;
        } catch (const std::bad_alloc&) {
        }
    }
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngJob*>(png_get_error_ptr(png))->Fail(message);
    png_longjmp(png, 1);
}

// Warnings are about damage libpng can live with, such as a bad CRC in an ancillary chunk;
// the picture is whole, and the host prints nothing but its one line on failure.
void OnPngWarning(png_structp, png_const_charp) {}

struct PngReadJob : PngJob {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
    const ImageLimits* limits;
    std::optional<Image> image;
    std::unique_ptr<std::uint8_t[]> rgba;  // with alpha: the whole picture as RGBA, split later
    std::vector<png_bytep> rows;
    std::string refusal;  // why Prepare would not make the picture

    PngReadJob(const std::uint8_t* b, std::size_t s, const ImageLimits* l)
        : bytes(b), size(s), limits(l) {}

    // Called by RunPngRead once the header is read: the rows to decode into, or null (with
    // `refusal` set) when the picture may not be made.
    png_bytep* Prepare(png_uint_32 width, png_uint_32 height, bool alpha) noexcept {
        try {
            if (Status checked = CheckImageSize(width, height, *limits); !checked) {
                refusal = checked.reason();
                return nullptr;
            }
            Expected<Image> created =
                Image::Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              alpha, *limits);
            if (!created) {
                refusal = created.reason();
                return nullptr;
            }
            image.emplace(std::move(*created));
            rows.resize(height);
            if (alpha) {
                const std::size_t row = 4 * static_cast<std::size_t>(width);
                rgba = std::make_unique_for_overwrite<std::uint8_t[]>(row * height);
                for (png_uint_32 y = 0; y < height; ++y) {
                    rows[y] = rgba.get() + row * y;
                }
            } else {
                for (png_uint_32 y = 0; y < height; ++y) {
                    rows[y] = image->Row(static_cast<std::int32_t>(y));
                }
            }
            return rows.data();
        } catch (const std::bad_alloc&) {
            refusal = "not enough memory for a " + std::to_string(width) + " x " +
                      std::to_string(height) + " image";
            return nullptr;
        }
    }
};

void ReadPngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
    if (length > job->size - job->position) {
        png_error(png, "file ends early");
    }
    std::memcpy(data, job->bytes + job->position, length);
    job->position += length;
}

bool RunPngRead(PngReadJob& job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        job.Fail("not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job, ReadPngBytes);
    // The host's own limit on the pixel count governs, not libpng's default on each side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);

    // Everything to 8-bit RGB, with alpha from an alpha channel or a tRNS chunk.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const bool alpha = png_get_channels(png, info) == 4;
    png_bytep* rows =
        job.Prepare(png_get_image_width(png, info), png_get_image_height(png, info), alpha);
    if (rows == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_image(png, rows);
    // Reads on to IEND, so that a file cut short after its pixel data is an error too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct PngWriteJob : PngJob {
    const Image* image;
    std::FILE* out;
    std::vector<std::uint8_t> row;  // with alpha: the RGBA row being written

    png_bytep Row(std::int32_t y) noexcept {
        if (!image->has_alpha()) {
            // libpng only reads the rows it is given, whatever the pointer type says.
            return const_cast<png_bytep>(image->Row(y));
        }
        const std::uint8_t* from = image->Row(y);
        const std::uint8_t* a = image->AlphaRow(y);
        std::uint8_t* to = row.data();
        for (std::int32_t x = 0; x < image->width(); ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = a[x];
        }
        return row.data();
    }
};

bool RunPngWrite(PngWriteJob& job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        job.Fail("not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job.out);
    const bool alpha = job.image->has_alpha();
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.image->width()),
                 static_cast<png_uint_32>(job.image->height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < job.image->height(); ++y) {
        png_write_row(png, job.Row(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Expected<DecodedPicture> DecodePng(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits) {
    PngReadJob job(bytes, size, &limits);
    if (!RunPngRead(job)) {
        // A refusal from Prepare is complete; libpng's messages are about the file.
        if (!job.refusal.empty()) {
            return Failure{job.refusal};
        }
        return Failure{"cannot read PNG: " + (job.reason.empty() ? "error" : job.reason)};
    }
    Image& image = *job.image;
    if (job.rgba) {
        const std::size_t width = static_cast<std::size_t>(image.width());
        for (std::int32_t y = 0; y < image.height(); ++y) {
            const std::uint8_t* from = job.rows[static_cast<std::size_t>(y)];
            std::uint8_t* to = image.Row(y);
            std::uint8_t* a = image.AlphaRow(y);
            for (std::size_t x = 0; x < width; ++x, from += 4, to += 3) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                a[x] = from[3];
            }
        }
    }
    return DecodedPicture{std::move(image), {}, {}};
}

Status EncodePng(const Image& image, const Metadata& metadata, std::FILE* out) {
    (void)metadata;
    PngWriteJob job;
    job.image = &image;
    job.out = out;
    try {
        if (image.has_alpha()) {
            job.row.resize(4 * static_cast<std::size_t>(image.width()));
        }
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a PNG"};
    }
    if (!RunPngWrite(job)) {
        return Failure{"cannot write PNG: " + (job.reason.empty() ? "error" : job.reason)};
    }
    return {};
}

}  // namespace filterhost
