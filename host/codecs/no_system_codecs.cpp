// Where the system offers no codecs to the host: a format is read and written by the
// libraries a build brings, or not at all.

#include <string>

#include "codecs/system_codecs.h"

namespace filterhost {

namespace {

Failure NotBuiltIn(const FormatInfo& format) {
    return Failure{std::string(format.name) + " support is not built into this filterhost"};
}

}  // namespace

bool SystemReads(const FormatInfo&) { return false; }

bool SystemWrites(const FormatInfo&) { return false; }

bool SystemWrites16Bits(const FormatInfo&) { return false; }

FormatTakes SystemTakes(const FormatInfo&) { return {}; }

std::string SystemCodecMissing(const FormatInfo&) { return {}; }

Expected<DecodedPicture> DecodeWithSystem(const FormatInfo& format, const std::uint8_t*,
                                          std::size_t, const ImageLimits&) {
    return NotBuiltIn(format);
}

Status EncodeWithSystem(const FormatInfo& format, const Image&, const Metadata&,
                        const EncodeOptions&, std::FILE*) {
    return NotBuiltIn(format);
}

}  // namespace filterhost
