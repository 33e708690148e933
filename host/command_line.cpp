#include "command_line.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

namespace filterhost {

namespace {

Failure Usage(const std::string& message) { return Failure{message}; }

template <class T>
bool ParseNumber(std::string_view text, T minimum, T maximum, T& value) {
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size() || parsed < minimum ||
        parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

// #rrggbb, or rrggbb as shells make typing # awkward.
bool ParseColour(std::string_view text, Rgb& colour) {
    if (!text.empty() && text[0] == '#') {
        text.remove_prefix(1);
    }
    if (text.size() != 6) {
        return false;
    }
    std::uint8_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, parts[i], 16);
        if (error != std::errc{} || end != first + 2) {
            return false;
        }
    }
    colour = Rgb{parts[0], parts[1], parts[2]};
    return true;
}

}  // namespace

std::string UsageText() {
    std::string formats;
    for (ImageFormat format : kAllFormats) {
        if (FormatReadable(format)) {
            formats += formats.empty() ? "" : ", ";
            formats += FormatName(format);
            formats += FormatWritable(format) ? "" : " (read only)";
        }
    }
    return "Usage: filterhost [OPTIONS] INPUT OUTPUT\n"
           "       filterhost --demo [OPTIONS] OUTPUT\n"
           "       filterhost --info [--module PATH]\n"
           "\n"
           "Applies a filter module's filter to the picture INPUT and writes the result to\n"
           "OUTPUT. INPUT's format is recognised from its content; OUTPUT's extension (.png,\n"
           ".jpg, .jpeg, .bmp, .tif, .tiff or .webp) chooses the format written. The picture\n"
           "is turned upright by its EXIF orientation first. Alpha is kept, and composited\n"
           "over the background in JPEG. The colour profile, resolution, EXIF, XMP, comments\n"
           "and text go into every output format that can hold them. OUTPUT is replaced only\n"
           "when everything succeeded.\n"
           "\n"
           "Options:\n"
           "  --module PATH       the filter module to load (default: the ripple module\n"
           "                      installed beside filterhost)\n"
           "  --quality N         JPEG and WebP quality, 1 to 100 (default 90)\n"
           "  --lossless          write WebP losslessly\n"
           "  --strip             write no metadata: no profile, resolution, EXIF, XMP,\n"
           "                      comments or text\n"
           "  --no-auto-orient    keep the stored pixels and the EXIF orientation as they are\n"
           "  --background COLOUR the colour under transparent pixels in JPEG output, as\n"
           "                      #rrggbb (default #ffffff)\n"
           "  --max-pixels N      refuse pictures of more than N pixels (default 400000000)\n"
           "  --demo              ripple a built-in picture instead of reading INPUT\n"
           "  --demo-original     write the built-in picture without filtering it\n"
           "  --info              print the module's identifier code and identifier list\n"
           "  --help              print this help\n"
           "  --version           print filterhost's version\n"
           "\n"
           "Formats in this build: " +
           formats +
           "\n"
           "Exit status: 0 on success, 1 when a file or the module fails, 2 for usage errors.\n";
}

Expected<Options> ParseCommandLine(int argc, const char* const* argv) {
    Options options;
    std::vector<std::string> positional;
    bool info = false;
    bool demo = false;
    bool demo_original = false;
    bool help = false;
    bool version = false;
    bool options_ended = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            positional.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string_view name = argument;
        std::string_view value;
        bool has_value = false;
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            has_value = true;
        }
        const bool takes_value = name == "--module" || name == "--quality" ||
                                 name == "--max-pixels" || name == "--background";
        if (takes_value && !has_value) {
            if (i + 1 >= argc) {
                return Usage("option " + std::string(name) + " needs a value");
            }
            value = argv[++i];
        } else if (!takes_value && has_value) {
            return Usage("option " + std::string(name) + " takes no value");
        }

        if (name == "--module") {
            if (value.empty()) {
                return Usage("option --module needs a path");
            }
            options.module_path = value;
        } else if (name == "--quality") {
            if (!ParseNumber(value, 1, 100, options.quality)) {
                return Usage("--quality must be a whole number from 1 to 100, not '" +
                             std::string(value) + "'");
            }
        } else if (name == "--max-pixels") {
            if (!ParseNumber<std::uint64_t>(value, 1, ~std::uint64_t{0}, options.max_pixels)) {
                return Usage("--max-pixels must be a positive whole number, not '" +
                             std::string(value) + "'");
            }
        } else if (name == "--background") {
            if (!ParseColour(value, options.background)) {
                return Usage("--background must be a colour as #rrggbb, not '" +
                             std::string(value) + "'");
            }
        } else if (name == "--lossless") {
            options.lossless = true;
        } else if (name == "--strip") {
            options.strip = true;
        } else if (name == "--no-auto-orient") {
            options.auto_orient = false;
        } else if (name == "--info") {
            info = true;
        } else if (name == "--demo") {
            demo = true;
        } else if (name == "--demo-original") {
            demo_original = true;
        } else if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else {
            return Usage("unknown option " + std::string(argument));
        }
    }

    if (help) {
        options.mode = Mode::kHelp;
        return options;
    }
    if (version) {
        options.mode = Mode::kVersion;
        return options;
    }
    if (int(info) + int(demo) + int(demo_original) > 1) {
        return Usage("--info, --demo and --demo-original cannot be combined");
    }
    if (info) {
        if (!positional.empty()) {
            return Usage("--info takes no file names");
        }
        options.mode = Mode::kInfo;
        return options;
    }
    if (demo || demo_original) {
        if (positional.size() != 1) {
            return Usage(std::string(demo ? "--demo" : "--demo-original") +
                         " takes one file name, the OUTPUT");
        }
        options.mode = demo ? Mode::kDemo : Mode::kDemoOriginal;
        options.output = positional[0];
        return options;
    }
    if (positional.size() != 2) {
        return Usage(positional.empty() ? "no INPUT and OUTPUT given"
                                        : "expected INPUT and OUTPUT, got " +
                                              std::to_string(positional.size()) + " file names");
    }
    options.mode = Mode::kApply;
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

}  // namespace filterhost
