/*
 * Turns PNM and PAM bytes into a picture and writes a picture back out. Reading runs in stages,
 * each relying on the one before: the signature, a header parsed by a bounded cursor, the size
 * against the limits, the bytes the pixels need at the least, and then the allocation and the
 * samples. That byte count has to come before the samples, because binary samples are read without
 * a bounds check of their own. Problems in the data travel back as failure values with a message.
 * Writing builds a text header in memory, then sends the pixels one row at a time.
 */
#include "codecs/pnm_codec.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filterhost {

namespace {

Failure ReadFailure(const std::string& why) { return Failure{"cannot read PNM: " + why}; }

// The set is spelled out, so the result does not change with the C locale.
constexpr bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Header comments kept, in all: far more than any writer puts there.
constexpr std::size_t kMostCommentBytes = std::size_t{64} << 10;

// A cursor over the file that never passes its end.
class Cursor {
  public:
    // `at` must not exceed `size`. The bytes and `comments` are held by pointer and reference, so
    // both must outlive the cursor.
    Cursor(const std::uint8_t* bytes, std::size_t size, std::size_t at, bool keep_comments,
           std::vector<std::string>& comments)
        : bytes_(bytes), size_(size), at_(at), keep_comments_(keep_comments), comments_(comments) {}

    std::size_t at() const { return at_; }
    bool AtEnd() const { return at_ >= size_; }
    // Reads without a check: call it only when AtEnd() is false. The same goes for Advance(),
    // which would otherwise move the cursor beyond `size`.
    std::uint8_t Peek() const { return bytes_[at_]; }
    void Advance() { ++at_; }

    // A comment runs from '#' to the end of its line.
    void SkipComment() {
        // Steps over the '#', so the kept text starts after it. The loop stops on the line's end
        // without consuming it; the caller's next SkipSpace does that.
        const std::size_t start = ++at_;
        while (at_ < size_ && bytes_[at_] != '\n' && bytes_[at_] != '\r') {
            ++at_;
        }
        if (!keep_comments_) {
            return;
        }
        std::string_view text(reinterpret_cast<const char*>(bytes_ + start), at_ - start);
        // One space at most is dropped, which undoes the "# " that EncodePnm puts before each
        // comment; further indentation is kept.
        if (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        // A comment that would go over the total is dropped whole, not cut, and parsing goes on. A
        // shorter one after it may still fit.
        if (comment_bytes_ + text.size() <= kMostCommentBytes) {
            comment_bytes_ += text.size();
            comments_.emplace_back(text);
        }
    }

    // With `comments_too` false a '#' stops the skipping, so the caller sees it as an unexpected
    // character, or handles it itself as ReadPamHeader does.
    void SkipSpace(bool comments_too) {
        while (at_ < size_) {
            if (IsSpace(bytes_[at_])) {
                ++at_;
            } else if (comments_too && bytes_[at_] == '#') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    // A decimal number of at most `max`, after white space (and comments, in a header).
    std::optional<std::uint32_t> Number(std::uint32_t max, bool comments_too) {
        SkipSpace(comments_too);
        // At least one digit is required, so a sign or a letter gives nothing. At the end of the
        // file AtEnd() is then true, which callers use to choose their message.
        if (at_ >= size_ || !IsDigit(bytes_[at_])) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        while (at_ < size_ && IsDigit(bytes_[at_])) {
            value = value * 10 + (bytes_[at_] - '0');
            // Tested after each digit, so `value` is at most `max` before it is multiplied and
            // cannot overflow 64 bits however many digits follow. With `max` 65535, "65536" goes
            // from 6553 to 65536 and is refused; the cursor stays on the last 6, so AtEnd() is
            // false and the caller reports a bad number, not a short file.
            if (value > max) {
                return std::nullopt;
            }
            ++at_;
        }
        return static_cast<std::uint32_t>(value);
    }

    // The rest of the line, without the white space around it.
    std::string_view RestOfLine() {
        // Blanks and tabs alone are skipped, not line ends, so a keyword with an empty value does
        // not take the next line as its value.
        while (at_ < size_ && (bytes_[at_] == ' ' || bytes_[at_] == '\t')) {
            ++at_;
        }
        const std::size_t start = at_;
        while (at_ < size_ && bytes_[at_] != '\n') {
            ++at_;
        }
        std::size_t end = at_;
        // Also removes the '\r' of a line that ends in "\r\n".
        while (end > start && IsSpace(bytes_[end - 1])) {
            --end;
        }
        // Consuming the newline matters after ENDHDR: the cursor then stands on the first byte of
        // the pixels. The view returned points into the file's bytes and is not a copy.
        if (at_ < size_) {
            ++at_;  // the newline
        }
        return {reinterpret_cast<const char*>(bytes_ + start), end - start};
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_;
    bool keep_comments_;
    std::vector<std::string>& comments_;
    // Total length of the comments kept so far, held against kMostCommentBytes.
    std::size_t comment_bytes_ = 0;
};

// Sides are capped at the largest std::int32_t, so DecodePnm's casts to that type keep their
// value.
constexpr std::uint32_t kMostSide = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMostMaxval = 65535;

// P1 to P6: width, height and, but for PBM, the largest value, then one white-space character
// before binary samples.
Status ReadClassicHeader(Cursor& in, char kind, PnmHeader& header) {
    header.bitmap = kind == '1' || kind == '4';
    // Compares the digit characters: '1' to '3' are the ASCII kinds. P7 does not come here, as
    // ReadPnmHeader sends it to ReadPamHeader.
    header.ascii = kind <= '3';
    header.channels = kind == '3' || kind == '6' ? 3 : 1;
    // The rows stand in the order the numbers have in the file. The maximum value must stay last,
    // since the loop stops there for a bitmap.
    const struct {
        const char* name;
        std::uint32_t max;
        std::uint32_t* to;
    } fields[] = {{"width", kMostSide, &header.width},
                  {"height", kMostSide, &header.height},
                  {"maximum value", kMostMaxval, &header.maxval}};
    for (const auto& field : fields) {
        // PBM states no maximum value. Reading one would take pixels for a number, so 1 is filled
        // in instead.
        if (header.bitmap && field.to == &header.maxval) {
            header.maxval = 1;
            break;
        }
        const std::optional<std::uint32_t> value = in.Number(field.max, true);
        if (!value) {
            return ReadFailure(in.AtEnd()
                                   ? "file ends in its header"
                                   : std::string("the header's ") + field.name +
                                         " is not a number up to " + std::to_string(field.max));
        }
        *field.to = *value;
    }
    if (!header.ascii) {
        // Exactly one character is consumed, because the first sample may itself look like white
        // space: a grey value of 10 is the same byte as a newline. In the ASCII kinds the cursor
        // stays right after the last digit, and the sample reader skips the white space.
        if (in.AtEnd() || !IsSpace(in.Peek())) {
            return ReadFailure("the header does not end in a white-space character");
        }
        in.Advance();
    }
    return {};
}

struct TupleType {
    const char* name;
    std::uint32_t channels;
    bool bitmap_values;  // maximum value 1
};

constexpr TupleType kTupleTypes[] = {
    {"BLACKANDWHITE", 1, true},       {"GRAYSCALE", 1, false},       {"RGB", 3, false},
    {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB_ALPHA", 4, false},
};

// P7: lines of a keyword and its value up to ENDHDR.
Status ReadPamHeader(Cursor& in, PnmHeader& header) {
    // Optionals tell a keyword not yet seen from one given as 0, which both the check for repeats
    // and the check for completeness need.
    std::optional<std::uint32_t> width, height, depth, maxval;
    std::optional<std::string> tuple_type;
    for (;;) {
        in.SkipSpace(false);
        if (in.AtEnd()) {
            return ReadFailure("file ends in its header (no ENDHDR)");
        }
        // Comments are recognised at the start of a line only; after a keyword a '#' is part of
        // the value.
        if (in.Peek() == '#') {
            in.SkipComment();
            continue;
        }
        std::string keyword;
        // Stops at 17 characters, longer than any known keyword, so binary junk cannot build a
        // huge string. The seventeenth also keeps an overlong word from matching.
        while (!in.AtEnd() && !IsSpace(in.Peek()) && keyword.size() <= 16) {
            keyword += static_cast<char>(in.Peek());
            in.Advance();
        }
        if (keyword == "ENDHDR") {
            in.RestOfLine();
            break;
        }
        if (keyword == "TUPLTYPE") {
            const std::string_view value = in.RestOfLine();
            // Several TUPLTYPE lines join into one, with a space between.
            tuple_type = tuple_type ? *tuple_type + " " + std::string(value) : std::string(value);
            continue;
        }
        // A pointer to the optional lets the four numeric keywords share the checks below, and
        // also selects the limit for MAXVAL.
        std::optional<std::uint32_t>* field = keyword == "WIDTH"    ? &width
                                              : keyword == "HEIGHT" ? &height
                                              : keyword == "DEPTH"  ? &depth
                                              : keyword == "MAXVAL" ? &maxval
                                                                    : nullptr;
        if (field == nullptr) {
            return ReadFailure("the PAM header has an unknown line \"" + keyword.substr(0, 16) +
                               "\"");
        }
        if (field->has_value()) {
            return ReadFailure("the PAM header gives " + keyword + " twice");
        }
        const std::uint32_t max = field == &maxval ? kMostMaxval : kMostSide;
        *field = in.Number(max, false);
        if (!field->has_value()) {
            return ReadFailure("the PAM header's " + keyword + " is not a number up to " +
                               std::to_string(max));
        }
        if (!in.RestOfLine().empty()) {
            return ReadFailure("the PAM header's " + keyword + " line has more than a number");
        }
    }
    if (!width || !height || !depth || !maxval) {
        return ReadFailure("the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL");
    }
    header.width = *width;
    header.height = *height;
    header.maxval = *maxval;
    const TupleType* type = nullptr;
    // A stated tuple type must match a name exactly. Without one the depth decides, and the bitmap
    // rows are passed over: depth 1 gives GRAYSCALE, 2 GRAYSCALE_ALPHA, 3 RGB and 4 RGB_ALPHA,
    // with no demand on MAXVAL.
    for (const TupleType& known : kTupleTypes) {
        if (tuple_type ? *tuple_type == known.name
                       : known.channels == *depth && !known.bitmap_values) {
            type = &known;
            break;
        }
    }
    if (type == nullptr) {
        return ReadFailure(
            tuple_type
                ? "PAM tuple type \"" + tuple_type->substr(0, 32) + "\" is not supported"
                : "PAM depth " + std::to_string(*depth) + " without a tuple type is not supported");
    }
    // Can fail only for a stated type, such as RGB with DEPTH 4; a type found by depth agrees
    // already.
    if (type->channels != *depth) {
        return ReadFailure("PAM tuple type " + std::string(type->name) + " does not have depth " +
                           std::to_string(*depth));
    }
    if (type->bitmap_values && header.maxval != 1) {
        return ReadFailure("PAM tuple type " + std::string(type->name) + " needs MAXVAL 1");
    }
    // `bitmap` and `ascii` stay false even for BLACKANDWHITE: PAM stores a whole byte for each
    // sample, and 1 is white there, so the ordinary scaling from maximum value 1 to 255 applies.
    header.channels = type->channels;
    return {};
}

// Bytes or characters the pixels take at the least; nothing when that cannot be counted.
std::optional<std::uint64_t> LeastRasterBytes(const PnmHeader& header) {
    const std::uint64_t w = header.width;
    const std::uint64_t h = header.height;
    if (header.bitmap && !header.ascii) {
        // Each row is rounded up to whole bytes: 10 pixels by 3 rows take (10 + 7) / 8 = 2 bytes a
        // row, 6 in all.
        return (w + 7) / 8 * h;  // < 2^59
    }
    const std::uint64_t samples = w * h;  // < 2^62
    // Dividing by 8 leaves room for the largest factor below, four channels of two bytes, so no
    // later product can wrap.
    if (samples > std::numeric_limits<std::uint64_t>::max() / 8) {
        return std::nullopt;
    }
    const std::uint64_t count = samples * header.channels;
    if (header.ascii) {
        // A digit each, and white space between them except in PBM.
        return header.bitmap ? count : 2 * count - 1;
    }
    return count * (header.maxval > 255 ? 2 : 1);
}

// One sample as stored to the picture's depth: the nearest 8-bit value for a maximum value up
// to 255, the nearest 16-bit one above.
class Scale {
  public:
    Scale(std::uint32_t maxval, bool sixteen) : maxval_(maxval), top_(sixteen ? 65535u : 255u) {}
    std::uint32_t operator()(std::uint32_t value) const {
        // Values that already span the full range pass through unchanged.
        if (maxval_ == top_) {
            return value;
        }
        // Adding half the divisor rounds to nearest: 50 of 100 at 8 bits is (50 * 255 + 50) / 100
        // = 128. `value` must not exceed the maximum, which SampleReader enforces, so the result
        // fits the depth; a maximum of 0 is refused in ReadPnmHeader, before this division.
        return static_cast<std::uint32_t>((std::uint64_t{value} * top_ + maxval_ / 2) / maxval_);
    }

  private:
    std::uint32_t maxval_;
    std::uint32_t top_;
};

// The samples of the raster, one after another, whatever their encoding.
class SampleReader {
  public:
    // Keeps references to the header and to `no_comments`, so both must outlive the reader. The
    // vector stays empty, as the cursor is told not to keep comments.
    SampleReader(const std::uint8_t* bytes, std::size_t size, const PnmHeader& header,
                 std::vector<std::string>& no_comments)
        : bytes_(bytes),
          header_(header),
          in_(bytes, size, header.raster_offset, false, no_comments),
          at_(header.raster_offset) {}

    // The next sample (a pixel's, in a bitmap), or nothing with `reason` set.
    std::optional<std::uint32_t> Next() {
        if (header_.bitmap) {
            return NextBit();
        }
        if (header_.ascii) {
            const std::optional<std::uint32_t> value = in_.Number(header_.maxval, false);
            if (!value) {
                reason = in_.AtEnd() ? "file ends early"
                                     : "a sample is not a number up to the maximum value " +
                                           std::to_string(header_.maxval);
            }
            return value;
        }
        // No bounds check: DecodePnm has already made sure that the file holds every binary
        // sample.
        std::uint32_t value = bytes_[at_++];
        if (header_.maxval > 255) {
            // Two-byte samples are stored high byte first: 0x01 then 0x02 gives 258.
            value = value << 8 | bytes_[at_++];
        }
        // The bytes can state more than the header allows, such as 200 with a maximum of 100.
        // Scaling that would go past the top of the range and wrap when stored.
        if (value > header_.maxval) {
            reason = "a sample is above the maximum value " + std::to_string(header_.maxval);
            return std::nullopt;
        }
        return value;
    }

    // Binary bitmap rows start on a byte.
    void EndRow() {
        // Ten pixels leave `bit_` at 2 inside the second byte, so the rest of that byte is
        // skipped. After eight pixels NextBit has already moved on and `bit_` is 0; stepping again
        // would lose a byte of the next row.
        if (header_.bitmap && !header_.ascii && bit_ != 0) {
            bit_ = 0;
            ++at_;
        }
    }

    // Set when Next() returns nothing; ReadRaster puts it into its failure message.
    std::string reason;

  private:
    std::optional<std::uint32_t> NextBit() {
        if (header_.ascii) {
            // PBM digits need no white space between them, so one character is taken at a time:
            // "0110" is four pixels, where Number() would read 110.
            in_.SkipSpace(false);
            if (in_.AtEnd() || (in_.Peek() != '0' && in_.Peek() != '1')) {
                reason = in_.AtEnd() ? "file ends early" : "a PBM pixel is not 0 or 1";
                return std::nullopt;
            }
            const std::uint32_t value = in_.Peek() - '0';
            in_.Advance();
            return value;
        }
        // The leftmost pixel is the highest bit: `bit_` 0 shifts by 7, `bit_` 7 by 0.
        const std::uint32_t value = (bytes_[at_] >> (7 - bit_)) & 1u;
        if (++bit_ == 8) {
            bit_ = 0;
            ++at_;
        }
        return value;
    }

    const std::uint8_t* bytes_;
    const PnmHeader& header_;
    Cursor in_;         // ASCII
    std::size_t at_;    // binary
    unsigned bit_ = 0;  // binary bitmaps
};

// Expects an image created from this same header, with its size, alpha and depth. Samples are
// taken strictly in file order, as the reader cannot go back.
Status ReadRaster(const std::uint8_t* bytes, std::size_t size, const PnmHeader& header,
                  Image& image) {
    std::vector<std::string> no_comments;
    SampleReader samples(bytes, size, header, no_comments);
    const bool sixteen = image.bits_per_sample() == 16;
    const Scale scale(header.maxval, sixteen);
    const bool alpha = header.channels == 2 || header.channels == 4;
    // Alpha comes last in a pixel, so this count is also its index in `values`: 1 for grey with
    // alpha, 3 for RGB with alpha.
    const std::uint32_t colours = alpha ? header.channels - 1 : header.channels;
    // A 16-bit sample is split over two planes, its high byte in the ordinary row and its low byte
    // in the low row. At 8 bits `low` is null and is not touched.
    const auto store = [sixteen](std::uint8_t* high, std::uint8_t* low, std::size_t i,
                                 std::uint32_t value) {
        if (sixteen) {
            high[i] = static_cast<std::uint8_t>(value >> 8);
            low[i] = static_cast<std::uint8_t>(value);
        } else {
            high[i] = static_cast<std::uint8_t>(value);
        }
    };
    for (std::int32_t y = 0; y < image.height(); ++y) {
        std::uint8_t* rgb = image.Row(y);
        std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        std::uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        std::uint8_t* a_low = alpha && sixteen ? image.LowAlphaRow(y) : nullptr;
        for (std::uint32_t x = 0; x < header.width; ++x) {
            std::uint32_t values[4];
            for (std::uint32_t c = 0; c < header.channels; ++c) {
                const std::optional<std::uint32_t> value = samples.Next();
                // Binary samples fail here only for being above the maximum; ASCII ones also for
                // ending early or not being numbers.
                if (!value) {
                    return ReadFailure(samples.reason);
                }
                // PBM's 1 is black, where every other sample counts light.
                values[c] = header.bitmap ? (*value != 0 ? 0u : 255u) : scale(*value);
            }
            const std::size_t at = 3 * static_cast<std::size_t>(x);
            for (std::uint32_t c = 0; c < 3; ++c) {
                // The image has three colour samples a pixel even for grey, so a single grey value
                // is repeated in all three.
                store(rgb, low, at + c, values[colours == 1 ? 0 : c]);
            }
            if (alpha) {
                store(a, a_low, x, values[colours]);
            }
        }
        samples.EndRow();
    }
    return {};
}

}  // namespace

// The third byte is checked too, so that text which merely begins with "P5" and a letter is not
// taken for a picture.
bool LooksLikePnm(const std::uint8_t* bytes, std::size_t size) {
    return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
           (IsSpace(bytes[2]) || bytes[2] == '#');
}

Expected<PnmHeader> ReadPnmHeader(const std::uint8_t* bytes, std::size_t size, bool keep_comments) {
    if (!LooksLikePnm(bytes, size)) {
        return ReadFailure("not a PNM file");
    }
    PnmHeader header;
    // Starts after the two signature bytes and writes comments straight into `header`, which
    // therefore has to be declared first.
    Cursor in(bytes, size, 2, keep_comments, header.comments);
    const char kind = static_cast<char>(bytes[1]);
    if (Status read = kind == '7' ? ReadPamHeader(in, header) : ReadClassicHeader(in, kind, header);
        !read) {
        return read.failure();
    }
    // Number() accepts 0, so this one test covers the classic and the PAM headers; Scale divides
    // by this value.
    if (header.maxval == 0) {
        return ReadFailure("the maximum value is 0");
    }
    header.raster_offset = in.at();
    return header;
}

Expected<DecodedPicture> DecodePnm(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits) {
    Expected<PnmHeader> header = ReadPnmHeader(bytes, size, true);
    if (!header) {
        return header.failure();
    }
    // Comes before the byte count and the allocation, so a tiny file that states a huge size is
    // refused by the limits first.
    if (Status checked = CheckImageSize(header->width, header->height, limits); !checked) {
        return checked.failure();
    }
    const std::optional<std::uint64_t> least = LeastRasterBytes(*header);
    // Cannot wrap, as the cursor stops at `size` at the latest.
    const std::uint64_t there = size - header->raster_offset;
    if (!least || *least > there) {
        return ReadFailure("file ends early (the pixels need " +
                           (least ? std::to_string(*least) : std::string("more")) + " bytes, " +
                           std::to_string(there) + " are there)");
    }
    const bool alpha = header->channels == 2 || header->channels == 4;
    Expected<Image> image = Image::Create(static_cast<std::int32_t>(header->width),
                                          static_cast<std::int32_t>(header->height), alpha, limits,
                                          header->maxval > 255 ? 16 : 8);
    if (!image) {
        return image.failure();
    }
    if (Status read = ReadRaster(bytes, size, *header, *image); !read) {
        return read.failure();
    }
    // The samples are stored as RGB either way; this mark is what lets EncodePnm write one channel
    // again.
    image->set_grey(header->channels <= 2);
    DecodedPicture picture{std::move(*image), {}, {}};
    picture.metadata.comments = std::move(header->comments);
    return picture;
}

// Writes at the stream's current position and neither flushes nor closes `out`, which stays the
// caller's. A failure after the header leaves a partial file behind.
Status EncodePnm(const Image& image, const Metadata& metadata, PnmLayout layout, std::FILE* out) {
    if (layout == PnmLayout::kPgm && !image.is_grey()) {
        return Failure{
            "cannot write PGM: the picture is in colour, which PGM does not hold; "
            "write .ppm, .pam or .pnm"};
    }
    // Naming PPM forces three channels even for a grey picture. PGM and PPM leave the alpha plane
    // unwritten, while kFitting moves to PAM as soon as there is alpha.
    const bool grey = image.is_grey() && layout != PnmLayout::kPpm;
    const bool alpha = image.has_alpha() && layout != PnmLayout::kPgm && layout != PnmLayout::kPpm;
    const bool pam = alpha || layout == PnmLayout::kPam;
    const bool sixteen = image.bits_per_sample() == 16;
    const std::size_t colours = grey ? 1 : 3;
    const std::size_t channels = colours + (alpha ? 1 : 0);
    const std::string maxval = sixteen ? "65535" : "255";
    const std::string width = std::to_string(image.width());
    const std::string height = std::to_string(image.height());
    std::string header;
    try {
        header = pam ? "P7\n" : grey ? "P5\n" : "P6\n";
        for (const std::string& comment : metadata.comments) {
            // A comment ends at the end of its line: one line each.
            std::size_t start = 0;
            // With `<=`, an empty comment still writes one "# " line. For "a\nb", `start` goes 0,
            // 2, 4 and two lines come out. A break left inside would put the rest of the text
            // where the header's numbers are expected.
            while (start <= comment.size()) {
                std::size_t end = comment.find_first_of("\r\n", start);
                if (end == std::string::npos) {
                    end = comment.size();
                }
                header += "# " + comment.substr(start, end - start) + "\n";
                start = end + 1;
            }
        }
        if (pam) {
            header += "WIDTH " + width + "\nHEIGHT " + height + "\nDEPTH " +
                      std::to_string(channels) + "\nMAXVAL " + maxval + "\nTUPLTYPE " +
                      (grey ? "GRAYSCALE" : "RGB") + (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
        } else {
            // The single newline after the maximum value is the one white-space character that
            // ReadClassicHeader consumes before binary samples.
            header += width + " " + height + "\n" + maxval + "\n";
        }
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a PNM"};
    }
    // The system's reason for a failed write, such as a full disk.
    const auto write_failure = [] {
        return Failure{std::string("cannot write PNM: ") +
                       (errno != 0 ? std::strerror(errno) : "the output could not be written")};
    };
    // Cleared so that an error left by some earlier call is not reported as the reason for this
    // write.
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
        return write_failure();
    }
    const std::size_t pixels = static_cast<std::size_t>(image.width());
    std::vector<std::uint8_t> row;
    try {
        // One buffer serves every row: 100 RGB pixels with alpha at 16 bits take 100 * 4 * 2 = 800
        // bytes.
        row.resize(pixels * channels * (sixteen ? 2 : 1));
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a PNM"};
    }
    for (std::int32_t y = 0; y < image.height(); ++y) {
        // Goes back to the buffer's start for each row. `put` moves it on, and must be called
        // exactly `channels` times a pixel to fill the row.
        std::uint8_t* to = row.data();
        // Samples high byte first.
        const auto put = [&to, sixteen](const std::uint8_t* high, const std::uint8_t* low,
                                        std::size_t i) {
            *to++ = high[i];
            if (sixteen) {
                *to++ = low[i];
            }
        };
        const std::uint8_t* rgb = image.Row(y);
        const std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        for (std::size_t x = 0; x < pixels; ++x) {
            // For grey this takes the first of the three equal colour samples. Alpha follows the
            // colours, the order ReadRaster expects.
            for (std::size_t c = 0; c < colours; ++c) {
                put(rgb, low, 3 * x + c);
            }
            if (alpha) {
                put(image.AlphaRow(y), sixteen ? image.LowAlphaRow(y) : nullptr, x);
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
            return write_failure();
        }
    }
    return {};
}

}  // namespace filterhost
