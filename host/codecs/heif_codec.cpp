/*
 * Reads and writes HEIC and AVIF through libheif, whose objects are held in owning pointers so
 * that an early return releases them. Decoding opens a context over the caller's bytes, takes the
 * primary image's handle, checks sizes against the limits, and only then decodes, copies the
 * samples into an Image and collects metadata. Encoding builds an encoder and an input image, sets
 * the options, encodes, attaches EXIF and XMP to the resulting handle, and writes the finished
 * file last. Unreadable pixels or boxes fail the decode, while metadata that cannot be used is
 * mostly dropped with a note in the picture.
 */
#include "codecs/heif_codec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/heif_picture_sizes.h"
#include "metadata/bmff_exif.h"

namespace filterhost {

namespace {

// The deleters from here to NclxFree give each libheif type its own release call. std::unique_ptr
// runs them only for a non-null pointer, so a raw pointer that libheif left null can be wrapped
// before its error code is looked at.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderRelease {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct DecodingOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct EncodingOptionsFree {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using HeifImage = std::unique_ptr<heif_image, ImageRelease>;

Failure ReadFailure(const std::string& why) { return Failure{"cannot read HEIF: " + why}; }

// libheif's message, on one line: some of its messages end in a line break.
std::string Reason(const heif_error& error) {
    // A null or empty message is replaced, so the text after "cannot read HEIF: " is not left
    // blank by libheif.
    std::string text =
        error.message != nullptr && *error.message != '\0' ? error.message : "libheif failed";
    // Line breaks become spaces first, so the loop below has only spaces to trim: "bad box\n"
    // turns into "bad box " and then "bad box", while a break in the middle stays as one space.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// libheif reads the boxes only; the pixels are decoded later, once the size is checked.
Expected<Context> OpenContext(const std::uint8_t* bytes, std::size_t size,
                              const ImageLimits& limits) {
    // The context is read without a copy, so `bytes` must stay alive and unchanged for as long as
    // the returned context, or a handle taken from it, is in use.
    Context context(heif_context_alloc());
    if (context == nullptr) {
        return ReadFailure("not enough memory");
    }
    // libheif's own guard, per side, so that no tile or grid beyond the limit is even set up;
    // the pixel count is checked below from the primary image's size.
    const std::uint64_t side = std::min<std::uint64_t>(limits.max_pixels, INT_MAX);
    // A picture of at most N pixels cannot have a side longer than N, so the pixel limit serves as
    // a side limit too. The cap keeps the cast in range: a limit of UINT64_MAX becomes INT_MAX. It
    // has to be set before the read, which already sets up images.
    heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(side));
    const heif_error read =
        heif_context_read_from_memory_without_copy(context.get(), bytes, size, nullptr);
    if (read.code != heif_error_Ok) {
        return ReadFailure(Reason(read));
    }
    return context;
}

// The handle describes the image without decoding it, so its size, depth and alpha can be asked
// for before any pixels are made. The caller owns it.
Expected<Handle> PrimaryImage(heif_context* context) {
    heif_image_handle* handle = nullptr;
    const heif_error found = heif_context_get_primary_image_handle(context, &handle);
    if (found.code != heif_error_Ok || handle == nullptr) {
        return ReadFailure("the file has no primary image (" + Reason(found) + ")");
    }
    return Handle(handle);
}

// Fills in the profile, EXIF and XMP. Nothing here fails the decode, since the pixels are usable
// without them.
void ReadMetadata(const heif_image_handle* handle, DecodedPicture& picture) {
    Metadata& metadata = picture.metadata;
    const std::size_t profile_size = heif_image_handle_get_raw_color_profile_size(handle);
    if (profile_size > 0) {
        metadata.icc_profile.resize(profile_size);
        // The buffer was already sized, so on failure it would hold zeros posing as a profile.
        // Clearing it also lets the colour description below be looked at, as that is done only
        // when no profile is present.
        if (heif_image_handle_get_raw_color_profile(handle, metadata.icc_profile.data()).code !=
            heif_error_Ok) {
            metadata.icc_profile.clear();
        }
    }
    // Without a profile, a colour description other than sRGB (Display P3, BT.2020) is one the
    // host has no form for yet; the pixels are as decoded, and the user is told.
    heif_color_profile_nclx* nclx = nullptr;
    if (metadata.icc_profile.empty() &&
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
        nclx != nullptr) {
        // 2 is the code for an unspecified value, which is taken as sRGB without a note. Primaries
        // 12 with transfer 13, as Display P3 has, do give a note, because 12 is neither 2 nor the
        // BT.709 code.
        const auto srgb_or_unstated = [](int value, int srgb) {
            return value == srgb || value == 2;
        };
        if (!srgb_or_unstated(nclx->color_primaries, heif_color_primaries_ITU_R_BT_709_5) ||
            !srgb_or_unstated(nclx->transfer_characteristics,
                              heif_transfer_characteristic_IEC_61966_2_1)) {
            picture.notes.push_back("HEIF colour description (primaries " +
                                    std::to_string(nclx->color_primaries) + ", transfer " +
                                    std::to_string(nclx->transfer_characteristics) +
                                    ") is not sRGB and was not carried");
        }
    }
    heif_nclx_color_profile_free(nclx);
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    // The count is an int and is held at 0 or above, since a negative one would turn into a huge
    // size. The list is then cut to the number of IDs really filled in, so the loop never asks
    // about an ID that was not given.
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    ids.resize(static_cast<std::size_t>(std::max(
        heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count), 0)));
    bool exif_seen = false;
    bool xmp_seen = false;
    for (const heif_item_id id : ids) {
        const char* type = heif_image_handle_get_metadata_type(handle, id);
        const char* content = heif_image_handle_get_metadata_content_type(handle, id);
        const bool exif = type != nullptr && std::strcmp(type, "Exif") == 0;
        const bool xmp = type != nullptr && std::strcmp(type, "mime") == 0 && content != nullptr &&
                         std::strcmp(content, "application/rdf+xml") == 0;
        // Passes over items of other kinds, and any EXIF or XMP after the first one read. With one
        // EXIF item seen, a second one is skipped silently, but an XMP item is still taken.
        if ((!exif || exif_seen) && (!xmp || xmp_seen)) {
            continue;
        }
        std::vector<std::uint8_t> item(heif_image_handle_get_metadata_size(handle, id));
        if (heif_image_handle_get_metadata(handle, id, item.data()).code != heif_error_Ok) {
            picture.notes.push_back("a HEIF metadata item could not be read; dropped it");
            // Neither flag is set yet, so a later item of the same kind still gets its chance.
            continue;
        }
        if (exif) {
            // Set before the contents are parsed: an EXIF item that was read but has no usable
            // TIFF header still counts as the one EXIF block, and later ones are not tried.
            exif_seen = true;
            if (auto tiff = ExifFromBmffItem(item.data(), item.size())) {
                metadata.exif = std::move(*tiff);
            } else {
                picture.notes.push_back(
                    "HEIF EXIF item has no TIFF header where it says; dropped it");
            }
        } else {
            xmp_seen = true;
            metadata.xmp.assign(item.begin(), item.end());
            // Some writers end the packet with a NUL, which is no part of the XML.
            while (!metadata.xmp.empty() && metadata.xmp.back() == '\0') {
                metadata.xmp.pop_back();
            }
        }
    }
}

// Samples of `bits` (9 to 16) in 16-bit words, scaled to the whole 16-bit range.
std::uint16_t To16Bits(std::uint16_t value, unsigned max) {
    // Rounds to nearest by adding half of `max`, and holds samples above `max` to full white. For
    // 10 bits, `max` is 1023, so 512 gives (512 * 65535 + 511) / 1023 = 32800 and 1023 gives
    // 65535. The largest product, 65535 * 65535 + 32767, still fits 32 unsigned bits.
    return static_cast<std::uint16_t>((std::min<unsigned>(value, max) * 65535u + max / 2) / max);
}

// Interleaved samples into the picture: 8 bits as they are, more into a 16-bit picture's high
// and low planes.
void CopyPixels(const heif_image* decoded, int bits, Image& image) {
    // libheif may pad its rows, so each row is found through the stride and not through width
    // times channels.
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int channels = image.has_alpha() ? 4 : 3;
    // The largest sample of the decoded depth, 1023 for 10 bits. It must come from the depth
    // libheif delivered, or the scaling would make the picture too dark or too bright.
    const unsigned max = (1u << bits) - 1;
    const bool wide = bits > 8;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = plane + static_cast<std::size_t>(stride) * y;
        std::uint8_t* high = image.Row(y);
        // Null for an 8-bit picture, and never touched then, because the sample loop moves on
        // before it gets to the low planes.
        std::uint8_t* low = wide ? image.LowRow(y) : nullptr;
        std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
        std::uint8_t* low_alpha = image.has_alpha() && wide ? image.LowAlphaRow(y) : nullptr;
        for (std::int32_t x = 0; x < image.width(); ++x) {
            for (int c = 0; c < channels; ++c) {
                // Colour goes to the interleaved RGB row and the fourth channel to the separate
                // alpha row. For x = 2, green (c = 1) lands at byte 3 * 2 + 1 = 7, and alpha at
                // byte 2 of its own row.
                std::uint8_t* to_high =
                    c < 3 ? high + 3 * static_cast<std::size_t>(x) + c : alpha + x;
                if (!wide) {
                    *to_high = from[c];
                    continue;
                }
                // Two bytes per sample, the low one first, as the _LE layouts asked for in
                // DecodeHeif lay them out on every machine. In 10 bits, the bytes 0x00 0x02 are
                // 512, which scales to 32800 or 0x8020: 0x80 goes to the high plane and 0x20 to
                // the low one.
                const std::uint8_t* word = from + 2 * c;
                const std::uint16_t value =
                    To16Bits(static_cast<std::uint16_t>(word[0] | (word[1] << 8)), max);
                *to_high = static_cast<std::uint8_t>(value >> 8);
                std::uint8_t* to_low =
                    c < 3 ? low + 3 * static_cast<std::size_t>(x) + c : low_alpha + x;
                *to_low = static_cast<std::uint8_t>(value & 0xFF);
            }
            from += static_cast<std::size_t>(channels) * (wide ? 2 : 1);
        }
    }
}

// Called by libheif with the bytes of the file, which are appended to the vector behind
// `userdata`. Running out of memory is turned into an error code here, so that std::bad_alloc does
// not travel through the library's call. The messages are string literals, so they outlive the
// return.
heif_error WriteToVector(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
    try {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), from, from + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "not enough memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::optional<PictureSize> PeekHeifSize(const std::uint8_t* bytes, std::size_t size) {
    // With no limit of its own, this reports the size of even a huge picture; judging that size is
    // left to the caller.
    Expected<Context> context = OpenContext(bytes, size, ImageLimits{UINT64_MAX});
    if (!context) {
        return std::nullopt;
    }
    Expected<Handle> handle = PrimaryImage(context->get());
    if (!handle) {
        return std::nullopt;
    }
    const int width = heif_image_handle_get_width(handle->get());
    const int height = heif_image_handle_get_height(handle->get());
    // Checked while still signed, since a negative side would become an enormous one in the
    // unsigned fields.
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    PictureSize sides{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
    // 10 and 12 bits are reported as 16, the depth DecodeHeif gives such pictures. An unknown
    // depth, which libheif states as a negative number, leaves the default.
    if (heif_image_handle_get_luma_bits_per_pixel(handle->get()) > 8) {
        sides.bits_per_sample = 16;
    }
    return sides;
}

Expected<DecodedPicture> DecodeHeif(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits) {
    Expected<Context> context = OpenContext(bytes, size, limits);
    if (!context) {
        return context.failure();
    }
    Expected<Handle> handle = PrimaryImage(context->get());
    if (!handle) {
        return handle.failure();
    }
    const int width = heif_image_handle_get_width(handle->get());
    const int height = heif_image_handle_get_height(handle->get());
    // Both size checks come before heif_decode_image, which is where the memory for the pixels is
    // spent. This one covers the picture as it will come out.
    if (Status checked = CheckImageSize(width, height, limits); !checked) {
        return checked.failure();
    }
    if (Status checked = CheckHeifPictureSizes(bytes, size, limits); !checked) {
        return checked.failure();
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle->get()) != 0;
    // An unknown depth (-1) is treated as 8 bits. The value only picks the layout to ask for; the
    // depth used for copying is read from the decoded image later.
    const int bits = std::clamp(heif_image_handle_get_luma_bits_per_pixel(handle->get()), 8, 16);
    // Up to 8 bits asks for one byte per sample, more for two. A 10-bit image with alpha comes as
    // RRGGBBAA, 8 bytes a pixel, which is the step CopyPixels takes.
    const heif_chroma chroma =
        bits <= 8
            ? (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
            : (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE);

    std::unique_ptr<heif_decoding_options, DecodingOptionsFree> options(
        heif_decoding_options_alloc());
    if (options == nullptr) {
        return ReadFailure("not enough memory");
    }
    // Zero makes libheif apply the file's rotation and mirroring. The size comparison below and
    // `orientation_applied` at the end both depend on it.
    options->ignore_transformations = 0;
    heif_image* decoded_raw = nullptr;
    const heif_error decoding =
        heif_decode_image(handle->get(), &decoded_raw, heif_colorspace_RGB, chroma, options.get());
    // Taken into ownership before the error check, so an image handed over along with an error is
    // released too.
    HeifImage decoded(decoded_raw);
    if (decoding.code != heif_error_Ok || decoded == nullptr) {
        return ReadFailure(Reason(decoding));
    }
    // CopyPixels walks the picture's width and height without looking at the decoded image's own
    // size, so a smaller image or a missing plane would have it read outside the buffer.
    if (heif_image_get_primary_width(decoded.get()) != width ||
        heif_image_get_primary_height(decoded.get()) != height ||
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, nullptr) ==
            nullptr) {
        return ReadFailure("the decoded picture does not match its header");
    }
    const int decoded_bits =
        heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
    // The depth may differ from the header's, but must fall on the same side of 8, because the
    // layout was chosen by that. A header of 10 bits with 12 decoded passes; 10 with 8 is refused,
    // as CopyPixels would then step by one byte per sample through two-byte data. The range also
    // keeps its shift valid.
    if ((bits <= 8) != (decoded_bits <= 8) || decoded_bits < 1 || decoded_bits > 16) {
        return ReadFailure("the decoded picture has an unexpected depth");
    }

    Expected<Image> created =
        Image::Create(width, height, alpha, limits, decoded_bits > 8 ? 16 : 8);
    if (!created) {
        return created.failure();
    }
    DecodedPicture picture{std::move(*created), {}, {}};
    CopyPixels(decoded.get(), decoded_bits, picture.image);
    ReadMetadata(handle->get(), picture);
    // The pixels were already turned by libheif, so applying an EXIF orientation would turn them a
    // second time.
    picture.metadata.orientation_applied = true;
    return picture;
}

namespace {

using Encoder = std::unique_ptr<heif_encoder, EncoderRelease>;

// `name` is the format written, HEIC or AVIF.
Failure WriteFailure(const std::string& name, const std::string& why) {
    return Failure{"cannot write " + name + ": " + why};
}

// The HEVC or AV1 encoder, set to code losslessly or at the quality asked.
Expected<Encoder> MakeEncoder(heif_context* context, bool avif, const std::string& name,
                              const EncodeOptions& options) {
    heif_encoder* encoder_raw = nullptr;
    const heif_error found = heif_context_get_encoder_for_format(
        context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder_raw);
    // Owned at once, so each later return releases it. It must live until
    // heif_context_encode_image has run, which is why EncodeHeif keeps it.
    Encoder encoder(encoder_raw);
    if (found.code != heif_error_Ok || encoder == nullptr) {
        return WriteFailure(name, "this system's libheif has no " + name + " encoder");
    }
    heif_encoder_set_logging_level(encoder.get(), 0);
    if (options.lossless) {
        // Lossless coding takes this flag, the full chroma below and the GBR matrix from
        // SetEncodingOptions together. Without the matrix, the conversion to YCbCr would round the
        // colours before the encoder saw them.
        heif_encoder_set_lossless(encoder.get(), 1);
        // Full chroma, so that nothing is subsampled away.
        heif_encoder_set_parameter(encoder.get(), "chroma", "444");
    } else {
        heif_encoder_set_lossy_quality(encoder.get(), options.quality);
    }
    return encoder;
}

// The picture as libheif takes it, 8-bit RGB or RGBA interleaved, with its colour profile.
Expected<HeifImage> InputImage(const Image& image, const Metadata& metadata,
                               const std::string& name) {
    const bool alpha = image.has_alpha();
    heif_image* input_raw = nullptr;
    if (heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &input_raw)
            .code != heif_error_Ok) {
        return WriteFailure(name, "not enough memory");
    }
    HeifImage input(input_raw);
    if (heif_image_add_plane(input.get(), heif_channel_interleaved, image.width(), image.height(),
                             8)
            .code != heif_error_Ok) {
        return WriteFailure(name, "not enough memory");
    }
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(input.get(), heif_channel_interleaved, &stride);
    for (std::int32_t y = 0; y < image.height(); ++y) {
        std::uint8_t* to = plane + static_cast<std::size_t>(stride) * y;
        // Only the Row and AlphaRow planes are read, so a 16-bit picture is written with the high
        // byte of each sample: 0x8020 goes out as 0x80.
        const std::uint8_t* from = image.Row(y);
        if (!alpha) {
            std::memcpy(to, from, 3 * static_cast<std::size_t>(image.width()));
            continue;
        }
        // Colour and alpha are kept apart in Image but interleaved in libheif, so these rows are
        // woven pixel by pixel, where opaque rows can be copied whole.
        const std::uint8_t* a = image.AlphaRow(y);
        for (std::int32_t x = 0; x < image.width(); ++x, from += 3, to += 4) {
            std::memcpy(to, from, 3);
            to[3] = a[x];
        }
    }
    // "prof" marks an unrestricted ICC profile in the file's colour box. A failure stops the
    // write, since without the profile the same numbers would show as other colours.
    if (!metadata.icc_profile.empty() &&
        heif_image_set_raw_color_profile(input.get(), "prof", metadata.icc_profile.data(),
                                         metadata.icc_profile.size())
                .code != heif_error_Ok) {
        return WriteFailure(name, "the colour profile could not be attached");
    }
    return input;
}

// The orientation the file states and, lossless, how its colours are coded; `nclx` is what
// `encoding` then points to.
Status SetEncodingOptions(const Metadata& metadata, const EncodeOptions& options,
                          const std::string& name, heif_image* input, heif_color_profile_nclx* nclx,
                          heif_encoding_options* encoding) {
    // Pixels kept as stored (--no-auto-orient) are shown turned by the file's rotation and
    // mirror boxes, which HEIF readers follow rather than the EXIF.
    if (metadata.orientation >= 2 && metadata.orientation <= 8) {
        // libheif numbers its orientations as EXIF does, so the value passes straight through: 6
        // stays 6. 1 needs no turn and anything outside 1 to 8 is no orientation, so both keep
        // libheif's default.
        encoding->image_orientation = static_cast<heif_orientation>(metadata.orientation);
    }
    if (options.lossless) {
        // The colours coded as they are (G, B, R planes), with that stated in the file beside
        // any ICC profile, so that a reader does not take them for YCbCr.
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->full_range_flag = 1;
        // Only the pointer is stored, so `nclx` must outlive the encoding. EncodeHeif owns both
        // and keeps them until it returns.
        encoding->output_nclx_profile = nclx;
        if (heif_image_set_nclx_color_profile(input, nclx).code != heif_error_Ok) {
            return WriteFailure(name, "not enough memory");
        }
        // libheif leaves the statement out by default, for old macOS readers, which then read
        // the planes as YCbCr.
        encoding->macOS_compatibility_workaround_no_nclx_profile = 0;
        // With an ICC profile present as well, this has both descriptions written. The profile
        // alone says nothing of the matrix, which a reader needs to get RGB back from the planes.
        encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    }
    return {};
}

// The EXIF block and the XMP packet, as items about the coded picture.
Status AddMetadata(heif_context* context, heif_image_handle* handle, const Metadata& metadata,
                   const std::string& name) {
    // libheif takes the blocks' sizes as int.
    if (metadata.exif.size() > INT_MAX || metadata.xmp.size() > INT_MAX) {
        return WriteFailure(name, "the EXIF or XMP block is too large for libheif");
    }
    // Empty blocks add no item. This runs after encoding, as the items refer to the coded image's
    // handle, and before WriteFile, which puts the context as it then stands into the file.
    if (!metadata.exif.empty() &&
        heif_context_add_exif_metadata(context, handle, metadata.exif.data(),
                                       static_cast<int>(metadata.exif.size()))
                .code != heif_error_Ok) {
        return WriteFailure(name, "the EXIF block could not be added");
    }
    if (!metadata.xmp.empty() &&
        heif_context_add_XMP_metadata(context, handle, metadata.xmp.data(),
                                      static_cast<int>(metadata.xmp.size()))
                .code != heif_error_Ok) {
        return WriteFailure(name, "the XMP packet could not be added");
    }
    return {};
}

// The file libheif builds, written to `out`.
Status WriteFile(heif_context* context, const std::string& name, std::FILE* out) {
    // The whole file is gathered in memory first, so when libheif fails to build it, nothing has
    // been written to `out`.
    std::vector<std::uint8_t> bytes;
    heif_writer writer{1, WriteToVector};
    if (const heif_error written = heif_context_write(context, &writer, &bytes);
        written.code != heif_error_Ok) {
        return WriteFailure(name, Reason(written));
    }
    // Cleared so that an error left by some earlier call is not reported as the reason for this
    // one.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        // The system's reason, such as a full disk, where it gives one.
        return WriteFailure(name,
                            errno != 0 ? std::strerror(errno) : "the output could not be written");
    }
    // Success means that stdio took all the bytes. Some may still sit in its buffer, and flushing
    // and closing `out` stay with the caller.
    return {};
}

// The steps shared by both formats; `avif` decides only the coder and the name in messages. The
// order is fixed by what each step needs: the options alter the input image and so precede
// encoding, and the metadata needs the handle that encoding returns.
Status EncodeHeif(const Image& image, const Metadata& metadata, bool avif,
                  const EncodeOptions& options, std::FILE* out) {
    const std::string name = avif ? "AVIF" : "HEIC";
    Context context(heif_context_alloc());
    if (context == nullptr) {
        return WriteFailure(name, "not enough memory");
    }
    Expected<Encoder> encoder = MakeEncoder(context.get(), avif, name, options);
    if (!encoder) {
        return encoder.failure();
    }
    Expected<HeifImage> input = InputImage(image, metadata, name);
    if (!input) {
        return input.failure();
    }
    std::unique_ptr<heif_encoding_options, EncodingOptionsFree> encoding(
        heif_encoding_options_alloc());
    // Allocated for lossy writing too, though SetEncodingOptions fills it in only for lossless.
    // Otherwise `encoding` never points to it.
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(heif_nclx_color_profile_alloc());
    if (encoding == nullptr || nclx == nullptr) {
        return WriteFailure(name, "not enough memory");
    }
    if (Status set =
            SetEncodingOptions(metadata, options, name, input->get(), nclx.get(), encoding.get());
        !set) {
        return set;
    }
    heif_image_handle* handle_raw = nullptr;
    const heif_error encoded = heif_context_encode_image(
        context.get(), input->get(), encoder->get(), encoding.get(), &handle_raw);
    Handle handle(handle_raw);
    if (encoded.code != heif_error_Ok || handle == nullptr) {
        return WriteFailure(name, Reason(encoded));
    }
    if (Status added = AddMetadata(context.get(), handle.get(), metadata, name); !added) {
        return added;
    }
    return WriteFile(context.get(), name, out);
}

}  // namespace

Status EncodeHeic(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out) {
    return EncodeHeif(image, metadata, false, options, out);
}

Status EncodeAvif(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out) {
    return EncodeHeif(image, metadata, true, options, out);
}

}  // namespace filterhost
