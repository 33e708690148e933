#include "codecs/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codecs/png_idat_compressor.h"
#include "metadata/metadata_limit.h"
#include "metadata/photoshop_resources.h"
#include "metadata/png_chunks.h"
#include "support/byte_order.h"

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
    struct Warning {
        std::string message;
        int times = 1;
    };
    std::vector<Warning> warnings;  // each distinct message once

    void Fail(const char* message) noexcept {
        try {
            reason = message;
        } catch (const std::bad_alloc&) {
        }
    }
};

// libpng passes zlib's words on for damaged picture data ("IDAT: invalid distance too far
// back"), which tell a user nothing.
bool IsDamagedPictureData(const char* message) {
    return std::strncmp(message, "IDAT: ", 6) == 0 && std::strcmp(message, "IDAT: CRC error") != 0;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngJob*>(png_get_error_ptr(png))
        ->Fail(IsDamagedPictureData(message) ? "the compressed picture data is damaged" : message);
    png_longjmp(png, 1);
}

// Warnings are about damage libpng can live with, such as a bad CRC in an ancillary chunk,
// which it skips; the picture is whole. They become notes where they name a chunk.
void OnPngWarning(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    try {
        const auto same =
            std::find_if(job->warnings.begin(), job->warnings.end(),
                         [&](const PngJob::Warning& w) { return w.message == message; });
        if (same != job->warnings.end()) {
            ++same->times;
        } else if (job->warnings.size() < 8) {
            job->warnings.push_back({message});
        }
    } catch (const std::bad_alloc&) {
    }
}

// sRGB, gAMA and cHRM are taken as unknown chunks, so that the values are the file's own:
// libpng's own handling fills in gamma and chromaticities that an sRGB chunk implies.
constexpr png_byte kColourChunks[] = "sRGB\0gAMA\0cHRM";

// libpng's own memory while reading: the chunks it keeps (texts, a profile, EXIF), the one it
// is inflating, a few rows and zlib's state. Counted, so that compressed text chunks, each
// inflating up to the metadata limit, cannot add up past it; libpng skips a chunk it cannot get
// memory for, and the pixels are still read.
struct PngMemory {
    std::size_t live = 0;
    std::size_t most = 2 * kMostMetadataBytes + (std::size_t{1} << 20);
    bool refused = false;
};

// Each block starts with its size, so that freeing it can count it.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp AllocatePng(png_structp png, png_alloc_size_t size) {
    auto* memory = static_cast<PngMemory*>(png_get_mem_ptr(png));
    if (size > memory->most - memory->live || size > memory->most - kBlockHeader) {
        memory->refused = true;
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockHeader + size));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    memory->live += size;
    return block + kBlockHeader;
}

void FreePng(png_structp png, png_voidp pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto* block = static_cast<std::uint8_t*>(pointer) - kBlockHeader;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<PngMemory*>(png_get_mem_ptr(png))->live -= size;
    std::free(block);
}

struct PngReadJob : PngJob {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
    const ImageLimits* limits;
    std::optional<Image> image;
    // With alpha or 16-bit samples: the whole picture as libpng gives it, split later.
    std::unique_ptr<std::uint8_t[]> samples;
    std::size_t channels = 3;
    std::vector<png_bytep> rows;
    std::string refusal;  // why Prepare would not make the picture
    bool grey = false;
    Metadata metadata;
    std::vector<std::string> notes;
    PngMemory memory;

    PngReadJob(const std::uint8_t* b, std::size_t s, const ImageLimits* l)
        : bytes(b), size(s), limits(l) {}

    // Called by RunPngRead once the header is read: the rows to decode into, or null (with
    // `refusal` set) when the picture may not be made.
    png_bytep* Prepare(png_uint_32 width, png_uint_32 height, bool alpha, bool sixteen) noexcept {
        try {
            if (Status checked = CheckImageSize(width, height, *limits); !checked) {
                refusal = checked.reason();
                return nullptr;
            }
            Expected<Image> created =
                Image::Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              alpha, *limits, sixteen ? 16 : 8);
            if (!created) {
                refusal = created.reason();
                return nullptr;
            }
            image.emplace(std::move(*created));
            rows.resize(height);
            channels = alpha ? 4 : 3;
            if (alpha || sixteen) {
                const std::size_t row = channels * (sixteen ? 2 : 1) * std::size_t{width};
                samples = std::make_unique_for_overwrite<std::uint8_t[]>(row * height);
                for (png_uint_32 y = 0; y < height; ++y) {
                    rows[y] = samples.get() + row * y;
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

    // What the chunks read into `info` carry. Called before the pixels (with the chunks
    // before IDAT) and after them (with those after). Gives false when memory runs out.
    bool Collect(png_structp png, png_infop info, bool before_pixels) noexcept {
        try {
            if (before_pixels) {
                CollectBeforePixels(png, info);
            }
            CollectAnywhere(png, info);
            return true;
        } catch (const std::bad_alloc&) {
            refusal = "not enough memory for the PNG's metadata";
            return false;
        }
    }

    void CollectBeforePixels(png_structp png, png_infop info) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_size = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0 &&
            profile != nullptr) {
            metadata.icc_profile.assign(profile, profile + profile_size);
            metadata.icc_name = name != nullptr ? name : "";
            if (metadata.icc_name == "ICC Profile") {
                metadata.icc_name.clear();
            }
        }
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
            Resolution resolution;
            if (unit == PNG_RESOLUTION_METER) {
                resolution.unit = Resolution::Unit::kCentimetre;
                resolution.x = x / 100.0;
                resolution.y = y / 100.0;
            } else {
                resolution.x = x;
                resolution.y = y;
            }
            metadata.resolution = resolution;
        }
        png_unknown_chunkp chunks = nullptr;
        const int count = png_get_unknown_chunks(png, info, &chunks);
        for (int i = 0; i < count; ++i) {
            const png_unknown_chunk& chunk = chunks[i];
            const std::string type(reinterpret_cast<const char*>(chunk.name), 4);
            PngColour& colour = metadata.png_colour;
            if (type == "sRGB" && chunk.size == 1 && chunk.data[0] <= 3) {
                colour.srgb_intent = chunk.data[0];
            } else if (type == "gAMA" && chunk.size == 4 && LoadBig32(chunk.data) != 0) {
                colour.gamma = LoadBig32(chunk.data);
            } else if (type == "cHRM" && chunk.size == 32) {
                std::array<std::uint32_t, 8> values{};
                for (std::size_t v = 0; v < values.size(); ++v) {
                    values[v] = LoadBig32(chunk.data + 4 * v);
                }
                colour.chromaticities = values;
            } else {
                notes.push_back("PNG " + type + " chunk is malformed; skipped");
            }
        }
    }

    void CollectAnywhere(png_structp png, png_infop info) {
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png, info, &texts, &count);
        for (int i = 0; i < count; ++i) {
            const png_text& text = texts[i];
            const bool international = text.compression == PNG_ITXT_COMPRESSION_NONE ||
                                       text.compression == PNG_ITXT_COMPRESSION_zTXt;
            TextEntry entry;
            entry.keyword = text.key;
            entry.text = text.text != nullptr ? text.text : "";
            entry.international = international;
            if (international) {
                entry.language = text.lang != nullptr ? text.lang : "";
                entry.translated_keyword = text.lang_key != nullptr ? text.lang_key : "";
            }
            TakePngText(std::move(entry), metadata);
        }
        png_uint_32 exif_size = 0;
        png_bytep exif = nullptr;
        if (metadata.exif.empty() && png_get_eXIf_1(png, info, &exif_size, &exif) != 0 &&
            exif != nullptr) {
            metadata.exif.assign(exif, exif + exif_size);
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
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, OnPngError,
                                               OnPngWarning, &job.memory, AllocatePng, FreePng);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    png_infop end = info != nullptr ? png_create_info_struct(png) : nullptr;
    if (end == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        job.Fail("not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    png_set_read_fn(png, &job, ReadPngBytes);
    // The host's own limit on the pixel count governs, not libpng's default on each side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // A chunk's data is allocated at the size its header claims, and a compressed one at the
    // size it inflates to: neither may pass what the picture's metadata may take.
    png_set_chunk_malloc_max(png, kMostMetadataBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kColourChunks, 3);
    png_read_info(png, info);
    // The rows libpng decodes through, at up to 8 bytes a pixel, and zlib's state.
    job.memory.most += 4 * (8 * std::size_t{png_get_image_width(png, info)} + 64);
    job.grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    if (!job.Collect(png, info, true)) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }

    // Everything to RGB, with alpha from an alpha channel or a tRNS chunk; 16-bit samples stay
    // 16-bit (most significant byte first, as PNG stores them), all others become 8-bit.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const bool alpha = png_get_channels(png, info) == 4;
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    png_bytep* rows = job.Prepare(png_get_image_width(png, info), png_get_image_height(png, info),
                                  alpha, sixteen);
    if (rows == nullptr) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    png_read_image(png, rows);
    // Reads on to IEND, so that a file cut short after its pixel data is an error too. Text
    // and eXIf may come after the pixels; the colour chunks may not.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kColourChunks, 3);
    png_read_end(png, end);
    const bool collected = job.Collect(png, end, false);
    png_destroy_read_struct(&png, &info, &end);
    return collected;
}

// Text this long is worth compressing (zTXt, or compressed iTXt).
constexpr std::size_t kCompressedTextBytes = 1024;

png_charp Chars(const std::string& s) { return const_cast<png_charp>(s.c_str()); }

struct PngWriteJob : PngJob {
    const Image* image;
    const Metadata* metadata;
    std::FILE* out;
    int colour_type = PNG_COLOR_TYPE_RGB;
    std::vector<TextEntry> entries;                     // the text chunks to write
    std::vector<png_text> texts;                        // pointing into `entries`
    std::vector<std::vector<std::uint8_t>> pixel_data;  // the zlib stream, piece by piece

    void CollectTexts() {
        entries = PngTextsFor(*metadata);
        for (const TextEntry& text : entries) {
            png_text entry{};
            // The XMP packet stays uncompressed, so that tools that scan files for XMP
            // packets find it.
            const bool compressed = text.text.size() >= kCompressedTextBytes &&
                                    !(text.international && text.keyword == kPngXmpKeyword);
            if (text.international) {
                entry.compression =
                    compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
                entry.lang = Chars(text.language);
                entry.lang_key = Chars(text.translated_keyword);
            } else {
                entry.compression =
                    compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
            }
            entry.key = Chars(text.keyword);
            entry.text = Chars(text.text);
            texts.push_back(entry);
        }
    }
};

void SetColourChunks(png_structp png, png_infop info, const PngColour& colour) {
    if (colour.gamma) {
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(*colour.gamma));
    }
    if (colour.chromaticities) {
        const auto& c = *colour.chromaticities;
        auto v = [&](std::size_t i) { return static_cast<png_fixed_point>(c[i]); };
        png_set_cHRM_fixed(png, info, v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7));
    }
    if (colour.srgb_intent) {
        png_set_sRGB(png, info, *colour.srgb_intent);
    }
}

void SetResolution(png_structp png, png_infop info, const Resolution& resolution) {
    const std::optional<double> x = resolution.XPerMetre();
    const std::optional<double> y = resolution.YPerMetre();
    double px = resolution.x;
    double py = resolution.y;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (x && y) {
        px = *x;
        py = *y;
        unit = PNG_RESOLUTION_METER;
    } else if (resolution.unit != Resolution::Unit::kNone) {
        return;
    }
    px = std::round(px);
    py = std::round(py);
    if (!(px >= 1 && px <= PNG_UINT_31_MAX && py >= 1 && py <= PNG_UINT_31_MAX)) {
        return;
    }
    png_set_pHYs(png, info, static_cast<png_uint_32>(px), static_cast<png_uint_32>(py), unit);
}

// libpng's own stdio writer says only "Write Error"; this one names the system's reason, such
// as a full disk.
void WritePngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, job->out) != length) {
        png_error(png, errno != 0 ? std::strerror(errno) : "the output could not be written");
    }
}

void FlushPng(png_structp png) { std::fflush(static_cast<PngWriteJob*>(png_get_io_ptr(png))->out); }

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
    // A block libpng will not store (a profile that does not fit the colour type) is left
    // out with a warning rather than failing the picture.
    png_set_benign_errors(png, 1);
    png_set_write_fn(png, &job, WritePngBytes, FlushPng);
    const Image& image = *job.image;
    const Metadata& metadata = *job.metadata;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), image.bits_per_sample(), job.colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!metadata.icc_profile.empty() && metadata.icc_profile.size() <= PNG_UINT_31_MAX) {
        const char* name =
            IsPngKeyword(metadata.icc_name) ? metadata.icc_name.c_str() : "ICC Profile";
        png_set_iCCP(png, info, name, PNG_COMPRESSION_TYPE_BASE, metadata.icc_profile.data(),
                     static_cast<png_uint_32>(metadata.icc_profile.size()));
    }
    // sRGB and iCCP exclude each other; gAMA and cHRM would only be overridden by the profile.
    if (png_get_valid(png, info, PNG_INFO_iCCP) == 0) {
        SetColourChunks(png, info, metadata.png_colour);
    }
    if (metadata.resolution) {
        SetResolution(png, info, *metadata.resolution);
    }
    if (!job.texts.empty()) {
        png_set_text(png, info, job.texts.data(), static_cast<int>(job.texts.size()));
    }
    if (!metadata.exif.empty() && metadata.exif.size() <= PNG_UINT_31_MAX) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));
    }
    png_write_info(png, info);
    // The pixel data was compressed beforehand (on several threads); libpng writes it as IDAT
    // chunks and closes the file with IEND, which is all png_write_end would add here, since
    // every other chunk went before the pixels.
    static constexpr png_byte kIdat[] = "IDAT";
    static constexpr png_byte kIend[] = "IEND";
    constexpr std::size_t kMostInChunk = std::size_t{1} << 30;
    for (const std::vector<std::uint8_t>& piece : job.pixel_data) {
        for (std::size_t at = 0; at < piece.size(); at += kMostInChunk) {
            png_write_chunk(png, kIdat, piece.data() + at,
                            std::min(kMostInChunk, piece.size() - at));
        }
    }
    png_write_chunk(png, kIend, nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Bands of a drawing compress to a few hundred bytes each; joined, they make fewer IDAT chunks
// and save each one's 12 bytes. A photo's bands are left as they are, uncopied.
std::vector<std::vector<std::uint8_t>> JoinSmallPieces(
    std::vector<std::vector<std::uint8_t>> pieces) {
    constexpr std::size_t kSmallPiece = std::size_t{256} << 10;
    std::vector<std::vector<std::uint8_t>> joined;
    for (std::vector<std::uint8_t>& piece : pieces) {
        if (!joined.empty() && joined.back().size() < kSmallPiece) {
            joined.back().insert(joined.back().end(), piece.begin(), piece.end());
        } else {
            joined.push_back(std::move(piece));
        }
    }
    return joined;
}

PngCompression SettingsFor(PngEffort effort) {
    PngCompression settings;  // kDefault
    switch (effort) {
        case PngEffort::kDefault:
            break;
        case PngEffort::kFast:
            settings.passes.resize(1);
            break;
        case PngEffort::kSmall:
            // And zlib's most thorough level with both strategies: the default one suits
            // photos, Z_FILTERED drawings.
            settings.passes.push_back({9, PngStrategy::kDefault, 1});
            settings.passes.push_back({9, PngStrategy::kFiltered, 1});
            break;
    }
    return settings;
}

// libpng allocates a text, sPLT or eXIf chunk at the length its header claims before it reads
// the data, so a small file claiming a 2 GB chunk has it ask for 2 GB. The whole file is at
// hand here: a chunk that claims to run past the end of it is refused before libpng starts.
bool ChunksFitFile(const std::uint8_t* bytes, std::size_t size) {
    std::size_t at = 8;  // past the signature
    while (size - at >= 8) {
        const std::uint32_t length = LoadBig32(bytes + at);
        if (length > size - at - 8 || size - at - 8 - length < 4) {
            return false;
        }
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return true;
}

// RGB or RGBA rows, of 8-bit samples or of 16-bit ones high byte first, into the picture's
// planes.
void SplitSamples(const std::vector<png_bytep>& rows, std::size_t channels, Image& image) {
    const std::size_t width = static_cast<std::size_t>(image.width());
    const bool sixteen = image.bits_per_sample() == 16;
    const bool alpha = channels == 4;
    const std::size_t step = sixteen ? 2 : 1;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = rows[static_cast<std::size_t>(y)];
        std::uint8_t* high = image.Row(y);
        std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < 3; ++c, from += step) {
                high[3 * x + c] = from[0];
                if (sixteen) {
                    low[3 * x + c] = from[1];
                }
            }
            if (alpha) {
                image.AlphaRow(y)[x] = from[0];
                if (sixteen) {
                    image.LowAlphaRow(y)[x] = from[1];
                }
                from += step;
            }
        }
    }
}

}  // namespace

Expected<DecodedPicture> DecodePng(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits) {
    if (!ChunksFitFile(bytes, size)) {
        return Failure{"cannot read PNG: file ends early"};
    }
    PngReadJob job(bytes, size, &limits);
    if (!RunPngRead(job)) {
        // A refusal from Prepare is complete; libpng's messages are about the file.
        if (!job.refusal.empty()) {
            return Failure{job.refusal};
        }
        return Failure{"cannot read PNG: " + (job.reason.empty() ? "error" : job.reason)};
    }
    Image& image = *job.image;
    if (job.samples) {
        SplitSamples(job.rows, job.channels, image);
    }
    image.set_grey(job.grey);
    // libpng has read through IEND's checksum; whatever follows is no part of the picture.
    if (job.position < size) {
        job.notes.push_back(std::to_string(size - job.position) +
                            " bytes after the end of the PNG were ignored");
    }
    if (job.memory.refused) {
        job.notes.push_back("PNG metadata past " + std::to_string(kMostMetadataBytes >> 20) +
                            " MiB was left out");
    }
    // libpng names the chunk it skipped at the start of its warning ("iCCP: ..."). Those it
    // skipped for want of memory are the note above.
    for (const PngJob::Warning& w : job.warnings) {
        const std::string& warning = w.message;
        if (job.memory.refused && warning.find("memory") != std::string::npos) {
            continue;
        }
        if (warning.size() > 5 && warning[4] == ':' &&
            std::all_of(warning.begin(), warning.begin() + 4,
                        [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
            std::string why = warning.substr(6);
            if (why == "truncated") {
                // libpng says so of a compressed chunk that ends early and of one that inflates
                // past the limit alike.
                why = "cut short, or inflating past the " +
                      std::to_string(kMostMetadataBytes >> 20) + " MiB limit on metadata";
            }
            job.notes.push_back("PNG " + warning.substr(0, 4) + " chunk skipped or repaired (" +
                                why + ")" +
                                (w.times > 1 ? "; " + std::to_string(w.times) + " such" : ""));
        }
    }
    return DecodedPicture{std::move(image), std::move(job.metadata), std::move(job.notes)};
}

Status EncodePng(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out) {
    PngWriteJob job;
    job.image = &image;
    job.metadata = &metadata;
    job.out = out;
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    const bool sixteen = image.bits_per_sample() == 16;
    std::size_t pixel_bytes = 3;
    if (grey) {
        job.colour_type = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        pixel_bytes = alpha ? 2 : 1;
    } else {
        job.colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        pixel_bytes = alpha ? 4 : 3;
    }
    if (sixteen) {
        pixel_bytes *= 2;
    }
    const std::size_t width = static_cast<std::size_t>(image.width());
    // Rows in PNG's sample order, 16-bit samples high byte first; an 8-bit RGB picture's own
    // rows already are.
    PngRowSource rows = [&image, grey, alpha, sixteen, width](
                            std::int32_t y, std::uint8_t* scratch) -> const std::uint8_t* {
        const std::uint8_t* rgb = image.Row(y);
        const std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        if (!grey && !alpha && !sixteen) {
            return rgb;
        }
        std::uint8_t* to = scratch;
        const auto put = [&to, sixteen](const std::uint8_t* high, const std::uint8_t* low_byte,
                                        std::size_t i) {
            *to++ = high[i];
            if (sixteen) {
                *to++ = low_byte[i];
            }
        };
        for (std::size_t x = 0; x < width; ++x) {
            put(rgb, low, 3 * x);
            if (!grey) {
                put(rgb, low, 3 * x + 1);
                put(rgb, low, 3 * x + 2);
            }
            if (alpha) {
                put(image.AlphaRow(y), sixteen ? image.LowAlphaRow(y) : nullptr, x);
            }
        }
        return scratch;
    };
    PngCompression settings = SettingsFor(options.png_effort);
    settings.threads = options.threads;
    Expected<std::vector<std::vector<std::uint8_t>>> compressed =
        CompressPngRows(rows, image.height(), width * pixel_bytes, pixel_bytes, settings);
    if (!compressed) {
        return Failure{compressed.reason()};
    }
    try {
        job.pixel_data = JoinSmallPieces(std::move(*compressed));
        job.CollectTexts();
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a PNG"};
    }
    if (!RunPngWrite(job)) {
        return Failure{"cannot write PNG: " + (job.reason.empty() ? "error" : job.reason)};
    }
    return {};
}

}  // namespace filterhost
