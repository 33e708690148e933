/*
 * Turns the arguments into an Options value or a usage failure, and composes the help and format
 * texts. ParseCommandLine sorts the arguments into options and file names; the table kOptions
 * gives each option a store function that checks the value and writes it into a shared
 * CommandLineWords. Conflicts between different options are judged after the last argument, in
 * ModeFrom, which picks the mode and hands out the input and output names. OptionsText reads the
 * same table, so an option added there is both parsed and shown in the help.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/text.h"

namespace filterhost {

// Collects what the arguments say while ParseCommandLine walks them. Settings go straight into
// options; the switches that choose a mode stay separate flags, since whether they fit together
// and with the file names is known only once the whole line is read. ModeFrom then takes it over.
struct CommandLineWords {
    Options options;
    std::vector<std::string> positional;  // INPUT, OUTPUT and the like
    // Unset means -o was not given. An empty pattern is refused when stored, so a set one has at
    // least one character.
    std::optional<std::string> pattern;   // -o
    bool info = false;
    bool list_formats = false;
    bool demo = false;
    bool demo_original = false;
    bool help = false;
    bool version = false;
    // --keep and --strip both say what to write; given together, one would be ignored.
    bool keep = false;
    bool strip = false;
};

namespace {

// Failures made here carry ErrorKind::kUsage, which sets a mistake on the command line apart from
// other kinds of failure.
Failure Usage(const std::string& message) { return Failure{message, ErrorKind::kUsage}; }

template <class T>
bool ParseNumber(std::string_view text, T minimum, T maximum, T& value) {
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not belong to the number, so the end has to be checked too: "90%" and "9 0" fail, as does a
    // number too large for T. The caller's value is written only on success and otherwise keeps
    // what it had.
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
    // "#ff8000" loses its # and leaves six characters, read in pairs as 255, 128 and 0.
    if (!text.empty() && text[0] == '#') {
        text.remove_prefix(1);
    }
    // The length has to be settled first, because the loop reads two characters at 0, 2 and 4
    // without looking for the end.
    if (text.size() != 6) {
        return false;
    }
    std::uint8_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, parts[i], 16);
        // A pair such as "7g" parses as 7 without an error but ends one character early, so the
        // end is compared as well.
        if (error != std::errc{} || end != first + 2) {
            return false;
        }
    }
    // Written only once the three pairs have parsed, so a bad colour leaves the caller's value
    // untouched.
    colour = Rgb{parts[0], parts[1], parts[2]};
    return true;
}

using Problem = std::optional<std::string>;

// "--quality must be ..., not 'high'".
std::string NotValue(std::string_view must, std::string_view value) {
    return std::string(must) + ", not '" + std::string(value) + "'";
}

// "icc,exif", "none": what a --keep list keeps; nothing for a word not in the list, an empty
// item or none among others.
std::optional<KeptMetadata> ParseKeepList(std::string_view list) {
    // Answered before the loop, which has no row for the word none; "icc,none" therefore fails
    // there.
    if (list == "none") {
        return KeptMetadata{false, false, false, false, false, false};
    }
    // Starts with nothing kept rather than with the defaults, so the list names exactly what
    // stays.
    KeptMetadata keep{false, false, false, false, false, false};
    // Pairs a word with the member it switches on. A new kind of metadata needs a row here and its
    // word in the description and the message of --keep.
    const struct {
        std::string_view name;
        bool KeptMetadata::*kind;
    } kKinds[] = {{"icc", &KeptMetadata::icc},         {"exif", &KeptMetadata::exif},
                  {"xmp", &KeptMetadata::xmp},         {"iptc", &KeptMetadata::iptc},
                  {"comment", &KeptMetadata::comment}, {"resolution", &KeptMetadata::resolution}};
    while (true) {
        // For "icc,exif" the first round finds the comma at 3, sets icc and drops 4 characters;
        // the second finds no comma, sets exif and returns. "icc," leaves an empty word after the
        // comma, which matches no row and fails. A word given twice just sets the same flag again.
        const std::size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                       [&](const auto& k) { return k.name == word; });
        if (kind == std::end(kKinds)) {
            return std::nullopt;
        }
        keep.*(kind->kind) = true;
        if (comma == std::string_view::npos) {
            return keep;
        }
        list.remove_prefix(comma + 1);
    }
}

// "into JPEG, WebP and HEIC": the formats of this build whose writer follows an option.
std::string IntoFormats(bool (*takes)(const FormatInfo&)) {
    const std::string names = WrittenFormatsWhere(takes);
    // An empty list would leave the help text hanging after "into", so it gets words of its own.
    return names.empty() ? "into no format of this build" : "into " + names;
}

// Switches and values, in the order --help lists them.
const OptionInfo kOptions[] = {
    {"--output", "-o", "PATTERN", nullptr,
     "write each INPUT to PATTERN, where %s stands for the input's file name without its "
     "extension, %d for its folder below a folder INPUT (made as needed) and %% for a %; - is "
     "standard output",
     [](CommandLineWords& words, std::string_view spelled, std::string_view value) -> Problem {
         // Reached by --output= or by an empty argument; a value missing altogether is caught in
         // ParseCommandLine.
         if (value.empty()) {
             return "option " + std::string(spelled) + " needs a pattern";
         }
         // A second pattern is an error, while for the other options that take a value the last
         // one given wins.
         if (words.pattern) {
             return "option " + std::string(spelled) + " given twice";
         }
         words.pattern = std::string(value);
         return {};
     }},
    {"--format", nullptr, "FORMAT", "the output's extension",
     "the format to write, needed when OUTPUT is -:",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         // A null result marks a name that was not recognised. Otherwise the pointer is kept, and
         // CheckFormatAgrees compares it with the row that the output's extension names.
         words.options.format = FormatFromName(std::string(value));
         if (!words.options.format) {
             return NotValue("--format must be " + WrittenFormatNames(", ", " or "), value);
         }
         return {};
     },
     [] { return WrittenFormatNames(", ", " or "); }},
    {"--jobs", "-j", "N", "the cores filterhost may use", "filter N pictures at once",
     [](CommandLineWords& words, std::string_view spelled, std::string_view value) -> Problem {
         // The literals make T an int, so "-1" parses as a number and then fails for being below
         // 1.
         if (!ParseNumber(value, 1, 4096, words.options.jobs)) {
             return NotValue(std::string(spelled) + " must be a whole number from 1 to 4096",
                             value);
         }
         return {};
     }},
    {"--max-memory", nullptr, "BYTES", "3/4 of the memory available at start",
     "start no picture while those running would need more than BYTES together (K, M, G or "
     "T suffix); a picture larger than BYTES runs alone",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         // Zero, an unknown suffix and a size past 64 bits come back as nothing too, so one
         // message has to serve for them all.
         const std::optional<std::uint64_t> bytes = ParseByteCount(std::string(value));
         if (!bytes) {
             return NotValue("--max-memory must be a positive size such as 512M or 4G", value);
         }
         words.options.max_memory = *bytes;
         return {};
     }},
    {"--quiet", "-q", nullptr, nullptr, "show no progress line on a terminal",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.quiet = true;
         return {};
     }},
    {"--recursive", "-r", nullptr, nullptr,
     "take the pictures in the subfolders of a folder INPUT too",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.recursive = true;
         return {};
     }},
    {"--overwrite", nullptr, nullptr, nullptr,
     "let an output replace its own INPUT; without it, a batch that would replace an original "
     "is refused before anything runs",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.overwrite = true;
         return {};
     }},
    {"--module", nullptr, "PATH", "the ripple module installed beside filterhost",
     "the filter module to load",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         if (value.empty()) {
             return "option --module needs a path";
         }
         words.options.module_path = value;
         return {};
     }},
    {"--quality", nullptr, "N", "90", "the quality of lossy output, 1 to 100,",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         if (!ParseNumber(value, 1, 100, words.options.settings.encode.quality)) {
             return NotValue("--quality must be a whole number from 1 to 100", value);
         }
         return {};
     },
     [] { return IntoFormats(FormatTakesQuality); }},
    {"--lossless", nullptr, nullptr, nullptr, "write losslessly",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.settings.encode.lossless = true;
         return {};
     },
     [] { return IntoFormats(FormatTakesLossless); }},
    {"--png-compression", nullptr, "fast|default|small", "default",
     "how hard to compress PNG output: fast is quickest, small gives the smallest files",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         // Bound to the setting itself, so the word matched below is stored at once; a word not
         // listed leaves the setting as it was.
         PngEffort& effort = words.options.settings.encode.png_effort;
         if (value == "fast") {
             effort = PngEffort::kFast;
         } else if (value == "default") {
             effort = PngEffort::kDefault;
         } else if (value == "small") {
             effort = PngEffort::kSmall;
         } else {
             return NotValue("--png-compression must be fast, default or small", value);
         }
         return {};
     }},
    {"--progressive", nullptr, nullptr, nullptr,
     "write progressive JPEG, which shows whole at low detail first",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.settings.encode.progressive = true;
         return {};
     }},
    {"--subsampling", nullptr, "444|422|420", "420",
     "the colour detail of JPEG output: 444 keeps all of it, 420 a quarter",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         ChromaSubsampling& subsampling = words.options.settings.encode.subsampling;
         if (value == "444") {
             subsampling = ChromaSubsampling::k444;
         } else if (value == "422") {
             subsampling = ChromaSubsampling::k422;
         } else if (value == "420") {
             subsampling = ChromaSubsampling::k420;
         } else {
             return NotValue("--subsampling must be 444, 422 or 420", value);
         }
         return {};
     }},
    {"--compression", nullptr, "none|lzw|deflate|jpeg", "deflate",
     "how TIFF output is compressed; jpeg is lossy and follows --quality and --subsampling",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         TiffCompression& compression = words.options.settings.encode.tiff_compression;
         if (value == "none") {
             compression = TiffCompression::kNone;
         } else if (value == "lzw") {
             compression = TiffCompression::kLzw;
         } else if (value == "deflate") {
             compression = TiffCompression::kDeflate;
         } else if (value == "jpeg") {
             compression = TiffCompression::kJpeg;
         } else {
             return NotValue("--compression must be none, lzw, deflate or jpeg", value);
         }
         return {};
     }},
    {"--keep", nullptr, "LIST", "all of them",
     "the metadata to write, a comma-separated list of icc, exif, xmp, iptc, comment and "
     "resolution, or none; --keep icc drops what identifies the camera, the place and the "
     "author, and keeps the colours right",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         // The list replaces the whole set, so after --keep icc --keep exif only exif is kept. The
         // flag beside it is for ModeFrom, which could not tell from the set alone whether --keep
         // none or --strip had been given.
         if (const auto keep = ParseKeepList(value)) {
             words.options.settings.keep = *keep;
             words.keep = true;
             return {};
         }
         return NotValue(
             "--keep must be none or a list of icc, exif, xmp, iptc, comment and "
             "resolution",
             value);
     }},
    {"--strip", nullptr, nullptr, nullptr,
     "write no metadata, as --keep none, which it cannot be combined with: no profile "
     "(colours may then shift), resolution, EXIF, XMP, IPTC, comments or text",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         // Writes the same member as --keep. words.strip is what lets ModeFrom refuse the two
         // together, where otherwise the later one would win.
         words.options.settings.keep = KeptMetadata{false, false, false, false, false, false};
         words.strip = true;
         return {};
     }},
    {"--no-auto-orient", nullptr, nullptr, nullptr,
     "keep the stored pixels and the EXIF orientation as they are",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.settings.auto_orient = false;
         return {};
     }},
    {"--background", nullptr, "COLOUR", "#ffffff",
     "the colour under transparent pixels in JPEG output, as #rrggbb",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         if (!ParseColour(value, words.options.settings.background)) {
             return NotValue("--background must be a colour as #rrggbb", value);
         }
         return {};
     }},
    {"--max-pixels", nullptr, "N", "400000000",
     "refuse pictures of more than N pixels; a picture takes about 6 bytes a pixel "
     "plus what its codecs need",
     [](CommandLineWords& words, std::string_view, std::string_view value) -> Problem {
         // T is named here because the int 1 and the 64-bit maximum would give its deduction two
         // different answers. The maximum is the largest number 64 bits hold, so the range itself
         // refuses only 0; larger numbers already fail to parse.
         if (!ParseNumber<std::uint64_t>(value, 1, ~std::uint64_t{0},
                                         words.options.settings.limits.max_pixels)) {
             return NotValue("--max-pixels must be a positive whole number", value);
         }
         return {};
     }},
    {"--strict", nullptr, nullptr, nullptr,
     "refuse damaged files that can still be read, such as a JPEG cut short",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.options.settings.limits.refuse_damage = true;
         return {};
     }},
    {"--demo", nullptr, nullptr, nullptr, "ripple a built-in picture instead of reading INPUT",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.demo = true;
         return {};
     }},
    {"--demo-original", nullptr, nullptr, nullptr,
     "write the built-in picture without filtering it",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.demo_original = true;
         return {};
     }},
    {"--info", nullptr, nullptr, nullptr, "print the module's identifier code and identifier list",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.info = true;
         return {};
     }},
    {"--list-formats", nullptr, nullptr, nullptr,
     "print every format filterhost knows, one a line, for scripts: its name, --format "
     "values, extensions and what this build does with it (read, write, 16-bit, animation, "
     "quality, lossless), apart by tabs",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.list_formats = true;
         return {};
     }},
    {"--help", "-h", nullptr, nullptr, "print this help",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.help = true;
         return {};
     }},
    {"--version", nullptr, nullptr, nullptr, "print filterhost's version",
     [](CommandLineWords& words, std::string_view, std::string_view) -> Problem {
         words.version = true;
         return {};
     }},
};

// Compares whole names, so an abbreviation such as --qual is not found. The pointer leads into the
// constant table and stays valid; null means there is no such option.
const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : kOptions) {
        // The null test has to come first, since a string_view cannot be compared with a null
        // pointer.
        if (name == option.name || (option.short_name != nullptr && name == option.short_name)) {
            return &option;
        }
    }
    return nullptr;
}

// --format and the output's extension name the same format, where the extension names one;
// standard output has none and needs --format.
Status CheckFormatAgrees(const Options& options) {
    if (options.output == kStandardStream) {
        if (!options.format) {
            return Usage("an OUTPUT of - needs --format to name the format");
        }
        return {};
    }
    // Null when the extension names no format; that passes here, even without --format, because a
    // clash needs both sides to be known. Formats are compared by address, so both lookups have to
    // hand out pointers to the same rows: --format jpeg and an output ending in .jpg agree by
    // meeting at one row.
    const FormatInfo* const named = FormatFromExtension(options.output);
    if (options.format != nullptr && named != nullptr && named != options.format) {
        return Usage(std::string("--format ") + options.format->name + " disagrees with " +
                     (options.output_is_pattern ? "-o " : "OUTPUT ") + options.output +
                     ", which names " + named->name);
    }
    return {};
}

// The mode the switches ask for, and the files it works on.
Expected<Options> ModeFrom(CommandLineWords words) {
    Options& options = words.options;
    std::vector<std::string>& positional = words.positional;
    const std::optional<std::string>& pattern = words.pattern;
    // Help and version come before the conflict checks, so --help answers even beside options that
    // do not go together. An unknown option or a bad value has already failed in ParseCommandLine
    // by then.
    if (words.help) {
        options.mode = Mode::kHelp;
        return options;
    }
    if (words.version) {
        options.mode = Mode::kVersion;
        return options;
    }
    // Stands before the modes below, so the pair is refused with --info or --list-formats as well,
    // where no picture is written.
    if (words.keep && words.strip) {
        return Usage("--keep and --strip cannot be combined: --strip writes no metadata at all");
    }
    // Handled apart from the other three switches, because the count further down leaves
    // list_formats out.
    if (words.list_formats) {
        if (words.info || words.demo || words.demo_original) {
            return Usage(
                "--list-formats cannot be combined with --info, --demo or --demo-original");
        }
        if (!positional.empty() || pattern) {
            return Usage("--list-formats takes no file names");
        }
        options.mode = Mode::kListFormats;
        return options;
    }
    // Adds up the flags, so --info with --demo gives 2 and is refused. From here on at most one of
    // the three is set, and the branches below can be tested in turn.
    if (int(words.info) + int(words.demo) + int(words.demo_original) > 1) {
        return Usage("--info, --demo and --demo-original cannot be combined");
    }
    if (words.info) {
        if (!positional.empty() || pattern) {
            return Usage("--info takes no file names");
        }
        options.mode = Mode::kInfo;
        return options;
    }
    if (words.demo || words.demo_original) {
        const char* which = words.demo ? "--demo" : "--demo-original";
        // The pattern counts as a file name: -o out.png alone gives 0 + 1 = 1 and passes, while
        // other.png -o out.png gives 1 + 1 = 2 and fails.
        if (positional.size() + (pattern ? 1 : 0) != 1) {
            return Usage(std::string(which) + " takes one file name, the OUTPUT");
        }
        options.mode = words.demo ? Mode::kDemo : Mode::kDemoOriginal;
        // With a sum of 1, positional[0] exists whenever there is no pattern. The output has to be
        // set before CheckFormatAgrees, which reads it.
        options.output = pattern ? *pattern : positional[0];
        if (Status agreed = CheckFormatAgrees(options); !agreed) {
            return agreed.failure();
        }
        return options;
    }
    options.mode = Mode::kApply;
    // With -o the file names are all inputs, however many there are. Without it there must be
    // exactly two, as the roles of INPUT and OUTPUT then come from their places.
    if (pattern) {
        if (positional.empty()) {
            return Usage("no INPUT given");
        }
        // Moved out, so positional must not be read after this; the test for an empty list has to
        // stay above.
        options.inputs = std::move(positional);
        options.output = *pattern;
        // Set before CheckFormatAgrees runs, whose message says "-o" or "OUTPUT" by this flag.
        options.output_is_pattern = true;
    } else {
        if (positional.size() != 2) {
            return Usage(positional.empty()
                             ? "no INPUT and OUTPUT given"
                             : "expected INPUT and OUTPUT, got " +
                                   std::to_string(positional.size()) +
                                   (positional.size() == 1 ? " file name" : " file names") +
                                   " (several inputs need -o PATTERN)");
        }
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    if (Status agreed = CheckFormatAgrees(options); !agreed) {
        return agreed.failure();
    }
    // Standard input can be read through only once, so a second - would find nothing left. The
    // names are compared as they were typed.
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) > 1) {
        return Usage("standard input (-) can be an INPUT only once");
    }
    return options;
}

// Words of `text` filled into lines of at most `width` characters, each after `indent`.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t width) {
    std::string wrapped;
    // Starts at indent because the caller has already filled the first line up to there. The
    // result therefore begins without an indent, and it ends without a line break.
    std::size_t column = indent;
    bool first = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // Keeps what follows the space, or nothing after the last word, which is what ends the
        // loop.
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // Wrap("aa bb cc", 2, 7): aa ends at column 4, bb fits since 4 + 1 + 2 = 7, and cc would
        // reach 10, so it opens a new line after two spaces. The first word on a line is never
        // moved, so one longer than the width runs past it instead of leaving an empty line
        // behind.
        if (!first && column + 1 + word.size() > width) {
            wrapped += '\n';
            wrapped.append(indent, ' ');
            column = indent;
            first = true;
        }
        if (!first) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        first = false;
    }
    return wrapped;
}

// Lays the option table out in two columns, the spellings on the left and the descriptions from
// column 24 on, with one line break after each entry.
std::string OptionsText() {
    constexpr std::size_t kIndent = 24;
    constexpr std::size_t kWidth = 79;
    std::string text;
    for (const OptionInfo& option : kOptions) {
        std::string head = "  ";
        if (option.short_name != nullptr) {
            head += option.short_name;
            head += ", ";
        }
        head += option.name;
        if (option.value_name != nullptr) {
            head += ' ';
            head += option.value_name;
        }
        std::string description = option.description;
        // The formats are asked for on each call and follow the description directly, before the
        // default: "the quality of lossy output, 1 to 100, into ...". A description with a formats
        // function has to be worded so that it reads on into them.
        if (option.formats != nullptr) {
            description += ' ';
            description += option.formats();
        }
        if (option.default_text != nullptr) {
            description += " (default: ";
            description += option.default_text;
            description += ')';
        }
        text += head;
        // The head needs a space after it, so 23 characters are the most that can share a line
        // with the description. "  -r, --recursive" has 17 and is padded with 7; "  --subsampling
        // 444|422|420" has 27 and sends its description to the next line.
        if (head.size() + 1 > kIndent) {
            text += '\n';
            text.append(kIndent, ' ');
        } else {
            text.append(kIndent - head.size(), ' ');
        }
        text += Wrap(description, kIndent, kWidth);
        text += '\n';
    }
    return text;
}

}  // namespace

// The span views the constant table itself, not a copy, so it stays valid while the program runs.
std::span<const OptionInfo> OptionTable() { return kOptions; }

// Reads a positive whole number with an optional K, M, G or T, in powers of 1024: 512M is 512 <<
// 20 = 536,870,912. Gives nothing unless the whole text fits that form.
std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
    std::string_view rest = text;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc{} || end == rest.data()) {
        return std::nullopt;
    }
    // Whatever follows the digits becomes the suffix, a space or a decimal point included, so "4
    // G" and "1.5G" match no unit and fail.
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    std::string suffix = Lower(rest);
    // "GiB" and "GB" both come down to g and mean the same factor. The two-letter ending has to be
    // tried first, since taking only the b from "gib" would leave "gi", which is no unit. A plain
    // "B" leaves an empty suffix and a shift of 0, that is, bytes.
    if (suffix.size() >= 2 && suffix.ends_with("ib")) {
        suffix.resize(suffix.size() - 2);
    } else if (!suffix.empty() && suffix.back() == 'b') {
        suffix.pop_back();
    }
    int shift = 0;
    if (suffix == "k") {
        shift = 10;
    } else if (suffix == "m") {
        shift = 20;
    } else if (suffix == "g") {
        shift = 30;
    } else if (suffix == "t") {
        shift = 40;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    // The limit is shifted down rather than the number up, because the shifted number might not
    // fit: with T the largest one taken is 16,777,215, and one more would overflow 64 bits.
    if (number == 0 || number > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return number << shift;
}

// The values are passed by position, so their order has to follow BatchRequest's own; switches put
// in the wrong order would still compile.
BatchRequest BatchRequestOf(const Options& options) {
    return BatchRequest{options.inputs,    options.output,    options.output_is_pattern,
                        options.recursive, options.overwrite, options.format};
}

// The description and the option list are wrapped on each call, because the extensions and format
// names in them depend on the build. The remaining lines are broken by hand and have to be kept
// within the width when edited.
std::string UsageText() {
    // One format a line, with the sample depths it keeps.
    std::string formats;
    // A format this build cannot read gets no line, so this list may be shorter than that of
    // --list-formats, which has a line for every row.
    for (const FormatInfo* row : Formats()) {
        if (FormatReadable(*row)) {
            formats +=
                std::string("  ") + row->name +
                (FormatHolds16Bits(*row) ? ": 8 and 16 bits a sample" : ": 8 bits a sample") +
                (FormatWritable(*row) ? "" : ", read only") + "\n";
        }
    }
    // Filled to 80 columns, the width it was written for.
    const std::string description = Wrap(
        "Applies a filter module's filter to the picture INPUT and writes the result to OUTPUT, "
        "or to each INPUT, several at once, writing the file PATTERN names for it. INPUT's "
        "format is recognised from its content; OUTPUT's extension (" +
            WrittenExtensions() +
            "), or the option --format, chooses the format written. An INPUT of - is standard "
            "input; an OUTPUT of - is standard output, which then gets the picture alone, once "
            "it is complete. The picture is turned upright by its EXIF orientation first. Alpha "
            "is kept, and composited over the background in JPEG. 16-bit samples are kept where "
            "the format holds them and rounded to 8 bits elsewhere. The colour profile, "
            "resolution, EXIF, XMP, IPTC, comments and text go into every output format that "
            "can hold them, unless --keep or --strip says otherwise. A folder as INPUT stands "
            "for the pictures in it (the files with those extensions), with -r those in its "
            "subfolders too. An output file is replaced only when everything for it succeeded; "
            "one that is a symbolic link keeps the link and has its target replaced. An output "
            "that is one of the INPUTs, or a missing output folder, stops the run before "
            "anything is read. An interrupt removes every unfinished output.",
        0, 80);
    return "Usage: filterhost [OPTIONS] INPUT OUTPUT\n"
           "       filterhost [OPTIONS] INPUT... -o PATTERN\n"
           "       filterhost --demo [OPTIONS] OUTPUT\n"
           "       filterhost --info [--module PATH]\n"
           "\n" +
           description +
           "\n"
           "\n"
           "Options:\n" +
           OptionsText() +
           "\n"
           "Formats in this build, with the sample depths each keeps:\n" +
           formats +
           "\n"
           "Exit status: 0 on success; 1 when a file or the module fails (the other\n"
           "pictures are still done); 2 for errors found before anything runs: a wrong\n"
           "command line, or an output with no folder to go into, no format this build\n"
           "writes, or that would replace an input; 128 + the signal's number after an\n"
           "interrupt (130 for Ctrl-C).\n";
}

// One line a format:
//   NAME <tab> --format VALUES <tab> EXTENSIONS <tab> WHAT THIS BUILD DOES
// each list apart by commas: "JPEG\tjpeg,jpg\t.jpg,.jpeg\tread,write,quality". What the build does
// is read, write, 16-bit (written with 16 bits a sample), animation (written whole), quality
// (written following --quality) and lossless (written losslessly with --lossless), or - for
// none, so that no field is empty (a shell's read would run two tabs together). The
// completions and the manual read it: fields and words are only ever added at the end.
std::string FormatListText() {
    // Stops at the first null, so a list may be padded with nulls at its end but must have none
    // between its items.
    const auto joined = [](const auto& items) {
        std::string list;
        for (const char* item : items) {
            if (item == nullptr) {
                break;
            }
            list += list.empty() ? "" : ",";
            list += item;
        }
        return list.empty() ? std::string("-") : list;
    };
    std::string text;
    for (const FormatInfo* row : Formats()) {
        // UsageText asks FormatHolds16Bits about read-only formats as well, so its answer does not
        // imply writing; the 16-bit entry below is therefore tied to this flag.
        const bool writes = FormatWritable(*row);
        const char* const abilities[] = {
            FormatReadable(*row) ? "read" : nullptr,
            writes ? "write" : nullptr,
            writes && FormatHolds16Bits(*row) ? "16-bit" : nullptr,
            FormatAnimates(*row) ? "animation" : nullptr,
            FormatTakesQuality(*row) ? "quality" : nullptr,
            FormatTakesLossless(*row) ? "lossless" : nullptr,
        };
        std::vector<const char*> done;
        // joined would stop at the first null, and an ability can be missing in the middle: read,
        // write, null, animation would come out as "read,write". Copying the rest keeps their
        // order and closes the gaps.
        std::copy_if(std::begin(abilities), std::end(abilities), std::back_inserter(done),
                     [](const char* ability) { return ability != nullptr; });
        text += std::string(row->name) + '\t' + joined(row->names) + '\t' +
                joined(row->extensions) + '\t' + joined(done) + '\n';
    }
    return text;
}

// Walks the arguments once, skipping the program's name, and fails at the first one that is wrong
// by itself; what is wrong only in combination is left to ModeFrom. Options and file names may be
// mixed freely up to a "--".
Expected<Options> ParseCommandLine(int argc, const char* const* argv) {
    CommandLineWords words;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A lone - stands for a standard stream, so it counts as a file name, and so does an empty
        // argument. After "--" everything does, which is how a file called -x.png can be given.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            words.positional.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // --name VALUE, --name=VALUE, -x VALUE or -xVALUE
        std::string_view name = argument;
        std::string_view value;
        bool has_value = false;
        // With one dash, -j8 becomes the name -j and the value 8. Short switches cannot be run
        // together: -qr becomes -q with the value r and is refused below. An equals sign is not
        // split off here, so -j=8 has the value "=8".
        if (argument[1] != '-') {
            if (argument.size() > 2) {
                name = argument.substr(0, 2);
                value = argument.substr(2);
                has_value = true;
            }
        } else if (const std::size_t equals = argument.find('=');
                   equals != std::string_view::npos) {
            // Split at the first =, so the value may contain others: --output=a=b.png gives
            // a=b.png. --output= gives an empty value that still counts as given, so the next
            // argument is left alone.
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            has_value = true;
        }
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) {
            return Usage("unknown option " + std::string(argument));
        }
        const bool takes_value = option->value_name != nullptr;
        if (takes_value && !has_value) {
            if (i + 1 >= argc) {
                return Usage("option " + std::string(name) + " needs a value");
            }
            // The next argument is taken whatever it looks like. That lets "-o -" work, and makes
            // "--jobs --quiet" fail as a bad number. The increment keeps the loop from reading the
            // value again as an argument of its own.
            value = argv[++i];
        } else if (!takes_value && has_value) {
            return Usage("option " + std::string(name) + " takes no value");
        }
        // store returns the text of a problem, or nothing when it took the value. It gets the name
        // as typed, so a message can say -j or --jobs just as the user did.
        if (const Problem problem = option->store(words, name, value)) {
            return Usage(*problem);
        }
    }
    return ModeFrom(std::move(words));
}

}  // namespace filterhost
