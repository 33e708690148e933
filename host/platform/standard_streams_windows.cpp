/*
 * Answers both questions through the C runtime descriptor behind each stream.
 */
#include <fcntl.h>
#include <io.h>

#include "platform/standard_streams.h"

namespace filterhost {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace filterhost
