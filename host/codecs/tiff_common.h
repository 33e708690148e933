// What TIFF reading and writing share: a file in memory that libtiff reads or builds, a libtiff
// handle on it that collects its own messages, and the unit libtiff counts the IPTC tag in.

#ifndef RIPPLE_HOST_TIFF_COMMON_H
#define RIPPLE_HOST_TIFF_COMMON_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace filterhost {

struct TiffMessages {
    std::string error;  // the first one: later ones tend to follow from it
};

// A file in memory: the input bytes, or the output being built.
struct TiffMemoryFile {
    const std::uint8_t* bytes = nullptr;  // reading
    std::size_t size = 0;
    std::vector<std::uint8_t>* out = nullptr;  // writing
    std::uint64_t position = 0;
    bool failed = false;  // writing ran out of memory

    std::uint64_t Size() const { return out != nullptr ? out->size() : size; }
    const std::uint8_t* Data() const { return out != nullptr ? out->data() : bytes; }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A handle on `file` in libtiff's `mode` ("rm" to read, "w" to write), its error messages kept
// in `messages`; nothing when libtiff cannot open one. Reading, libtiff's allocations are
// bounded by the file's size.
TiffHandle OpenTiff(const char* mode, TiffMemoryFile& file, TiffMessages& messages);

// The size of one unit of the IPTC tag's count: libtiff has registered it as 32-bit words in
// some versions and as bytes in others, whatever type a file stores it in.
std::size_t IptcTagUnit(TIFF* tif);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_COMMON_H
