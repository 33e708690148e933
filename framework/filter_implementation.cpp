#include "filter_implementation.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kIdListBytes = 6;  // four code bytes, ';', NUL
}  // namespace

FilterImplementation::~FilterImplementation() {
    if (idListCache != nullptr) {
        std::free(idListCache);
        idListCache = nullptr;
    }
}

const char* FilterImplementation::GetIdList() noexcept {
    if (idListCache != nullptr) {
        return idListCache;
    }
    char* list = static_cast<char*>(std::malloc(kIdListBytes));
    if (list == nullptr) {
        return nullptr;  // idListCache stays null so a later call can try again
    }
    idListCache = list;
    // Through the table, so the most derived filter's code is used.
    const std::uint32_t id = GetId();
    for (int i = 0; i < 4; ++i) {
        list[i] = static_cast<char>((id >> (8 * i)) & 0xFFu);
    }
    list[4] = ';';
    list[5] = '\0';
    return list;
}

const char* FilterImplementation::FindNextSeparator(const char* text) noexcept {
    if (text == nullptr) {
        return nullptr;
    }
    const char* separator = std::strchr(text, ';');
    if (separator == nullptr || separator[1] == '\0') {
        return nullptr;
    }
    return separator;
}
