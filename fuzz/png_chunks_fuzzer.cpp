// The host's own PNG chunk reader and writer (what filterhost.exe uses beside the system's
// codecs) on arbitrary bytes: the metadata is read, with the compressed chunks inflated within
// the metadata limit, and written back into the same file. A file that fails says why; one
// that reads is written, the written file reads with every CRC right, and writing the same
// metadata into it again changes no byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata/png_chunks.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    filterhost::Metadata metadata;
    std::vector<std::string> notes;
    const filterhost::Status read = filterhost::ReadPngMetadata(data, size, metadata, notes);
    if (!read) {
        if (read.reason().empty()) {
            Fail("reading failed without a reason");
        }
        return 0;
    }
    filterhost::Expected<std::vector<std::uint8_t>> written =
        filterhost::WithPngMetadata(data, size, metadata);
    if (!written) {
        Fail("a file that reads was not written");
    }
    filterhost::Metadata again;
    notes.clear();
    if (!filterhost::ReadPngMetadata(written->data(), written->size(), again, notes)) {
        Fail("the written file does not read");
    }
    for (const std::string& note : notes) {
        if (note.find("CRC") != std::string::npos) {
            Fail(("the written file has a wrong CRC: " + note).c_str());
        }
    }
    filterhost::Expected<std::vector<std::uint8_t>> rewritten =
        filterhost::WithPngMetadata(written->data(), written->size(), metadata);
    if (!rewritten || *rewritten != *written) {
        Fail("writing the same metadata again changed the file");
    }
    return 0;
}
