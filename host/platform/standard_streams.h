// The standard streams: the name that stands for them, and what differs between systems about
// them (whether one is a terminal, and whether its bytes pass untouched).

#ifndef RIPPLE_HOST_STANDARD_STREAMS_H
#define RIPPLE_HOST_STANDARD_STREAMS_H

#include <cstdio>

namespace filterhost {

// The name standing for standard input as INPUT and standard output as OUTPUT.
inline constexpr const char* kStandardStream = "-";

// Whether stderr is a terminal, where a progress line belongs.
bool StderrIsTerminal();

// Makes `stream` pass bytes as they are. Windows opens the standard streams in text mode,
// which would turn a picture's line ends into CR LF and stop reading at a 0x1A byte; elsewhere
// every stream is binary already.
void UseBinaryMode(std::FILE* stream);

}  // namespace filterhost

#endif  // RIPPLE_HOST_STANDARD_STREAMS_H
