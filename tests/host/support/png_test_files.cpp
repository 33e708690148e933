// PNG input of every kind through libpng, with what the host should decode each to.

#include "png_test_files.h"

#include <png.h>

#include <csetjmp>
#include <iterator>
#include <map>

namespace filterhost::test {

namespace {

// Everything one libpng write needs, plus what comes out of it. WritePng fills it by position, so
// a field added or moved here has to be added or moved in that initialiser too. Each row must
// already be packed as the file stores it; palette_alpha, when not empty, wins over colour_key.
struct PngWriteJob {
    std::int32_t width;
    std::int32_t height;
    int colour_type;
    int bit_depth;
    bool interlaced;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    bool colour_key = false;
    png_color_16 key{};
    std::vector<Bytes> rows;
    Bytes out;
};

// libpng calls this with each piece of the file as it produces it. The io pointer is the job that
// RunPngWrite registered, so the pieces collect in order in its out.
void AppendPng(png_structp png, png_bytep data, size_t length) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    job->out.insert(job->out.end(), data, data + length);
}

// Holds no object with a destructor: libpng longjmps back here on error.
bool RunPngWrite(PngWriteJob& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error in any call below returns here with a nonzero value. Both pointers are set
    // before setjmp and not changed between it and a jump, so they are still valid to destroy.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, AppendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
                 static_cast<png_uint_32>(job.height), job.bit_depth, job.colour_type,
                 job.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job.palette.empty()) {
        png_set_PLTE(png, info, job.palette.data(), static_cast<int>(job.palette.size()));
    }
    // For a palette file tRNS is a list of alphas by entry number, and entries past its end are
    // opaque. For the other types it is a single colour key.
    if (!job.palette_alpha.empty()) {
        png_set_tRNS(png, info, job.palette_alpha.data(),
                     static_cast<int>(job.palette_alpha.size()), nullptr);
    } else if (job.colour_key) {
        png_set_tRNS(png, info, nullptr, 0, &job.key);
    }
    // Writes the chunks that come before the pixels, so the header, palette and transparency all
    // have to be set by now.
    png_write_info(png, info);
    // Adam7 takes seven passes. Each pass is given the full set of rows, and libpng picks out the
    // pixels that belong to it.
    const int passes = job.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (Bytes& row : job.rows) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Packs samples of `depth` bits (each < 2^depth) into a row, most significant bits first.
void PutSample(Bytes& row, std::size_t index, int depth, unsigned value) {
    // PNG stores 16-bit samples high byte first, so the rows need no byte swapping by libpng.
    if (depth == 16) {
        row[2 * index] = static_cast<std::uint8_t>(value >> 8);
        row[2 * index + 1] = static_cast<std::uint8_t>(value);
    } else if (depth == 8) {
        row[index] = static_cast<std::uint8_t>(value);
    } else {
        // Samples of 1, 2 or 4 bits never straddle a byte. At depth 2, index 5 starts at bit 10:
        // byte 1, shifted left by 8 - 2 - 2 = 4, so a value of 3 adds 0x30. The bits are ORed in,
        // so the row must start as zeros and each sample be put once.
        const std::size_t bit = index * depth;
        row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
    }
}

// Brings an 8-bit value to the file's depth. 200 becomes 51400 at 16 bits, stays 200 at 8, and
// becomes 12 at 4 bits (200 >> 4).
unsigned Reduce(std::uint8_t value, int depth) {
    return depth == 16 ? value * 257u : depth == 8 ? value : unsigned(value) >> (8 - depth);
}
// Scales a stored sample back to 8 bits so that the highest level gives 255. The division is exact
// at depths 1, 2 and 4, as 1, 3 and 15 divide 255: at depth 4, 200 is stored as 12 and comes back
// as 204.
std::uint8_t Expand(unsigned sample, int depth) {
    return depth >= 8 ? static_cast<std::uint8_t>(depth == 16 ? sample / 257 : sample)
                      : static_cast<std::uint8_t>(sample * 255 / ((1u << depth) - 1));
}

// Sample c (0 to 2 for colours, 3 for alpha) of pixel i at 16 bits: a 16-bit picture's own,
// else the 8-bit one times 257.
unsigned Sample16(const Picture& picture, std::size_t i, int c) {
    if (c == 3) {
        if (!picture.has_alpha()) {
            return 65535;
        }
        return picture.is_16bit() ? picture.alpha16[i] : picture.alpha[i] * 257u;
    }
    const std::size_t at = 3 * i + static_cast<std::size_t>(c);
    return picture.is_16bit() ? picture.rgb16[at] : picture.rgb[at] * 257u;
}

// Palette entries 0 and 1 are clear and half clear in a palette file with tRNS.
constexpr std::uint8_t kPaletteAlpha[2] = {0, 128};

}  // namespace

// Packs the whole picture into rows first and only then hands them to libpng. ExpectedPng repeats
// the same reduction, palette numbering and key choice, so a change to any of these here needs the
// same change there.
Bytes WritePng(const Picture& picture, const PngKind& kind) {
    PngWriteJob job{picture.width,
                    picture.height,
                    kind.colour_type,
                    kind.bit_depth,
                    kind.interlaced,
                    {},
                    {},
                    false,
                    {},
                    {},
                    {}};
    const bool grey = (kind.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool palette = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool alpha = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    // The palette type has the colour bit set as well, so it is tested first; otherwise its pixels
    // would count as three samples instead of one index.
    const int channels = palette ? 1 : (grey ? 1 : 3) + (alpha ? 1 : 0);
    std::map<std::array<std::uint8_t, 3>, int> index;
    if (palette) {
        // Pixels are stored later as numbers looked up in index, so those numbers must match the
        // order in which the colours are added to the palette here.
        for (const auto& c : DistinctColours(picture, index)) {
            job.palette.push_back({c[0], c[1], c[2]});
        }
        EXPECT_LE(job.palette.size(), 1u << kind.bit_depth) << "too many colours for a palette";
        if (kind.transparent_colour) {
            job.palette_alpha.assign(std::begin(kPaletteAlpha), std::end(kPaletteAlpha));
        }
    } else if (kind.transparent_colour) {
        // The clear colour is that of the top left pixel, at the file's depth. Grey uses the red
        // channel, as the rows do, so every pixel that reduces to the same sample turns clear.
        job.colour_key = true;
        const std::uint8_t* key = picture.Rgb(0, 0);
        const auto key_sample = [&](int c) {
            return static_cast<png_uint_16>(kind.bit_depth == 16 ? Sample16(picture, 0, c)
                                                                 : Reduce(key[c], kind.bit_depth));
        };
        job.key.gray = key_sample(0);
        job.key.red = key_sample(0);
        job.key.green = key_sample(1);
        job.key.blue = key_sample(2);
    }
    // Rounds up to whole bytes: 5 one-channel pixels at 2 bits are 10 bits, so (10 + 7) / 8 gives
    // 2 bytes.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(picture.width) * channels * kind.bit_depth + 7) / 8;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // The zeros matter below 8 bits, where PutSample only sets bits; they also leave the
        // unused bits at the end of the row clear.
        Bytes row(row_bytes, 0);
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            const std::size_t at = static_cast<std::size_t>(x) * channels;
            if (palette) {
                PutSample(row, at, kind.bit_depth, index.at({p[0], p[1], p[2]}));
                continue;
            }
            int c = 0;
            const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            // Read through Sample16 rather than from p, which holds only 8 bits, so that a 16-bit
            // picture keeps its low bytes.
            if (kind.bit_depth == 16) {
                for (; c < (grey ? 1 : 3); ++c) {
                    PutSample(row, at + c, 16, Sample16(picture, i, c));
                }
                if (alpha) {
                    // After the loop c is the number of colour samples, 1 or 3, which is the place
                    // of alpha within the pixel.
                    PutSample(row, at + c, 16, Sample16(picture, i, 3));
                }
                continue;
            }
            for (; c < (grey ? 1 : 3); ++c) {
                PutSample(row, at + c, kind.bit_depth, Reduce(p[c], kind.bit_depth));
            }
            if (alpha) {
                const std::uint8_t a =
                    picture.has_alpha()
                        ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                        : 255;
                PutSample(row, at + c, kind.bit_depth, Reduce(a, kind.bit_depth));
            }
        }
        job.rows.push_back(std::move(row));
    }
    // A failure is recorded but does not stop the test; the caller then gets whatever bytes were
    // produced before the error.
    EXPECT_TRUE(RunPngWrite(job)) << "libpng could not write the test file";
    return job.out;
}

namespace {

// 16-bit files decode at 16 bits: the samples as written, grey into all three colours.
Picture ExpectedPng16(const Picture& picture, const PngKind& kind) {
    Picture expected(picture.width, picture.height, {});
    const bool grey = (kind.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned samples[3];
        // Stays true only while each sample equals that of pixel 0 at the full 16 bits, so a
        // colour differing in the lowest bit alone stays opaque.
        bool keyed = kind.transparent_colour;
        for (int c = 0; c < 3; ++c) {
            samples[c] = Sample16(picture, i, grey ? 0 : c);
            keyed = keyed && samples[c] == Sample16(picture, 0, grey ? 0 : c);
            expected.rgb16.push_back(static_cast<std::uint16_t>(samples[c]));
        }
        if (alpha) {
            expected.alpha16.push_back(static_cast<std::uint16_t>(Sample16(picture, i, 3)));
        } else if (kind.transparent_colour) {
            expected.alpha16.push_back(keyed ? 0 : 65535);
        }
    }
    expected.Fill8From16();
    return expected;
}

}  // namespace

// Works out the result from the picture alone, without reading the file: each sample is reduced
// and expanded again, which gives the loss a low depth causes.
Picture ExpectedPng(const Picture& picture, const PngKind& kind) {
    if (kind.bit_depth == 16) {
        return ExpectedPng16(picture, kind);
    }
    // Starts from the picture's own colours. Palette files keep them unchanged, since a palette
    // entry holds full 8-bit values at any index depth.
    Picture expected{picture.width, picture.height, picture.rgb, {}};
    const bool grey = (kind.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool palette = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool alpha = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    std::map<std::array<std::uint8_t, 3>, int> index;
    if (palette) {
        // Only the numbering is wanted here, to tell which pixels use the entries that have an
        // alpha of their own.
        DistinctColours(picture, index);
    }
    const std::uint8_t* key = picture.Rgb(0, 0);
    // The key is compared after reduction, as a decoder sees it: at 4 bits both 200 and 207 become
    // 12, so both match.
    const unsigned key_sample[3] = {Reduce(key[0], kind.bit_depth), Reduce(key[1], kind.bit_depth),
                                    Reduce(key[2], kind.bit_depth)};
    const bool has_alpha = alpha || kind.transparent_colour;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            std::uint8_t* e = expected.Rgb(x, y);
            unsigned samples[3] = {Reduce(p[0], kind.bit_depth), Reduce(p[1], kind.bit_depth),
                                   Reduce(p[2], kind.bit_depth)};
            if (grey) {
                samples[1] = samples[2] = samples[0];
            }
            if (!palette) {
                for (int c = 0; c < 3; ++c) {
                    e[c] = Expand(samples[c], kind.bit_depth);
                }
            }
            if (!has_alpha) {
                continue;
            }
            std::uint8_t a = 255;
            if (alpha) {
                a = picture.has_alpha()
                        ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                        : 255;
                a = Expand(Reduce(a, kind.bit_depth), kind.bit_depth);
            } else if (palette) {
                const int i = index.at({p[0], p[1], p[2]});
                // Entry 0 gives 0, entry 1 gives 128 and later entries, which tRNS does not list,
                // give 255.
                a = i < 2 ? kPaletteAlpha[i] : 255;
            } else if (samples[0] == key_sample[0] &&
                       (grey || (samples[1] == key_sample[1] && samples[2] == key_sample[2]))) {
                a = 0;
            }
            expected.alpha.push_back(a);
        }
    }
    return expected;
}

}  // namespace filterhost::test
