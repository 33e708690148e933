// The system's words for an errno value, as messages give a failure's cause.

#ifndef RIPPLE_HOST_ERRNO_TEXT_H
#define RIPPLE_HOST_ERRNO_TEXT_H

#include <cstring>
#include <string>

namespace filterhost {

inline std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace filterhost

#endif  // RIPPLE_HOST_ERRNO_TEXT_H
