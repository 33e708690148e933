// Small operations on text that several floors share.

#ifndef RIPPLE_HOST_TEXT_H
#define RIPPLE_HOST_TEXT_H

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace filterhost {

// `text` in lower case: names and extensions a user may type in any case.
inline std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace filterhost

#endif  // RIPPLE_HOST_TEXT_H
