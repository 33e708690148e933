// filterhost's command line.

#ifndef RIPPLE_HOST_COMMAND_LINE_H
#define RIPPLE_HOST_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"
#include "codecs/image_codec.h"
#include "picture/expected.h"
#include "picture/image.h"
#include "pipeline/picture_preparation.h"
#include "platform/standard_streams.h"

namespace filterhost {

enum class Mode {
    kApply,         // INPUT OUTPUT, or INPUT... -o PATTERN
    kInfo,          // --info
    kListFormats,   // --list-formats
    kDemo,          // --demo OUTPUT
    kDemoOriginal,  // --demo-original OUTPUT
    kHelp,
    kVersion,
};

struct Options {
    Mode mode = Mode::kApply;
    std::string module_path;   // empty: the module installed beside filterhost
    PictureSettings settings;  // --quality, --keep, --max-pixels and the others for each picture
    const FormatInfo* format = nullptr;  // --format; otherwise each output's extension
    int jobs = 0;                        // 0: the cores the process may use
    std::uint64_t max_memory = 0;        // 0: from the memory the machine has available
    bool quiet = false;
    bool recursive = false;  // -r: folder INPUTs with their subfolders
    bool overwrite = false;  // an output may replace its own input
    std::vector<std::string> inputs;
    // The OUTPUT of `INPUT OUTPUT`, or the PATTERN of -o; the output of --demo.
    std::string output;
    bool output_is_pattern = false;
};

// What the options and file names of a command line have given so far.
struct CommandLineWords;

// One entry of the table the parser, --help's options and the manual's check come from.
struct OptionInfo {
    const char* name;          // "--quality"
    const char* short_name;    // "-j", or null
    const char* value_name;    // "N", or null for a switch
    const char* default_text;  // what applies without the option, or null
    const char* description;
    // Stores `value` (empty for a switch) in `words`; returns the message of a bad value.
    // `spelled` is the name as the user wrote it, long or short.
    std::optional<std::string> (*store)(CommandLineWords& words, std::string_view spelled,
                                        std::string_view value);
    // The formats the option reaches, which the description goes on with: made from the format
    // table when --help is printed, as on Windows the system's codecs decide them; null where
    // the description is whole.
    std::string (*formats)() = nullptr;
};

// Every option, in the order --help lists them.
std::span<const OptionInfo> OptionTable();

// Fails with the message of a usage error (kind kUsage).
Expected<Options> ParseCommandLine(int argc, const char* const* argv);

// What `options` ask of the batch planner.
BatchRequest BatchRequestOf(const Options& options);

// The text of --help.
std::string UsageText();

// The text of --list-formats: one line a format, its fields apart by tabs (see FormatListText in
// command_line.cpp and the manual's --list-formats).
std::string FormatListText();

// A whole number of bytes with an optional K, M, G or T (powers of 1024), and an optional B or
// iB after it: "512M", "4GiB", "1000000".
std::optional<std::uint64_t> ParseByteCount(const std::string& text);

}  // namespace filterhost

#endif  // RIPPLE_HOST_COMMAND_LINE_H
