#include "codecs/jxl_codec.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "metadata/bmff_exif.h"

namespace filterhost {

namespace {

// An EXIF or XMP box larger than this is dropped with a note: a compressed box could otherwise
// unpack to any size.
constexpr std::size_t kMaxMetadataBox = std::size_t{16} << 20;

Failure ReadFailure(const std::string& why) { return Failure{"cannot read JPEG XL: " + why}; }
Failure WriteFailure(const std::string& why) { return Failure{"cannot write JPEG XL: " + why}; }

// The sides as shown: orientations 5 to 8 store the picture on its side.
PictureSize ShownSize(const JxlBasicInfo& info) {
    const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    return {turned ? info.ysize : info.xsize, turned ? info.xsize : info.ysize};
}

bool IsSrgb(const JxlColorEncoding& colour) {
    // Grey has no primaries to compare, so for it only the white point and the transfer function
    // count. Display P3 shares both of those with sRGB and is told apart by its primaries, so its
    // profile is kept.
    const bool grey = colour.color_space == JXL_COLOR_SPACE_GRAY;
    return (grey || colour.color_space == JXL_COLOR_SPACE_RGB) &&
           colour.white_point == JXL_WHITE_POINT_D65 &&
           (grey || colour.primaries == JXL_PRIMARIES_SRGB) &&
           colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels as decoded: nothing for sRGB, which every format assumes; the
// file's own ICC profile when it has one; otherwise libjxl's ICC form of the colour space the
// file names, an equivalent statement for formats that hold only ICC profiles.
std::vector<std::uint8_t> DataProfile(const JxlDecoder* decoder) {
    JxlColorEncoding encoded;
    // The structured form is asked for first because it can be compared field by field. If libjxl
    // cannot give it, as with an arbitrary ICC profile, the && stops before `encoded` is read and
    // the ICC route below is taken.
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoded) == JXL_DEC_SUCCESS &&
        IsSrgb(encoded)) {
        return {};
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0) {
        return {};
    }
    std::vector<std::uint8_t> profile(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       profile.data(), size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// Collects one box's contents, growing the buffer as libjxl asks for more room.
class BoxReader {
  public:
    enum class Kind { kNone, kExif, kXmp };

    // libjxl keeps the raw pointer and writes into bytes_ during later JxlDecoderProcessInput
    // calls, so the vector must not be resized until the buffer is released. A box that was still
    // being read has to go through Finish first.
    void Start(JxlDecoder* decoder, Kind kind) {
        kind_ = kind;
        bytes_.assign(4096, 0);
        JxlDecoderSetBoxBuffer(decoder, bytes_.data(), bytes_.size());
    }
    // False when the box would pass kMaxMetadataBox.
    bool Grow(JxlDecoder* decoder) {
        // Releasing returns how many bytes were left unwritten, and it must come before the
        // resize, which may move the storage. With 4096 bytes all used, the buffer becomes 8192
        // and libjxl goes on writing at offset 4096.
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder);
        const std::size_t used = bytes_.size() - unused;
        // Doubling from 4096 lands exactly on the 16 MiB limit, so a box that fits in it is still
        // read whole. One that needs more room at that size is given up, and clearing the kind
        // makes a later Finish ignore it.
        if (bytes_.size() >= kMaxMetadataBox) {
            kind_ = Kind::kNone;
            return false;
        }
        bytes_.resize(std::min(bytes_.size() * 2, kMaxMetadataBox));
        JxlDecoderSetBoxBuffer(decoder, bytes_.data() + used, bytes_.size() - used);
        return true;
    }
    void Finish(JxlDecoder* decoder, DecodedPicture& picture) {
        if (kind_ == Kind::kNone) {
            return;
        }
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder);
        // The buffer is usually larger than the box; the unwritten tail is cut off so that no
        // padding zeros end up in the metadata.
        bytes_.resize(bytes_.size() - unused);
        // The first usable box of each kind wins: once the field is filled, later boxes of that
        // kind are ignored without a note. An EXIF box that could not be parsed leaves the field
        // empty, so a later one may still fill it.
        if (kind_ == Kind::kExif && picture.metadata.exif.empty()) {
            if (auto tiff = ExifFromBmffItem(bytes_.data(), bytes_.size())) {
                picture.metadata.exif = std::move(*tiff);
            } else {
                picture.notes.push_back(
                    "JPEG XL EXIF box has no TIFF header where it says; dropped it");
            }
        } else if (kind_ == Kind::kXmp && picture.metadata.xmp.empty()) {
            picture.metadata.xmp.assign(bytes_.begin(), bytes_.end());
        }
        kind_ = Kind::kNone;
    }
    bool active() const { return kind_ != Kind::kNone; }

  private:
    Kind kind_ = Kind::kNone;
    std::vector<std::uint8_t> bytes_;
};

// Interleaved samples of `channels` (grey, grey+alpha, RGB or RGBA), 8 or 16 bits each, into
// the picture, a 16-bit one for 16.
void CopyPixels(const std::vector<std::uint8_t>& from, const JxlPixelFormat& format, Image& image) {
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::uint32_t channels = format.num_channels;
    const bool wide = format.data_type == JXL_TYPE_UINT16;
    const std::size_t sample_bytes = wide ? 2 : 1;
    // One or two channels mean grey or grey with alpha; three or four mean RGB or RGBA.
    const bool grey = channels <= 2;
    // Sample c of the pixel at `in`, as its high and low bytes.
    const auto sample = [&](const std::uint8_t* in, std::uint32_t c, std::uint8_t& high,
                            std::uint8_t& low) {
        // With 8 bits `low` is left untouched, which is why callers can pass the dummy `unused`
        // for it.
        if (!wide) {
            high = in[c];
            return;
        }
        // The samples were requested in native byte order, so the copied value is already the
        // right number, and shifts split it the same way on every machine: 0x1234 gives high 0x12
        // and low 0x34. memcpy avoids assuming that the byte buffer is aligned for 16-bit reads.
        std::uint16_t value;
        std::memcpy(&value, in + 2 * c, 2);
        high = static_cast<std::uint8_t>(value >> 8);
        low = static_cast<std::uint8_t>(value & 0xFF);
    };
    for (std::int32_t y = 0; y < image.height(); ++y) {
        // Rows follow each other without padding, because the pixel format asks for alignment 0.
        // `from` must therefore hold at least width * height * channels * sample_bytes bytes,
        // which DecodeJxl verifies before libjxl fills it.
        const std::uint8_t* in =
            from.data() + width * channels * sample_bytes * static_cast<std::size_t>(y);
        std::uint8_t* to = image.Row(y);
        std::uint8_t* to_low = wide ? image.LowRow(y) : nullptr;
        std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
        std::uint8_t* low_alpha = image.has_alpha() && wide ? image.LowAlphaRow(y) : nullptr;
        std::uint8_t unused = 0;
        for (std::size_t x = 0; x < width; ++x, in += channels * sample_bytes) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Image rows have three colour bytes per pixel even for grey, so the one grey
                // sample is repeated. Reading channel c instead would take alpha for green in a
                // grey+alpha picture.
                sample(in, grey ? 0 : c, to[3 * x + c], wide ? to_low[3 * x + c] : unused);
            }
            if (alpha != nullptr) {
                // Alpha is the last channel: index 1 for grey+alpha, 3 for RGBA.
                sample(in, channels - 1, alpha[x], wide ? low_alpha[x] : unused);
            }
        }
    }
}

// Asks for the events DecodeJxl handles and hands libjxl the whole file.
bool SetUpDecoder(JxlDecoder* dec, void* runner, const std::uint8_t* bytes, std::size_t size) {
    // No JPEG reconstruction event is asked for, so a recompressed JPEG decodes to pixels.
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                           JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, bytes, size) != JXL_DEC_SUCCESS) {
        return false;
    }
    JxlDecoderCloseInput(dec);
    return true;
}

// What the decoder's events have given so far.
struct JxlDecoding {
    std::optional<DecodedPicture> picture;  // once the header is read
    std::vector<std::uint8_t> profile;
    // Every frame shown, composed by libjxl on the canvas: the first is the picture.
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<int> delays_ms;
    bool frames_fit = true;
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    BoxReader box;
    bool have_pixels = false;
};

// The picture the header describes, checked against `limits`, and the format its samples are
// asked for in.
Status StartPicture(JxlDecoder* dec, const ImageLimits& limits, JxlDecoding& decoding) {
    JxlBasicInfo& info = decoding.info;
    if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
        return ReadFailure("the header is damaged");
    }
    const PictureSize shown = ShownSize(info);
    const auto width = static_cast<std::int64_t>(shown.width);
    const auto height = static_cast<std::int64_t>(shown.height);
    if (Status checked = CheckImageSize(width, height, limits); !checked) {
        return checked;
    }
    const bool alpha = info.alpha_bits > 0;
    decoding.format.num_channels = (info.num_color_channels == 1 ? 1 : 3) + (alpha ? 1 : 0);
    // Deeper samples come as 16 bits, scaled to the whole range by libjxl.
    const bool wide = info.bits_per_sample > 8;
    if (wide) {
        decoding.format.data_type = JXL_TYPE_UINT16;
    }
    Expected<Image> created =
        Image::Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), alpha,
                      limits, wide ? 16 : 8);
    if (!created) {
        return created.failure();
    }
    created->set_grey(info.num_color_channels == 1);
    decoding.picture.emplace(DecodedPicture{std::move(*created), {}, {}});
    return {};
}

// How long the frame libjxl has come to is shown; 0 outside an animation.
int FrameDelayMs(JxlDecoder* dec, const JxlBasicInfo& info) {
    JxlFrameHeader header;
    if (info.have_animation && info.animation.tps_numerator > 0 &&
        JxlDecoderGetFrameHeader(dec, &header) == JXL_DEC_SUCCESS) {
        return static_cast<int>(std::min<std::uint64_t>(std::uint64_t{header.duration} * 1000 *
                                                            info.animation.tps_denominator /
                                                            info.animation.tps_numerator,
                                                        INT32_MAX));
    }
    return 0;
}

// A new frame is kept, with its delay, or skipped once the frames would pass the pixel limit.
void StartFrame(JxlDecoder* dec, const ImageLimits& limits, JxlDecoding& decoding) {
    // Every frame is a whole picture in memory: past the limit, the rest is left.
    const std::uint64_t frame_pixels =
        decoding.picture ? static_cast<std::uint64_t>(decoding.picture->image.width()) *
                               static_cast<std::uint64_t>(decoding.picture->image.height())
                         : 0;
    if (!decoding.frames.empty() &&
        (!decoding.frames_fit || frame_pixels * (decoding.frames.size() + 1) > limits.max_pixels)) {
        decoding.frames_fit = false;
        JxlDecoderSkipCurrentFrame(dec);
        return;
    }
    decoding.delays_ms.push_back(FrameDelayMs(dec, decoding.info));
    decoding.frames.emplace_back();
}

// Room for the frame's pixels, of the size the header promised.
Status SetFrameBuffer(JxlDecoder* dec, JxlDecoding& decoding) {
    std::size_t needed = 0;
    if (!decoding.picture || decoding.frames.empty() ||
        JxlDecoderImageOutBufferSize(dec, &decoding.format, &needed) != JXL_DEC_SUCCESS) {
        return ReadFailure("the picture's layout is not one filterhost reads");
    }
    const Image& image = decoding.picture->image;
    const std::size_t expected =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
        decoding.format.num_channels * (decoding.format.data_type == JXL_TYPE_UINT16 ? 2 : 1);
    if (needed != expected) {
        return ReadFailure("the decoded picture does not match its header");
    }
    std::vector<std::uint8_t>& pixels = decoding.frames.back();
    try {
        pixels.resize(needed);
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    if (JxlDecoderSetImageOutBuffer(dec, &decoding.format, pixels.data(), pixels.size()) !=
        JXL_DEC_SUCCESS) {
        return ReadFailure("the picture's layout is not one filterhost reads");
    }
    return {};
}

// Finishes the metadata box being read, if any, and starts reading the next one if it is an
// EXIF or XMP box.
void StartBox(JxlDecoder* dec, JxlDecoding& decoding) {
    if (!decoding.picture) {
        return;
    }
    if (decoding.box.active()) {
        decoding.box.Finish(dec, *decoding.picture);
    }
    JxlBoxType type;
    if (JxlDecoderGetBoxType(dec, type, JXL_TRUE) == JXL_DEC_SUCCESS) {
        if (std::memcmp(type, "Exif", 4) == 0) {
            decoding.box.Start(dec, BoxReader::Kind::kExif);
        } else if (std::memcmp(type, "xml ", 4) == 0) {
            decoding.box.Start(dec, BoxReader::Kind::kXmp);
        }
    }
}

// Runs the decoder through the file's events, to its end or to where what follows a whole
// first frame is cut short.
Status RunDecoder(JxlDecoder* dec, const ImageLimits& limits, JxlDecoding& decoding) {
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_ERROR) {
            return ReadFailure(decoding.have_pixels ? "the data after the first frame is damaged"
                                                    : "the file is damaged or cut short");
        }
        if (status == JXL_DEC_NEED_MORE_INPUT) {
            if (decoding.have_pixels) {
                return {};  // a later frame or box cut short; the picture is whole
            }
            return ReadFailure("the file ends early");
        }
        if (status == JXL_DEC_SUCCESS) {
            return {};
        }
        if (status == JXL_DEC_BASIC_INFO) {
            if (Status started = StartPicture(dec, limits, decoding); !started) {
                return started;
            }
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            decoding.profile = DataProfile(dec);
        } else if (status == JXL_DEC_FRAME) {
            StartFrame(dec, limits, decoding);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (Status set = SetFrameBuffer(dec, decoding); !set) {
                return set;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            decoding.have_pixels = true;
        } else if (status == JXL_DEC_BOX) {
            StartBox(dec, decoding);
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (decoding.picture && !decoding.box.Grow(dec)) {
                decoding.picture->notes.push_back("a JPEG XL metadata box is larger than " +
                                                  std::to_string(kMaxMetadataBox >> 20) +
                                                  " MiB; dropped it");
            }
        }
    }
}

// The frames after the first as the picture's animation, with their delays and loop count.
Status AddAnimation(JxlDecoding& decoding, const ImageLimits& limits) {
    DecodedPicture& picture = *decoding.picture;
    Animation animation;
    for (std::size_t f = 1; f < decoding.frames.size(); ++f) {
        Expected<Image> frame =
            Image::Create(picture.image.width(), picture.image.height(), picture.image.has_alpha(),
                          limits, picture.image.bits_per_sample());
        if (!frame) {
            return frame.failure();
        }
        frame->set_grey(picture.image.is_grey());
        CopyPixels(decoding.frames[f], decoding.format, *frame);
        animation.later_frames.push_back(std::move(*frame));
    }
    decoding.delays_ms.resize(decoding.frames.size());
    animation.delays_ms = std::move(decoding.delays_ms);
    animation.loop_count = static_cast<int>(std::min<std::uint32_t>(
        decoding.info.animation.num_loops, static_cast<std::uint32_t>(INT32_MAX)));
    picture.animation = std::move(animation);
    return {};
}

// A step libjxl refused, with the error code it gives.
Failure LibjxlFailure(JxlEncoder* enc, const char* step) {
    return WriteFailure(std::string(step) + " (libjxl error " +
                        std::to_string(static_cast<int>(JxlEncoderGetError(enc))) + ")");
}

bool HasMetadataBoxes(const Metadata& metadata) {
    return !metadata.exif.empty() || !metadata.xmp.empty();
}

// The codestream's header: the picture's size, samples and orientation, and its colour space.
Status DescribePicture(JxlEncoder* enc, const Image& image, const Metadata& metadata,
                       bool lossless) {
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(image.width());
    info.ysize = static_cast<std::uint32_t>(image.height());
    const bool wide = image.bits_per_sample() == 16;
    info.bits_per_sample = wide ? 16 : 8;
    info.num_color_channels = grey ? 1 : 3;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless, or with a profile of their own, the samples stay in their colour space rather
    // than libjxl's XYB: a reader then gets them back in it, described by the same profile
    // bytes, where XYB would come back converted to sRGB.
    info.uses_original_profile = lossless || !metadata.icc_profile.empty() ? JXL_TRUE : JXL_FALSE;
    // Pixels kept as stored (--no-auto-orient) are shown turned by the codestream, which
    // readers follow before any EXIF.
    if (metadata.orientation >= 1 && metadata.orientation <= 8) {
        info.orientation = static_cast<JxlOrientation>(metadata.orientation);
    }
    if ((HasMetadataBoxes(metadata) && JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) ||
        JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) {
        return LibjxlFailure(enc, "the picture's size or layout was refused");
    }
    if (!metadata.icc_profile.empty()) {
        if (JxlEncoderSetICCProfile(enc, metadata.icc_profile.data(),
                                    metadata.icc_profile.size()) != JXL_ENC_SUCCESS) {
            return LibjxlFailure(enc, "libjxl refused the colour profile");
        }
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
        if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) {
            return LibjxlFailure(enc, "libjxl refused sRGB");
        }
    }
    return {};
}

Status SetQuality(JxlEncoder* enc, JxlEncoderFrameSettings* settings,
                  const EncodeOptions& options) {
    if (options.lossless) {
        if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) {
            return LibjxlFailure(enc, "lossless mode was refused");
        }
    } else if (JxlEncoderSetFrameDistance(settings, JxlDistanceOfQuality(options.quality)) !=
               JXL_ENC_SUCCESS) {
        return LibjxlFailure(enc, "the quality was refused");
    }
    return {};
}

// The boxes go before the frame, so that a reader finds them without decoding pixels.
Status AddMetadataBoxes(JxlEncoder* enc, const Metadata& metadata) {
    if (!metadata.exif.empty()) {
        const std::vector<std::uint8_t> item = BmffItemFromExif(metadata.exif);
        if (JxlEncoderAddBox(enc, "Exif", item.data(), item.size(), JXL_FALSE) != JXL_ENC_SUCCESS) {
            return LibjxlFailure(enc, "the EXIF box was refused");
        }
    }
    if (!metadata.xmp.empty() &&
        JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                         metadata.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS) {
        return LibjxlFailure(enc, "the XMP box was refused");
    }
    if (HasMetadataBoxes(metadata)) {
        JxlEncoderCloseBoxes(enc);
    }
    return {};
}

// The samples as libjxl takes them: grey or RGB, then any alpha, 8 or 16 bits each.
JxlPixelFormat SampleFormat(const Image& image) {
    const std::uint32_t channels = (image.is_grey() ? 1u : 3u) + (image.has_alpha() ? 1u : 0u);
    return {channels, image.bits_per_sample() == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
            JXL_NATIVE_ENDIAN, 0};
}

// The picture's samples interleaved in `format`.
Status InterleaveSamples(const Image& image, const JxlPixelFormat& format,
                         std::vector<std::uint8_t>& samples) {
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    const bool wide = format.data_type == JXL_TYPE_UINT16;
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t sample_bytes = wide ? 2 : 1;
    try {
        samples.resize(width * static_cast<std::size_t>(image.height()) * format.num_channels *
                       sample_bytes);
    } catch (const std::bad_alloc&) {
        return WriteFailure("not enough memory");
    }
    std::uint8_t* to = samples.data();
    // One sample from its high byte and, for 16 bits, its low one, in the machine's order.
    const auto put = [&to, wide](std::uint8_t high, std::uint8_t low) {
        if (!wide) {
            *to++ = high;
            return;
        }
        const std::uint16_t value = static_cast<std::uint16_t>(high << 8 | low);
        std::memcpy(to, &value, 2);
        to += 2;
    };
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = image.Row(y);
        const std::uint8_t* from_low = wide ? image.LowRow(y) : nullptr;
        const std::uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        const std::uint8_t* a_low = alpha && wide ? image.LowAlphaRow(y) : nullptr;
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < (grey ? 1u : 3u); ++c) {
                put(from[3 * x + c], wide ? from_low[3 * x + c] : 0);
            }
            if (a != nullptr) {
                put(a[x], wide ? a_low[x] : 0);
            }
        }
    }
    return {};
}

// The file, collected as libjxl produces it, written to `out`.
Status WriteOutput(JxlEncoder* enc, std::FILE* out) {
    std::vector<std::uint8_t> bytes(64 * 1024);
    std::uint8_t* next = bytes.data();
    std::size_t room = bytes.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &room);
        if (status == JXL_ENC_SUCCESS) {
            break;
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            return LibjxlFailure(enc, "encoding failed");
        }
        const std::size_t used = static_cast<std::size_t>(next - bytes.data());
        try {
            bytes.resize(bytes.size() * 2);
        } catch (const std::bad_alloc&) {
            return WriteFailure("not enough memory");
        }
        next = bytes.data() + used;
        room = bytes.size() - used;
    }
    const std::size_t used = static_cast<std::size_t>(next - bytes.data());
    errno = 0;
    if (std::fwrite(bytes.data(), 1, used, out) != used) {
        // The system's reason, such as a full disk, where it gives one.
        return WriteFailure(errno != 0 ? std::strerror(errno) : "the output could not be written");
    }
    return {};
}

}  // namespace

float JxlDistanceOfQuality(int quality) {
    const double q = std::clamp(quality, 1, 100);
    // The scale is linear from quality 100 (distance 0.1) down to 30 (6.4), then grows
    // exponentially: 20 gives 6.4 + 6.25 / 6.25 = 7.4 and 10 gives about 12.65. The lowest
    // qualities would pass 25, the largest distance libjxl accepts, so the result is capped there.
    // Input outside 1 to 100 is clamped first.
    const double distance =
        q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
    return static_cast<float>(std::min(distance, 25.0));
}

std::optional<PictureSize> PeekJxlSize(const std::uint8_t* bytes, std::size_t size) {
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (decoder == nullptr ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes, size) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    // Closing the input tells libjxl that no more bytes will follow. A header that is cut short
    // then ends in some status other than JXL_DEC_BASIC_INFO and yields nothing.
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info;
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    PictureSize sides = ShownSize(info);
    // Rounded up to the depth DecodeJxl would produce: a 10-bit file reports 16.
    sides.bits_per_sample = info.bits_per_sample > 8 ? 16 : 8;
    return sides;
}

Expected<DecodedPicture> DecodeJxl(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits) {
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (decoder == nullptr || runner == nullptr) {
        return ReadFailure("not enough memory");
    }
    JxlDecoder* dec = decoder.get();
    if (!SetUpDecoder(dec, runner.get(), bytes, size)) {
        return ReadFailure("libjxl could not be set up");
    }
    JxlDecoding decoding;
    if (Status ran = RunDecoder(dec, limits, decoding); !ran) {
        return ran.failure();
    }
    std::vector<std::vector<std::uint8_t>>& frames = decoding.frames;
    if (!decoding.picture || !decoding.have_pixels || frames.empty() || frames[0].empty()) {
        return ReadFailure("the file holds no picture");
    }
    DecodedPicture& picture = *decoding.picture;
    if (decoding.box.active()) {
        decoding.box.Finish(dec, picture);
    }
    // A frame cut short, after a whole one, is left.
    while (frames.size() > 1 && frames.back().empty()) {
        frames.pop_back();
    }
    CopyPixels(frames[0], decoding.format, picture.image);
    if (!decoding.frames_fit) {
        picture.notes.push_back(
            "JPEG XL animation's frames together pass --max-pixels; only "
            "the first " +
            std::to_string(frames.size()) + " were read");
    }
    if (frames.size() > 1) {
        if (Status added = AddAnimation(decoding, limits); !added) {
            return added.failure();
        }
    }
    picture.metadata.icc_profile = std::move(decoding.profile);
    picture.metadata.orientation_applied = true;
    return std::move(picture);
}

Status EncodeJxl(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out) {
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    const std::size_t threads =
        options.threads == 0 ? JxlThreadParallelRunnerDefaultNumWorkerThreads() : options.threads;
    JxlThreadParallelRunnerPtr runner = JxlThreadParallelRunnerMake(nullptr, threads);
    if (encoder == nullptr || runner == nullptr) {
        return WriteFailure("not enough memory");
    }
    JxlEncoder* enc = encoder.get();
    if (JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.get()) !=
        JXL_ENC_SUCCESS) {
        return LibjxlFailure(enc, "libjxl could not be set up");
    }
    if (Status described = DescribePicture(enc, image, metadata, options.lossless); !described) {
        return described;
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (settings == nullptr) {
        return WriteFailure("not enough memory");
    }
    if (Status set = SetQuality(enc, settings, options); !set) {
        return set;
    }
    if (Status added = AddMetadataBoxes(enc, metadata); !added) {
        return added;
    }
    const JxlPixelFormat format = SampleFormat(image);
    std::vector<std::uint8_t> samples;
    if (Status interleaved = InterleaveSamples(image, format, samples); !interleaved) {
        return interleaved;
    }
    if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
        JXL_ENC_SUCCESS) {
        return LibjxlFailure(enc, "the picture was refused");
    }
    JxlEncoderCloseInput(enc);
    return WriteOutput(enc, out);
}

}  // namespace filterhost
