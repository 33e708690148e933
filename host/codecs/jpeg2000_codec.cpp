/*
 * Reads and writes JPEG 2000 through OpenJPEG, as JP2 files made of boxes or as bare codestreams,
 * with the whole file in memory. Decoding feeds the caller's bytes through MemoryReader's
 * callbacks, checks the header against the limits before any pixels are decoded, then scales the
 * components into an Image of 8 or 16 bits. Encoding fills a MemoryWriter first, so that an ICC
 * profile can be put into the finished file before anything reaches the output. Each direction
 * gives its codec a Messages, from which failures take their reason.
 */
#include "codecs/jpeg2000_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/byte_order.h"

namespace filterhost {

namespace {

// OpenJPEG's objects each have their own destroy function. These deleters let unique_ptr call it,
// so that every early return below frees what was made so far.
struct CodecDestroy {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDestroy {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDestroy {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDestroy>;
using Stream = std::unique_ptr<opj_stream_t, StreamDestroy>;
using OpjImage = std::unique_ptr<opj_image_t, ImageDestroy>;

// OpenJPEG reports through callbacks; the first error is kept for the reason, and nothing is
// printed.
struct Messages {
    std::string first_error;
};

void KeepError(const char* message, void* user) {
    auto* messages = static_cast<Messages*>(user);
    // Later errors are mostly consequences of the first, so they are dropped. The text is made to
    // fit on one line: "a\nb\n" is kept as "a b". A message of nothing but newlines and spaces
    // leaves the string empty, and the next one is taken.
    if (messages->first_error.empty() && message != nullptr) {
        messages->first_error = message;
        while (!messages->first_error.empty() &&
               (messages->first_error.back() == '\n' || messages->first_error.back() == ' ')) {
            messages->first_error.pop_back();
        }
        std::replace(messages->first_error.begin(), messages->first_error.end(), '\n', ' ');
    }
}
void Ignore(const char*, void*) {}

// The codec keeps a pointer to `messages`, which must therefore stay in place for as long as the
// codec is working.
void Quiet(opj_codec_t* codec, Messages& messages) {
    opj_set_error_handler(codec, KeepError, &messages);
    opj_set_warning_handler(codec, Ignore, nullptr);
    opj_set_info_handler(codec, Ignore, nullptr);
}

// The whole file in memory, read through OpenJPEG's stream callbacks.
struct MemoryReader {
    const std::uint8_t* bytes;
    std::size_t size;
    // Never past `size`: each callback tests before it moves, which keeps `size - at` from
    // wrapping around.
    std::size_t at = 0;
};

OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* in = static_cast<MemoryReader*>(user);
    const std::size_t n = std::min<std::size_t>(count, in->size - in->at);
    // OpenJPEG takes -1, not 0, as the end of the stream. With 10 bytes left, a request for 65536
    // gets those 10, and the next request gets -1.
    if (n == 0) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(buffer, in->bytes + in->at, n);
    in->at += n;
    return n;
}
OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user) {
    auto* in = static_cast<MemoryReader*>(user);
    // A skip past the end is refused whole and leaves the position where it was.
    if (count < 0 || static_cast<std::uint64_t>(count) > in->size - in->at) {
        return -1;
    }
    in->at += static_cast<std::size_t>(count);
    return count;
}
OPJ_BOOL SeekBytes(OPJ_OFF_T to, void* user) {
    auto* in = static_cast<MemoryReader*>(user);
    // Seeking to the very end is allowed; the next read then reports the end of the stream.
    if (to < 0 || static_cast<std::uint64_t>(to) > in->size) {
        return OPJ_FALSE;
    }
    in->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// The file being written, grown as OpenJPEG writes and seeks back to fill in lengths.
struct MemoryWriter {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;
};

OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* out = static_cast<MemoryWriter*>(user);
    try {
        // Only bytes past the present end make the file grow. After a seek back, a write replaces
        // what is there: 4 bytes at 20 in a file of 100 leave it at 100.
        if (out->at + count > out->bytes.size()) {
            out->bytes.resize(out->at + count);
        }
    } catch (const std::bad_alloc&) {
        // An exception must not pass through OpenJPEG's C code, so the lack of memory is noted
        // here and the encoder reads the flag once the library has returned.
        out->failed = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(out->bytes.data() + out->at, buffer, count);
    out->at += count;
    return count;
}
OPJ_OFF_T SkipForward(OPJ_OFF_T count, void* user) {
    auto* out = static_cast<MemoryWriter*>(user);
    if (count < 0) {
        return -1;
    }
    // Moves the position only. If it now lies past the end, the next write's resize fills the gap
    // with zeros.
    out->at += static_cast<std::size_t>(count);
    return count;
}
OPJ_BOOL SeekTo(OPJ_OFF_T to, void* user) {
    auto* out = static_cast<MemoryWriter*>(user);
    if (to < 0) {
        return OPJ_FALSE;
    }
    out->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

Failure ReadFailure(const std::string& why) { return Failure{"cannot read JPEG 2000: " + why}; }

Failure ReadFailure(const Messages& messages, const char* fallback) {
    return ReadFailure(messages.first_error.empty() ? fallback : messages.first_error);
}

// A component's sample scaled to `bits` (8 or 16), rounded; a signed one moved up by half its
// range first.
std::uint32_t Scaled(OPJ_INT32 value, const opj_image_comp_t& component, int bits) {
    // Needs a depth of 1 to 16, which DecodeJpeg2000 checks first: a depth of 0 would make `max` 0
    // and the division below fail. 64 bits leave room for the product of two 16-bit values.
    const std::int64_t max = (std::int64_t{1} << component.prec) - 1;
    std::int64_t v = value;
    if (component.sgnd) {
        // A signed 8-bit sample runs from -128 to 127; adding 128 makes that 0 to 255.
        v += std::int64_t{1} << (component.prec - 1);
    }
    v = std::clamp<std::int64_t>(v, 0, max);
    if (static_cast<int>(component.prec) == bits) {
        return static_cast<std::uint32_t>(v);
    }
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    // Adding half the divisor rounds to the nearest value. For 12 bits to 16, `max` is 4095 and
    // `top` 65535, so 2048 becomes 32776 and 4095 becomes 65535. A 1-bit sample becomes 0 or 255
    // at 8 bits.
    return static_cast<std::uint32_t>((v * top + max / 2) / max);
}

// Replaces the colour box OpenJPEG wrote (an enumerated colour space) in the JP2 header box by
// one holding `profile`. OpenJPEG 2.5.0's own writer asserts when given a profile, so it is
// never given one.
bool WithIccProfile(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& profile) {
    // The colour box: length, "colr", method 2 (a restricted ICC profile), precedence,
    // approximation, then the profile.
    std::vector<std::uint8_t> colr(11 + profile.size());
    // Box lengths are stored in 32 bits. The precedence and approximation bytes, colr[9] and
    // colr[10], stay at the zeros the vector was made with.
    if (colr.size() > UINT32_MAX / 2) {
        return false;
    }
    StoreBig32(colr.data(), static_cast<std::uint32_t>(colr.size()));
    std::memcpy(colr.data() + 4, "colr", 4);
    colr[8] = 2;
    std::copy(profile.begin(), profile.end(), colr.begin() + 11);
    // Walks the top-level boxes, each starting with a 32-bit length that counts its own 8-byte
    // header, then a type of four characters.
    for (std::size_t at = 0; at + 8 <= file.size();) {
        const std::uint32_t length = LoadBig32(file.data() + at);
        // The standard's special lengths, 0 for a box that runs to the end and 1 for a 64-bit
        // length, end the search too. The header box comes before the codestream in a JP2 file, so
        // it is met before a codestream box of such a length. Comparing with what is left, rather
        // than adding to `at`, cannot overflow.
        if (length < 8 || length > file.size() - at) {
            return false;
        }
        if (std::memcmp(file.data() + at + 4, "jp2h", 4) == 0) {
            // The header box is itself made of boxes, walked the same way but kept within its own
            // end.
            for (std::size_t inner = at + 8; inner + 8 <= at + length;) {
                const std::uint32_t inner_length = LoadBig32(file.data() + inner);
                if (inner_length < 8 || inner_length > at + length - inner) {
                    return false;
                }
                if (std::memcmp(file.data() + inner + 4, "colr", 4) == 0) {
                    // The enclosing box must state its new length, or a reader would lose its
                    // place after it. A header box of 45 bytes whose 15-byte colour box gives way
                    // to one of 511 becomes 45 - 15 + 511 = 541 bytes.
                    const std::size_t grown = length - inner_length + colr.size();
                    if (grown > UINT32_MAX) {
                        return false;
                    }
                    file.erase(file.begin() + static_cast<std::ptrdiff_t>(inner),
                               file.begin() + static_cast<std::ptrdiff_t>(inner + inner_length));
                    file.insert(file.begin() + static_cast<std::ptrdiff_t>(inner), colr.begin(),
                                colr.end());
                    // The header box starts before the change, so `at` still holds, but
                    // file.data() must be asked for again because the insertion may have moved the
                    // vector's storage.
                    StoreBig32(file.data() + at, static_cast<std::uint32_t>(grown));
                    return true;
                }
                inner += inner_length;
            }
            return false;
        }
        at += length;
    }
    return false;
}

}  // namespace

float Jpeg2000PsnrOfQuality(int quality) {
    // The quality is mapped evenly onto a target signal-to-noise ratio in decibels: 1 gives 25.25,
    // 80 gives 45 and 100 gives 50. Values outside 1 to 100 count as the nearer end.
    return 25.0f + 0.25f * static_cast<float>(std::clamp(quality, 1, 100));
}

Expected<DecodedPicture> DecodeJpeg2000(const std::uint8_t* bytes, std::size_t size,
                                        const ImageLimits& limits) {
    // A JP2 file opens with a 12-byte signature box whose type stands at byte 4. Other content is
    // taken as a bare codestream, and OpenJPEG refuses it if it is not one. The size is tested
    // first so that the comparison stays inside the buffer.
    const bool jp2 = size >= 12 && std::memcmp(bytes + 4, "jP  ", 4) == 0;
    Codec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (codec == nullptr) {
        return ReadFailure("not enough memory");
    }
    Messages messages;
    Quiet(codec.get(), messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) {
        return ReadFailure(messages, "OpenJPEG could not be set up");
    }
    // Declared before the stream, which points to it, so that it is destroyed after it. It lives
    // on the stack, hence the null in place of a function to free it.
    MemoryReader reader{bytes, size};
    Stream stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (stream == nullptr) {
        return ReadFailure("not enough memory");
    }
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    // OpenJPEG cannot ask the callbacks for the length, and needs it to tell how many bytes are
    // left.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), ReadBytes);
    opj_stream_set_skip_function(stream.get(), SkipBytes);
    opj_stream_set_seek_function(stream.get(), SeekBytes);

    opj_image_t* header_raw = nullptr;
    const bool read_header = opj_read_header(stream.get(), codec.get(), &header_raw);
    // Owned before the result is looked at, so that an image left behind by a failed read is freed
    // too.
    OpjImage image(header_raw);
    if (!read_header || image == nullptr) {
        return ReadFailure(messages, "the header is damaged");
    }
    // The picture is the area between two corners and need not start at 0: x0 = 10 and x1 = 110
    // make it 100 wide. Subtracting in 64 bits gives a negative number for swapped corners instead
    // of a huge unsigned one.
    const std::int64_t width = std::int64_t{image->x1} - image->x0;
    const std::int64_t height = std::int64_t{image->y1} - image->y0;
    if (Status checked = CheckImageSize(width, height, limits); !checked) {
        return checked.failure();
    }
    const OPJ_UINT32 count = image->numcomps;
    if (count == 0 || count > 4) {
        return ReadFailure("pictures of " + std::to_string(count) +
                           " components are not supported (grey or RGB, with alpha, are)");
    }
    if (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC ||
        image->color_space == OPJ_CLRSPC_CMYK) {
        return ReadFailure("YCC and CMYK pictures are not supported (grey and RGB are)");
    }
    opj_codec_set_threads(codec.get(), 0);
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get())) {
        return ReadFailure(messages, "the picture data is damaged");
    }
    // The count alone tells what the components are: 1 is grey, 2 grey and alpha, 3 RGB, 4 RGB and
    // alpha.
    const bool grey = count <= 2;
    const bool alpha = count == 2 || count == 4;
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        const opj_image_comp_t& component = image->comps[c];
        // JPEG 2000 lets each component have its own size and depth. The copy below indexes them
        // all by the picture's width, so a smaller one would be read past its end.
        if (component.data == nullptr || component.w != static_cast<OPJ_UINT32>(width) ||
            component.h != static_cast<OPJ_UINT32>(height) || component.prec < 1 ||
            component.prec > 16) {
            return ReadFailure(
                "components of other sizes or depths than the picture's are not supported");
        }
    }

    const opj_image_comp_t* comps = image->comps;
    // The deepest component sets the depth of the whole picture, and Scaled brings the others up
    // to it: depths of 8, 8, 8 and 1 give 8 bits, while a single one of 12 gives 16.
    const OPJ_UINT32 deepest =
        std::max_element(comps, comps + count, [](const auto& a, const auto& b) {
            return a.prec < b.prec;
        })->prec;
    const int bits = deepest > 8 ? 16 : 8;
    Expected<Image> created = Image::Create(static_cast<std::int32_t>(width),
                                            static_cast<std::int32_t>(height), alpha, limits, bits);
    if (!created) {
        return created.failure();
    }
    DecodedPicture picture{std::move(*created), {}, {}};
    Image& out = picture.image;
    out.set_grey(grey);
    const bool wide = bits == 16;
    for (std::int32_t y = 0; y < out.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // A 16-bit Image keeps the high and low bytes of its samples in separate rows, so the low
        // rows are asked for only when they exist.
        std::uint8_t* to = out.Row(y);
        std::uint8_t* to_low = wide ? out.LowRow(y) : nullptr;
        std::uint8_t* a = alpha ? out.AlphaRow(y) : nullptr;
        std::uint8_t* a_low = alpha && wide ? out.LowAlphaRow(y) : nullptr;
        // Sample `c` into the high byte at `high` and, for 16 bits, the low one at `low`.
        const auto put = [&](std::size_t i, OPJ_UINT32 c, std::uint8_t* high, std::uint8_t* low) {
            const std::uint32_t value = Scaled(comps[c].data[i], comps[c], bits);
            *high = static_cast<std::uint8_t>(wide ? value >> 8 : value);
            if (wide) {
                *low = static_cast<std::uint8_t>(value & 0xFF);
            }
        };
        for (std::int32_t x = 0; x < out.width(); ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const std::size_t at = 3 * static_cast<std::size_t>(x);
            for (OPJ_UINT32 c = 0; c < 3; ++c) {
                // Image rows hold three samples a pixel even for grey, so component 0 is written
                // to all three.
                put(i, grey ? 0 : c, to + at + c, wide ? to_low + at + c : nullptr);
            }
            if (a != nullptr) {
                // Alpha is the last component: 1 after grey, 3 after RGB.
                put(i, count - 1, a + x, wide ? a_low + x : nullptr);
            }
        }
    }
    if (image->icc_profile_buf != nullptr && image->icc_profile_len > 0) {
        // Copied, since the buffer belongs to `image` and goes with it.
        picture.metadata.icc_profile.assign(image->icc_profile_buf,
                                            image->icc_profile_buf + image->icc_profile_len);
    }
    return picture;
}

namespace {

// Copies the picture into OpenJPEG's planes, encodes it in memory, adds the profile to a JP2 file
// and writes the result out in one go. Of the metadata, only the ICC profile is used.
Status EncodeJpeg2000(const Image& image, const Metadata& metadata, bool jp2,
                      const EncodeOptions& options, std::FILE* out) {
    const auto failure = [](const std::string& why) {
        return Failure{"cannot write JPEG 2000: " + why};
    };
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    const OPJ_UINT32 count = (grey ? 1u : 3u) + (alpha ? 1u : 0u);
    const auto width = static_cast<OPJ_UINT32>(image.width());
    const auto height = static_cast<OPJ_UINT32>(image.height());
    opj_image_cmptparm_t components[4];
    std::memset(components, 0, sizeof components);
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        components[c].dx = components[c].dy = 1;
        components[c].w = width;
        components[c].h = height;
        components[c].prec = static_cast<OPJ_UINT32>(image.bits_per_sample());
        components[c].sgnd = 0;
    }
    OpjImage picture(opj_image_create(count, components, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (picture == nullptr) {
        return failure("not enough memory");
    }
    // The components' sizes are not enough: the encoder takes the area to code from these corners.
    picture->x0 = picture->y0 = 0;
    picture->x1 = width;
    picture->y1 = height;
    if (alpha) {
        picture->comps[count - 1].alpha = 1;
    }
    const bool wide = image.bits_per_sample() == 16;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        const std::uint8_t* from = image.Row(y);
        const std::uint8_t* from_low = wide ? image.LowRow(y) : nullptr;
        const std::uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        const std::uint8_t* a_low = alpha && wide ? image.LowAlphaRow(y) : nullptr;
        for (OPJ_UINT32 x = 0; x < width; ++x) {
            for (OPJ_UINT32 c = 0; c < (grey ? 1u : 3u); ++c) {
                const std::size_t at = 3 * static_cast<std::size_t>(x) + c;
                // Joins the two bytes of a 16-bit sample: 0x12 and 0x34 make 0x1234. Grey takes
                // the first of the pixel's three samples only.
                picture->comps[c].data[row + x] = wide ? (from[at] << 8 | from_low[at]) : from[at];
            }
            if (a != nullptr) {
                picture->comps[count - 1].data[row + x] = wide ? (a[x] << 8 | a_low[x]) : a[x];
            }
        }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 0;
    // Lossless needs the reversible wavelet as well as a rate of 0, which cuts nothing away.
    // Otherwise the irreversible wavelet is used and the single layer is cut to the
    // signal-to-noise ratio that the quality stands for.
    if (options.lossless) {
        parameters.irreversible = 0;
        parameters.tcp_rates[0] = 0;
        parameters.cp_disto_alloc = 1;
    } else {
        parameters.irreversible = 1;
        parameters.cp_fixed_quality = 1;
        parameters.tcp_distoratio[0] = Jpeg2000PsnrOfQuality(options.quality);
    }
    // The colour transform mixes the first three components, which a grey picture, with or without
    // alpha, does not have. Alpha, as the fourth, is left out of it.
    parameters.tcp_mct = grey ? 0 : 1;
    // Every resolution level halves the smaller side; each must keep at least a pixel.
    int levels = 1;
    // The count includes the full size and stops at 6. A smaller side of 5 halves to 2, then 1,
    // which makes 3 levels; a side of 1 allows just the one.
    for (OPJ_UINT32 side = std::min(width, height); side > 1 && levels < 6; side >>= 1) {
        ++levels;
    }
    parameters.numresolution = levels;

    Codec codec(opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (codec == nullptr) {
        return failure("not enough memory");
    }
    Messages messages;
    Quiet(codec.get(), messages);
    if (!opj_setup_encoder(codec.get(), &parameters, picture.get())) {
        return failure(messages.first_error.empty() ? "OpenJPEG refused the settings"
                                                    : messages.first_error);
    }
    // Declared before the stream for the same reason as the decoder's reader.
    MemoryWriter writer;
    Stream stream(opj_stream_create(64 * 1024, OPJ_FALSE));
    if (stream == nullptr) {
        return failure("not enough memory");
    }
    opj_stream_set_user_data(stream.get(), &writer, nullptr);
    opj_stream_set_write_function(stream.get(), WriteBytes);
    opj_stream_set_skip_function(stream.get(), SkipForward);
    opj_stream_set_seek_function(stream.get(), SeekTo);
    const bool encoded = opj_start_compress(codec.get(), picture.get(), stream.get()) &&
                         opj_encode(codec.get(), stream.get()) &&
                         opj_end_compress(codec.get(), stream.get());
    stream.reset();  // flushes what is buffered
    if (!encoded || writer.failed) {
        // Lack of memory is named first: OpenJPEG sees only a write that failed, and its own
        // message would hide the cause.
        return failure(writer.failed                  ? "not enough memory"
                       : messages.first_error.empty() ? "OpenJPEG failed"
                                                      : messages.first_error);
    }
    if (jp2 && !metadata.icc_profile.empty() &&
        !WithIccProfile(writer.bytes, metadata.icc_profile)) {
        return failure("the file OpenJPEG wrote has no colour box to hold the profile");
    }
    // Cleared so that a value left by an earlier call is not reported as the reason. Bytes the C
    // library still buffers can fail later, when the caller flushes or closes `out`.
    errno = 0;
    if (std::fwrite(writer.bytes.data(), 1, writer.bytes.size(), out) != writer.bytes.size()) {
        // The system's reason, such as a full disk, where it gives one.
        return failure(errno != 0 ? std::strerror(errno) : "the output could not be written");
    }
    return {};
}

}  // namespace

Status EncodeJp2(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out) {
    return EncodeJpeg2000(image, metadata, true, options, out);
}

// A bare codestream has no boxes, so a profile in `metadata` is left out without a failure.
Status EncodeJ2k(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out) {
    return EncodeJpeg2000(image, metadata, false, options, out);
}

}  // namespace filterhost
