// The host's own TIFF directory reader and writer (what filterhost.exe, and a build without
// exiv2, use for a TIFF's metadata) on arbitrary bytes: the metadata is read, the camera's EXIF
// with it, and written into the same file. A file that is written reads again, with the same
// items; nothing crashes, hangs or takes more than the metadata limit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata/tiff_metadata.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The comments as the one description they are written into.
std::string Described(const std::vector<std::string>& comments) {
    std::string description;
    for (const std::string& comment : comments) {
        description += (description.empty() ? "" : "\n") + comment;
    }
    return description;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    filterhost::Metadata metadata;
    std::vector<std::string> notes;
    filterhost::ReadTiffMetadata(data, size, metadata, notes);
    for (const std::string& note : notes) {
        if (note.empty()) {
            Fail("an empty note");
        }
    }
    filterhost::Expected<std::vector<std::uint8_t>> written =
        filterhost::WithTiffMetadata(data, size, metadata);
    if (!written) {
        if (written.reason().empty()) {
            Fail("writing failed without a reason");
        }
        return 0;
    }
    filterhost::Metadata again;
    notes.clear();
    filterhost::ReadTiffMetadata(written->data(), written->size(), again, notes);
    if (again.icc_profile != metadata.icc_profile || again.xmp != metadata.xmp ||
        Described(again.comments) != Described(metadata.comments)) {
        Fail("the written file reads back other items");
    }
    // The camera's EXIF alone, as the system's encoder leaves the rest to it.
    filterhost::Expected<std::vector<std::uint8_t>> with_exif =
        filterhost::WithTiffExif(data, size, metadata.exif);
    if (!with_exif && with_exif.reason().empty()) {
        Fail("adding the EXIF failed without a reason");
    }
    return 0;
}
