// FindNextSeparator on arbitrary NUL-terminated bytes, against a model written here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image_filter.h"

namespace {

// The entry at `text` is closed by its first ';'; null when there is none or when it ends the
// text.
const char* Model(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ';') {
            return p[1] == '\0' ? nullptr : p;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text ends at the first NUL of the input, or at a NUL added after it.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::unique_ptr<FilterBase> filter(CreateInstance());
    if (!filter) {
        return 0;
    }
    if (size % 2 == 1) {
        filter->GetIdList();  // the answer must not depend on the object's state
    }
    const char* got = filter->FindNextSeparator(text.data());
    const char* expected = Model(text.data());
    if (got != expected) {
        std::fprintf(stderr, "FindNextSeparator answered offset %td, model %td\n",
                     got ? got - text.data() : -1, expected ? expected - text.data() : -1);
        std::abort();
    }
    if (filter->FindNextSeparator(nullptr) != nullptr) {
        std::abort();
    }
    return 0;
}
