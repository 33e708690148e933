/*
 * Decodes WebP bytes into a picture with its metadata, and encodes pictures and animations back
 * into WebP files. Decoding reads the header first, checks the size against the limits and
 * allocates the image, and only then decodes pixels, by one path for stills and another for
 * animations; the metadata chunks are read last, from the same bytes. Both encoders have libwebp
 * build the file in memory and end in WriteWithChunks, which takes over that buffer, adds the ICC,
 * EXIF and XMP chunks and writes the result. Errors come back as Failure values, while damage that
 * leaves usable pixels becomes a note on the picture.
 */
#include "codecs/webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace filterhost {

namespace {

// The switch has no default: a status outside the listed ones leaves it and gets the general text
// after it.
const char* StatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "no error";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "the bitstream is damaged";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "the file uses a feature libwebp does not support";
        case VP8_STATUS_SUSPENDED:
            return "decoding was suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding was aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file ends early";
    }
    return "unknown error";
}

// Serves the still and the animation encoder. Codes with no advice of their own share the default
// text, so a code added here needs a case only when the user can act on it.
const char* EncodingErrorText(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "not enough memory";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "the picture's data is too large for a lossy WebP; try --lossless or a "
                   "lower --quality";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the file would be larger than WebP's 4 GiB";
        default:
            return "libwebp failed";
    }
}

// Puts the shared prefix before the reason, so callers pass only the reason. Failures from the
// size check and from Image::Create are passed on without it.
Failure ReadFailure(const std::string& why) { return Failure{"cannot read WebP: " + why}; }

// Fills `image` (and its alpha plane, when it has one) from RGBA rows.
void SplitRgba(const std::uint8_t* rgba, std::size_t rgba_stride, Image& image) {
    // `rgba_stride` is in bytes, and each target row is fetched through Row, so source and image
    // may pad their rows differently.
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = rgba + rgba_stride * static_cast<std::size_t>(y);
        std::uint8_t* to = image.Row(y);
        // Without an alpha plane the fourth source byte is skipped, not blended into the colour.
        std::uint8_t* a = image.has_alpha() ? image.AlphaRow(y) : nullptr;
        // Source and target move at different steps: pixel 2 of a row is read from bytes 8 to 11
        // and goes to colour bytes 6 to 8 and alpha byte 2.
        for (std::int32_t x = 0; x < image.width(); ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            if (a != nullptr) {
                a[x] = from[3];
            }
        }
    }
}

bool AllOpaque(const Image& image) {
    // The alpha plane is scanned as one run of width times height bytes with no gap between rows,
    // 6 bytes for a 3 x 2 picture. The caller must pass an image that has an alpha plane.
    const std::size_t count =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    return std::all_of(image.alpha(), image.alpha() + count,
                       [](std::uint8_t a) { return a == 255; });
}

// The ICC, EXIF and XMP chunks, through the demuxer: libwebpmux's parser refuses some
// animations other writers make, which the demuxer and every viewer read. A file whose
// chunks cannot be parsed still had pixels that decoded, so that is a note, not a failure.
void ReadChunks(const WebPData& data, DecodedPicture& picture) {
    // The demuxer points into `data` instead of copying it, so the file's bytes must stay in place
    // until it is deleted.
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) {
        picture.notes.push_back("WebP metadata chunks could not be parsed; none were read");
        return;
    }
    // Chunk numbers start at 1, so this takes the first chunk of the name and ignores repeats. The
    // bytes handed to `take` are borrowed, which is why each callback copies them before the
    // iterator is released. A missing chunk leaves its metadata field empty.
    const auto chunk = [&](const char* fourcc, auto&& take) {
        WebPChunkIterator it;
        if (WebPDemuxGetChunk(demuxer, fourcc, 1, &it)) {
            take(it.chunk.bytes, it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    };
    chunk("ICCP", [&](const std::uint8_t* bytes, std::size_t size) {
        picture.metadata.icc_profile.assign(bytes, bytes + size);
    });
    chunk("EXIF", [&](const std::uint8_t* bytes, std::size_t size) {
        // Some writers keep JPEG's APP1 prefix in the chunk; the model holds the TIFF structure.
        if (size >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
            // Pointer and size move together, so a chunk of 106 bytes with the prefix leaves a
            // block of 100.
            bytes += 6;
            size -= 6;
        }
        picture.metadata.exif.assign(bytes, bytes + size);
    });
    // The trailing space is part of the name, as chunk names are four characters long.
    chunk("XMP ", [&](const std::uint8_t* bytes, std::size_t size) {
        picture.metadata.xmp.assign(reinterpret_cast<const char*>(bytes), size);
    });
    WebPDemuxDelete(demuxer);
}

// Lets a unique_ptr release the decoder on every early return of DecodeFrames.
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Every frame as a viewer shows it: composed on the canvas. The first goes into `picture`'s
// image, the others into its animation, as long as together they keep within `limits`.
Status DecodeFrames(const WebPData& data, const ImageLimits& limits, DecodedPicture& picture) {
    Image& image = picture.image;
    WebPAnimDecoderOptions options;
    // Fills in the defaults, so it has to run before the fields below are set; it fails when the
    // library's ABI does not match the headers.
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return ReadFailure("libwebp's demuxer has another version than the one built against");
    }
    // Gives four bytes a pixel with the colour not premultiplied, the layout SplitRgba reads.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    if (decoder == nullptr) {
        return ReadFailure("the animation is damaged");
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        return ReadFailure("the animation is damaged");
    }
    // SplitRgba walks the decoder's canvas with the image's sides, so a smaller canvas would be
    // read past its end.
    if (static_cast<std::int64_t>(info.canvas_width) != image.width() ||
        static_cast<std::int64_t>(info.canvas_height) != image.height()) {
        return ReadFailure("the animation's canvas does not match its header");
    }
    // The decoder's canvas has no row padding, so its stride is just four bytes a pixel.
    const std::size_t stride = 4 * static_cast<std::size_t>(image.width());
    // Widened before the multiplication, so that large sides do not overflow 32 bits.
    const std::uint64_t frame_pixels =
        static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
    Animation animation;
    animation.loop_count = static_cast<int>(info.loop_count);
    // The decoder reports when each frame ends, counted from the start, so a delay is the
    // difference from the frame before: ends of 100, 250 and 250 ms give delays of 100, 150 and 0.
    int previous = 0;
    std::uint32_t read = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        // Tested before the next frame is decoded, counting that frame in. At 1,000,000 pixels a
        // frame and a limit of 2,500,000, two frames are read and the third, which would make
        // 3,000,000, is not. The first frame is exempt, as DecodeWebp has already checked the
        // canvas size.
        if (read > 0 && frame_pixels * (read + 1) > limits.max_pixels) {
            picture.notes.push_back(
                "WebP animation's frames together pass --max-pixels; only the first " +
                std::to_string(read) + " were read");
            break;
        }
        // The decoder owns the canvas this will point to and reuses it for the next frame, so its
        // pixels are copied out within the same turn of the loop.
        std::uint8_t* rgba = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) {
            // Damage fails the file only when there is no picture at all; after that, the frames
            // already read are kept.
            if (read == 0) {
                return ReadFailure("the first frame is damaged");
            }
            picture.notes.push_back("WebP animation is damaged after frame " +
                                    std::to_string(read) + "; the rest was not read");
            break;
        }
        // Pushed only once a frame has decoded, so delays and frames stay in step: entry 0 belongs
        // to the first image, entry n to later frame n - 1. A timestamp that goes backwards counts
        // as no delay.
        animation.delays_ms.push_back(std::max(timestamp - previous, 0));
        previous = timestamp;
        if (read == 0) {
            SplitRgba(rgba, stride, image);
        } else {
            // Later frames get an alpha plane, as the first image did, so DecodeWebp can test and
            // drop the planes together. A frame that cannot be created fails the whole decoding,
            // unlike a damaged one.
            Expected<Image> frame = Image::Create(image.width(), image.height(), true, limits);
            if (!frame) {
                return frame.failure();
            }
            SplitRgba(rgba, stride, *frame);
            animation.later_frames.push_back(std::move(*frame));
        }
        ++read;
    }
    if (read == 0) {
        return ReadFailure("the animation has no frame");
    }
    // With a single frame the picture stays a still, and its delay and loop count are discarded.
    if (!animation.later_frames.empty()) {
        picture.animation = std::move(animation);
    }
    return {};
}

// `image` must already have the sides and alpha choice taken from the file's header, since the
// buffer sizes given to libwebp are worked out from it.
Status DecodeStill(const std::uint8_t* bytes, std::size_t size, Image& image) {
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    if (!image.has_alpha()) {
        // Straight into the picture: its stride is a whole number of bytes, as libwebp wants.
        if (WebPDecodeRGBInto(bytes, size, image.pixels(), image.stride() * height,
                              static_cast<int>(image.stride())) == nullptr) {
            return ReadFailure("the picture data is damaged");
        }
        // libwebp wrote the row tails of nothing but pixels; Image::Create zeroed them before.
        return {};
    }
    // libwebp writes colour and alpha interleaved while the image keeps them in separate planes,
    // so a picture with alpha goes through a temporary buffer.
    std::unique_ptr<std::uint8_t[]> rgba;
    try {
        // Left uninitialised, as a successful decode fills every byte. A 1000 x 500 picture takes
        // 4 * 1000 * 500 = 2,000,000 bytes, and running out of memory becomes a Failure instead of
        // an exception.
        rgba = std::make_unique_for_overwrite<std::uint8_t[]>(4 * width * height);
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    if (WebPDecodeRGBAInto(bytes, size, rgba.get(), 4 * width * height,
                           static_cast<int>(4 * width)) == nullptr) {
        return ReadFailure("the picture data is damaged");
    }
    SplitRgba(rgba.get(), 4 * width, image);
    return {};
}

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Frees the pixel buffers the picture holds, not the WebPPicture itself, which lives on the
// caller's stack.
struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// Writes `bitstream` (a WebP file libwebp allocated, freed here) with the metadata's chunks,
// which go in through the muxer, as it also writes the extended header they need.
Status WriteWithChunks(WebPData bitstream, const Metadata& metadata, std::FILE* out) {
    WebPData assembled{nullptr, 0};
    // With no metadata the muxer is skipped and the file goes out just as libwebp encoded it.
    const bool with_chunks =
        !metadata.icc_profile.empty() || !metadata.exif.empty() || !metadata.xmp.empty();
    if (with_chunks) {
        // The 1 makes the muxer copy the file, so `bitstream` can be cleared straight away, before
        // the null check, and is freed on both outcomes.
        std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&bitstream, 1));
        WebPDataClear(&bitstream);
        if (mux == nullptr) {
            return Failure{"not enough memory to write a WebP"};
        }
        const auto set_chunk = [&](const char* fourcc, const void* data, std::size_t size) {
            // Empty metadata counts as success and adds no chunk.
            if (size == 0) {
                return true;
            }
            const WebPData chunk{static_cast<const std::uint8_t*>(data), size};
            return WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
        };
        // The chain stops at the first failure, so the file is assembled only once every chunk is
        // in.
        if (!set_chunk("ICCP", metadata.icc_profile.data(), metadata.icc_profile.size()) ||
            !set_chunk("EXIF", metadata.exif.data(), metadata.exif.size()) ||
            !set_chunk("XMP ", metadata.xmp.data(), metadata.xmp.size()) ||
            WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
            WebPDataClear(&assembled);
            return Failure{"cannot write WebP: its metadata chunks could not be assembled"};
        }
    } else {
        // Ownership moves to `assembled`, so the one clear after the write frees the buffer
        // whichever way it came.
        assembled = bitstream;
    }
    // Cleared so that a value found after the write was set by the write, and saved below before
    // WebPDataClear can change it.
    errno = 0;
    const bool written = std::fwrite(assembled.bytes, 1, assembled.size, out) == assembled.size;
    const int write_error = errno;
    WebPDataClear(&assembled);
    if (!written) {
        return Failure{
            std::string("cannot write WebP: ") +
            (write_error != 0 ? std::strerror(write_error) : "the output could not be written")};
    }
    return {};
}

}  // namespace

Expected<DecodedPicture> DecodeWebp(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits) {
    // Only the header is parsed here, so the size can be checked before memory is taken for
    // pixels.
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(bytes, size, &features); status != VP8_STATUS_OK) {
        return ReadFailure(StatusText(status));
    }
    // For an animation these are the canvas's sides.
    if (Status checked = CheckImageSize(features.width, features.height, limits); !checked) {
        return checked.failure();
    }
    // An animation's canvas is clear where its first frame does not reach, whatever its header
    // says of alpha; the plane is dropped again when nothing is clear.
    const bool animated = features.has_animation != 0;
    // The alpha plane is asked for whenever the file is animated, even if the header says there is
    // none.
    Expected<Image> created =
        Image::Create(features.width, features.height, features.has_alpha != 0 || animated, limits);
    if (!created) {
        return created.failure();
    }
    DecodedPicture picture{std::move(*created), {}, {}};
    // A view of the caller's bytes, which it does not own, so it must not be passed to
    // WebPDataClear.
    const WebPData data{bytes, size};
    Status decoded =
        animated ? DecodeFrames(data, limits, picture) : DecodeStill(bytes, size, picture.image);
    if (!decoded) {
        return decoded.failure();
    }
    // Reached only when the header denied alpha. A file that declares alpha keeps its plane even
    // if every pixel is opaque.
    if (animated && features.has_alpha == 0 && AllOpaque(picture.image)) {
        bool all_opaque = true;
        if (picture.animation) {
            for (const Image& frame : picture.animation->later_frames) {
                // Once one frame is found clear somewhere, the && skips scanning the others.
                all_opaque = all_opaque && AllOpaque(frame);
            }
        }
        // All the planes go or none does, so the first image and the later frames keep the same
        // layout.
        if (all_opaque) {
            picture.image.DropAlpha();
            if (picture.animation) {
                for (Image& frame : picture.animation->later_frames) {
                    frame.DropAlpha();
                }
            }
        }
    }
    // Comes after the pixels and cannot fail the decoding: unreadable chunks only add a note.
    ReadChunks(data, picture);
    return picture;
}

namespace {

// WEBP_MAX_DIMENSION is 16383, so a picture 16384 pixels wide is refused here with its size in the
// message, before libwebp is given anything.
Status CheckSides(const Image& image) {
    if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION) {
        return Failure{"cannot write WebP: the picture is " + std::to_string(image.width()) +
                       " x " + std::to_string(image.height()) + " pixels; WebP holds at most " +
                       std::to_string(WEBP_MAX_DIMENSION) + " a side"};
    }
    return {};
}

Status MakeConfig(const EncodeOptions& options, WebPConfig& config) {
    // Sets every field to its default, so it must come before the choices below.
    if (!WebPConfigInit(&config)) {
        return Failure{"cannot write WebP: libwebp has another version than the one built against"};
    }
    if (options.lossless) {
        config.lossless = 1;
        // Keep the colour under clear pixels too, so that a lossless file is the picture.
        config.exact = 1;
    } else {
        // Quality is taken from the options only for lossy files; a lossless one keeps the default
        // set above.
        config.quality = static_cast<float>(options.quality);
    }
    // Catches a quality outside libwebp's 0 to 100, such as 101, before any pixels are imported.
    if (!WebPValidateConfig(&config)) {
        return Failure{"cannot write WebP: quality " + std::to_string(options.quality) +
                       " is out of range"};
    }
    return {};
}

// `picture` (initialised, freed by the caller) takes the image's pixels.
Status Import(const Image& image, bool argb, WebPPicture& picture) {
    // The sides and the colour mode have to be set before the import, which allocates its planes
    // from them. With `argb` the samples stay RGB; without it they are converted to YUV, which
    // loses colour detail.
    picture.width = image.width();
    picture.height = image.height();
    picture.use_argb = argb ? 1 : 0;
    // Without alpha the rows are already in the order libwebp takes, so they are imported
    // directly, padding skipped by the stride.
    if (!image.has_alpha()) {
        if (!WebPPictureImportRGB(&picture, image.pixels(), static_cast<int>(image.stride()))) {
            return Failure{"not enough memory to write a WebP"};
        }
        return {};
    }
    const std::size_t width = static_cast<std::size_t>(image.width());
    std::vector<std::uint8_t> rgba;
    try {
        rgba.resize(4 * width * static_cast<std::size_t>(image.height()));
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a WebP"};
    }
    // The reverse of SplitRgba: colour and alpha planes are woven into rows of four bytes a pixel
    // with no padding.
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = image.Row(y);
        const std::uint8_t* a = image.AlphaRow(y);
        std::uint8_t* to = rgba.data() + 4 * width * static_cast<std::size_t>(y);
        for (std::size_t x = 0; x < width; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = a[x];
        }
    }
    // libwebp copies the pixels during the import, so the temporary buffer may go when this
    // returns.
    if (!WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(4 * width))) {
        return Failure{"not enough memory to write a WebP"};
    }
    return {};
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

}  // namespace

Status EncodeWebp(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out) {
    if (Status sides = CheckSides(image); !sides) {
        return sides;
    }
    WebPConfig config;
    if (Status made = MakeConfig(options, config); !made) {
        return made;
    }
    WebPPicture picture;
    // Must succeed before `owned` is created, since freeing a picture that was never initialised
    // would act on garbage pointers.
    if (!WebPPictureInit(&picture)) {
        return Failure{"cannot write WebP: libwebp has another version than the one built against"};
    }
    std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
    // Lossless encoding needs the ARGB samples kept; a lossy file is imported as YUV.
    if (Status imported = Import(image, options.lossless, picture); !imported) {
        return imported;
    }

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The writer gathers the output in memory that grows as needed, so nothing reaches `out` if
    // the encoding fails.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    // Read before the picture is freed below.
    const WebPEncodingError error = picture.error_code;
    // Gives the pixel planes back before WriteWithChunks, where the muxer may hold further copies
    // of the file.
    owned.reset();
    // On success this takes over the writer's memory, which WriteWithChunks frees, so the writer
    // is cleared only on failure.
    WebPData bitstream{writer.mem, writer.size};
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        return Failure{std::string("cannot write WebP: ") + EncodingErrorText(error)};
    }
    return WriteWithChunks(bitstream, metadata, out);
}

// Only `first` is measured, and its sides become the encoder's canvas, so the later frames must
// have the same sides. One config serves all the frames.
Status EncodeWebpAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                           const EncodeOptions& options, std::FILE* out) {
    if (Status sides = CheckSides(first); !sides) {
        return sides;
    }
    WebPConfig config;
    if (Status made = MakeConfig(options, config); !made) {
        return made;
    }
    WebPAnimEncoderOptions encoder_options;
    if (!WebPAnimEncoderOptionsInit(&encoder_options)) {
        return Failure{"cannot write WebP: libwebp has another version than the one built against"};
    }
    // In WebP a loop count of 0 means endless, so a negative count also plays for ever.
    encoder_options.anim_params.loop_count = std::max(animation.loop_count, 0);
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
        WebPAnimEncoderNew(first.width(), first.height(), &encoder_options));
    if (encoder == nullptr) {
        return Failure{"not enough memory to write a WebP"};
    }
    // The encoder wants each frame's start time, where the decoder gave end times. Delays of 100
    // and 150 ms put the frames at 0 and 100, and the closing call below gets 250.
    int timestamp = 0;
    // Index 0 is `first` and index f is later frame f - 1, so the loop runs once more than there
    // are later frames.
    for (std::size_t f = 0; f <= animation.later_frames.size(); ++f) {
        const Image& frame = f == 0 ? first : animation.later_frames[f - 1];
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            return Failure{
                "cannot write WebP: libwebp has another version than the one built against"};
        }
        std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
        // Imported as ARGB even for a lossy file, because the animation encoder compares frames in
        // that form to find what changed.
        if (Status imported = Import(frame, true, picture); !imported) {
            return imported;
        }
        if (!WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config)) {
            return Failure{std::string("cannot write WebP: ") +
                           EncodingErrorText(picture.error_code)};
        }
        // A missing or negative delay counts as 0, so the timestamps never go backwards.
        timestamp += f < animation.delays_ms.size() ? std::max(animation.delays_ms[f], 0) : 0;
    }
    WebPData bitstream{nullptr, 0};
    // The null frame ends the sequence, and its timestamp is what gives the last frame its
    // duration.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &bitstream)) {
        return Failure{"cannot write WebP: the animation could not be assembled"};
    }
    return WriteWithChunks(bitstream, metadata, out);
}

}  // namespace filterhost
