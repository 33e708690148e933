// The name standing for standard input as INPUT and standard output as OUTPUT.

#ifndef RIPPLE_HOST_STANDARD_STREAM_H
#define RIPPLE_HOST_STANDARD_STREAM_H

namespace filterhost {

inline constexpr const char* kStandardStream = "-";

}  // namespace filterhost

#endif  // RIPPLE_HOST_STANDARD_STREAM_H
