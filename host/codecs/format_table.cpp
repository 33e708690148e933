/*
 * Answers questions about file formats by walking kFormatRows from first to last. Lookups by
 * extension, name or content return a pointer to the first matching row, or null, and the
 * capability checks then take that row. Those checks combine the row's own fields with a fallback
 * to the system's codecs, except for animation, which has none. The list builders gather strings
 * in row order and share one joining helper.
 */
#include "codecs/format_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

#include "codecs/system_codecs.h"
#include "platform/native_path.h"
#include "support/text.h"

namespace filterhost {

namespace {

// "a, b or c" of `items`, with `separator` between them but before the last, `last` there.
std::string JoinedAsList(const std::vector<std::string>& items, const char* separator,
                         const char* last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            // With three items, i = 1 gets `separator` and i = 2 gets `last`; with two, only
            // `last` is used, and a single item gets neither.
            text += i + 1 == items.size() ? last : separator;
        }
        text += items[i];
    }
    return text;
}

}  // namespace

std::span<const FormatInfo* const> Formats() { return kFormatRows; }

bool FormatReadable(const FormatInfo& format) {
    return format.decode != nullptr || SystemReads(format);
}

bool FormatWritable(const FormatInfo& format) {
    return format.written && (format.encode != nullptr || SystemWrites(format));
}

bool FormatHolds16Bits(const FormatInfo& format) {
    return format.holds.sixteen_bit && (format.encode != nullptr || SystemWrites16Bits(format));
}

bool FormatAnimates(const FormatInfo& format) {
    return format.written && format.holds.animation && format.encode_animation != nullptr;
}

const FormatInfo* FormatFromExtension(const std::string& path) {
    // Only the last extension counts, dot included: "a.tar.PNG" gives ".png".
    const std::string extension = Lower(NativeFromPath(PathFromNative(path).extension()));
    for (const FormatInfo* row : kFormatRows) {
        // The null entry is the only stop, so an array of six holds at most five extensions.
        for (const char* const* known = row->extensions; *known != nullptr; ++known) {
            if (extension == *known) {
                return row;
            }
        }
    }
    return nullptr;
}

const FormatInfo* FormatFromName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const FormatInfo* row : kFormatRows) {
        for (const char* const* known = row->names; *known != nullptr; ++known) {
            if (lower == *known) {
                return row;
            }
        }
    }
    return nullptr;
}

const FormatInfo* FormatOfContent(const std::uint8_t* bytes, std::size_t size) {
    // Row order decides if two signatures accept the same bytes.
    for (const FormatInfo* row : kFormatRows) {
        if (row->signature(bytes, size)) {
            return row;
        }
    }
    return nullptr;
}

std::string AllFormatNames() {
    std::vector<std::string> names;
    for (const FormatInfo* row : kFormatRows) {
        names.emplace_back(row->name);
    }
    return JoinedAsList(names, ", ", " or ");
}

std::string WrittenFormatNames(const char* separator, const char* last) {
    std::vector<std::string> names;
    for (const FormatInfo* row : kFormatRows) {
        if (row->written) {
            // Needs at least one name in every written row, since names[0] is not tested for null.
            names.emplace_back(row->names[0]);
        }
    }
    return JoinedAsList(names, separator, last);
}

std::string WrittenExtensions() {
    std::vector<std::string> extensions;
    for (const FormatInfo* row : kFormatRows) {
        // `written` sits in the loop condition, so a row that is not written adds nothing.
        for (const char* const* known = row->extensions; row->written && *known != nullptr;
             ++known) {
            extensions.emplace_back(*known);
        }
    }
    return JoinedAsList(extensions, ", ", " or ");
}

}  // namespace filterhost
