/*
 * Answers questions about formats from one constant array of pointers to rows. Lookups by format,
 * extension, name or content walk it from the start and take the first match, so its order settles
 * ties as well as the order of listed names. What this build can read or write combines a row's
 * own codec pointers with what the system's codecs offer. The listing functions go by the rows
 * alone.
 */
#include "codecs/format_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

#include "codecs/system_codecs.h"
#include "platform/native_path.h"

namespace filterhost {

// Each format's row, defined beside its codec.
extern const FormatInfo kPngFormat;
// A const at namespace scope is private to its file by default; extern makes these refer to the
// rows defined elsewhere.
extern const FormatInfo kJpegFormat;
extern const FormatInfo kBmpFormat;
extern const FormatInfo kTiffFormat;
extern const FormatInfo kGifFormat;
extern const FormatInfo kWebpFormat;
extern const FormatInfo kPnmFormat;
extern const FormatInfo kHeicFormat;
extern const FormatInfo kAvifFormat;
extern const FormatInfo kJxlFormat;
extern const FormatInfo kJp2Format;
extern const FormatInfo kJ2kFormat;

namespace {

// Follows the order of ImageFormat, though nothing here indexes by the enum's value. A new format
// needs its entry here, or no lookup finds it.
constexpr const FormatInfo* kRows[] = {&kPngFormat,  &kJpegFormat, &kBmpFormat, &kTiffFormat,
                                       &kGifFormat,  &kWebpFormat, &kPnmFormat, &kHeicFormat,
                                       &kAvifFormat, &kJxlFormat,  &kJp2Format, &kJ2kFormat};

// The lambda takes unsigned char because std::tolower is undefined for a negative char.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// "a, b or c" of `items`.
std::string Listed(const std::vector<std::string>& items, const char* separator, const char* last) {
    // `last` replaces the separator before the final item, so a single item stands alone and an
    // empty list gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? last : separator;
        }
        text += items[i];
    }
    return text;
}

}  // namespace

std::span<const FormatInfo* const> Formats() { return kRows; }

const FormatInfo& FormatInfoOf(ImageFormat format) {
    for (const FormatInfo* row : kRows) {
        if (row->format == format) {
            return *row;
        }
    }
    return *kRows[0];  // unreachable: every ImageFormat has its row
}

const char* FormatName(ImageFormat format) { return FormatInfoOf(format).name; }

bool FormatReadable(ImageFormat format) {
    const FormatInfo& row = FormatInfoOf(format);
    // The system is asked only where the host has no decoder of its own.
    return row.decode != nullptr || SystemReads(row);
}

bool FormatWritable(ImageFormat format) {
    const FormatInfo& row = FormatInfoOf(format);
    // `written` rules out both writers, so a system encoder alone does not make a format writable.
    return row.written && (row.encode != nullptr || SystemWrites(row));
}

bool FormatHoldsAlpha(ImageFormat format) { return FormatInfoOf(format).holds.alpha; }

bool FormatHolds16Bits(ImageFormat format) {
    const FormatInfo& row = FormatInfoOf(format);
    // The host's own encoder is taken to keep what the row holds; just the system's has to be
    // asked.
    return row.holds.sixteen_bit && (row.encode != nullptr || SystemWrites16Bits(row));
}

bool FormatAnimates(ImageFormat format) {
    const FormatInfo& row = FormatInfoOf(format);
    // There is no system fallback for animations.
    return row.written && row.holds.animation && row.encode_animation != nullptr;
}

bool FormatHoldsGrey(ImageFormat format) { return FormatInfoOf(format).holds.grey; }

std::optional<ImageFormat> FormatFromExtension(const std::string& path) {
    // The last extension counts and keeps its dot, as in the rows: "a.b.PNG" gives ".png".
    const std::string extension = Lower(NativeFromPath(PathFromNative(path).extension()));
    for (const FormatInfo* row : kRows) {
        // The null entry ends the walk, so a row can fill at most five of its six places.
        for (const char* const* known = row->extensions; *known != nullptr; ++known) {
            if (extension == *known) {
                return row->format;
            }
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const FormatInfo* row : kRows) {
        for (const char* const* known = row->names; *known != nullptr; ++known) {
            if (lower == *known) {
                return row->format;
            }
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatOfContent(const std::uint8_t* bytes, std::size_t size) {
    for (const FormatInfo* row : kRows) {
        // Called without a null check, so a row needs a signature test even where no decoder is
        // built in.
        if (row->signature(bytes, size)) {
            return row->format;
        }
    }
    return std::nullopt;
}

std::string AllFormatNames() {
    std::vector<std::string> names;
    for (const FormatInfo* row : kRows) {
        names.emplace_back(row->name);
    }
    return Listed(names, ", ", " or ");
}

std::string WrittenFormatNames(const char* separator, const char* last) {
    std::vector<std::string> names;
    for (const FormatInfo* row : kRows) {
        // Goes by the row and not by FormatWritable, so a format is listed even where this build
        // has no writer for it.
        if (row->written) {
            names.emplace_back(row->names[0]);
        }
    }
    return Listed(names, separator, last);
}

std::string WrittenExtensions() {
    std::vector<std::string> extensions;
    for (const FormatInfo* row : kRows) {
        // Testing `written` in the condition makes the loop end at once for a format that is never
        // an output.
        for (const char* const* known = row->extensions; row->written && *known != nullptr;
             ++known) {
            extensions.emplace_back(*known);
        }
    }
    return Listed(extensions, ", ", " or ");
}

}  // namespace filterhost
