#include "jpeg_codec.h"

// jpeglib.h needs FILE and size_t declared before it; jpeg_codec.h brings both.
#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which codes exist.
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

// libjpeg reports a fatal error by calling error_exit, which must not return. It longjmps
// back to a setjmp in RunJpegDecode or RunJpegEncode. Those two functions hold no object with
// a destructor and build no strings, so the jump skips no C++ clean-up; everything that has one
// lives in a job struct owned by their caller, which also turns libjpeg's message into the
// reason.

namespace filterhost {

namespace {

struct JpegErrorTrap {
    jpeg_error_mgr manager;  // first: libjpeg's pointer to it is a pointer to the trap
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    info->err->format_message(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings that mean the picture could not be decoded as coded: libjpeg would fill in the
// missing part and carry on, which would pass a damaged picture off as a good one.
bool IsDamage(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
        case JWRN_ARITH_BAD_CODE:  // declared only where arithmetic coding is built in
#endif
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0 && IsDamage(info->err->msg_code)) {
        OnJpegError(info);
    }
    // Other warnings (such as stray bytes between markers) and trace messages are dropped:
    // the picture is whole, and the host prints nothing but its one line on failure.
}

void InstallTrap(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnJpegError;
    trap.manager.emit_message = OnJpegMessage;
    trap.message[0] = '\0';
}

struct JpegDecodeJob {
    JpegErrorTrap trap;
    const std::uint8_t* bytes;
    std::size_t size;
    const ImageLimits* limits;
    std::optional<Image> image;
    std::size_t stride = 0;
    std::string reason;  // why Allocate would not make the picture

    // Called by RunJpegDecode once the header is read; null when the image may not be made.
    std::uint8_t* Allocate(JDIMENSION width, JDIMENSION height) noexcept {
        try {
            Expected<Image> created =
                Image::Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              false, *limits);
            if (!created) {
                reason = created.reason();
                return nullptr;
            }
            image.emplace(std::move(*created));
            stride = image->stride();
            return image->pixels();
        } catch (const std::bad_alloc&) {
            reason = "not enough memory";
            return nullptr;
        }
    }
};

bool RunJpegDecode(JpegDecodeJob& job) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    InstallTrap(job.trap);
    info.err = &job.trap.manager;
    if (setjmp(job.trap.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, job.bytes, static_cast<unsigned long>(job.size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    // libjpeg itself refuses sides beyond 65,500 pixels, so both fit the int Allocate takes.
    std::uint8_t* pixels = job.Allocate(info.output_width, info.output_height);
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + job.stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct JpegEncodeJob {
    JpegErrorTrap trap;
    const Image* image;
    int quality;
    std::FILE* out;
};

bool RunJpegEncode(JpegEncodeJob& job) {
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    InstallTrap(job.trap);
    info.err = &job.trap.manager;
    if (setjmp(job.trap.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, job.out);
    info.image_width = static_cast<JDIMENSION>(job.image->width());
    info.image_height = static_cast<JDIMENSION>(job.image->height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job.quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the rows it is given, whatever the pointer type says.
        JSAMPROW row =
            const_cast<JSAMPLE*>(job.image->Row(static_cast<std::int32_t>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

Expected<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits) {
    if (size > std::numeric_limits<unsigned long>::max()) {
        return Failure{"cannot read JPEG: file is too large for libjpeg"};
    }
    JpegDecodeJob job{{}, bytes, size, &limits, std::nullopt, 0, {}};
    if (!RunJpegDecode(job)) {
        // A refusal from Allocate is complete; libjpeg's messages are about the file.
        return Failure{!job.reason.empty() ? job.reason
                                           : std::string("cannot read JPEG: ") + job.trap.message};
    }
    return DecodedPicture{std::move(*job.image), {}, {}};
}

Status EncodeJpeg(const Image& image, const Metadata& metadata, int quality, std::FILE* out) {
    (void)metadata;
    JpegEncodeJob job{{}, &image, quality, out};
    if (!RunJpegEncode(job)) {
        return Failure{std::string("cannot write JPEG: ") + job.trap.message};
    }
    return {};
}

}  // namespace filterhost
