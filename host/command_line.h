// filterhost's command line.

#ifndef RIPPLE_HOST_COMMAND_LINE_H
#define RIPPLE_HOST_COMMAND_LINE_H

#include <cstdint>
#include <string>

#include "expected.h"
#include "image.h"
#include "image_codec.h"
#include "picture_pipeline.h"

namespace filterhost {

enum class Mode {
    kApply,         // INPUT OUTPUT
    kInfo,          // --info
    kDemo,          // --demo OUTPUT
    kDemoOriginal,  // --demo-original OUTPUT
    kHelp,
    kVersion,
};

struct Options {
    Mode mode = Mode::kApply;
    std::string module_path;  // empty: the module installed beside filterhost
    int quality = kDefaultQuality;
    bool lossless = false;
    bool strip = false;
    bool auto_orient = true;
    Rgb background;
    std::uint64_t max_pixels = kDefaultMaxPixels;
    std::string input;
    std::string output;
};

// Fails with the message of a usage error.
Expected<Options> ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string UsageText();

}  // namespace filterhost

#endif  // RIPPLE_HOST_COMMAND_LINE_H
