/*
 * Answers the terminal question with isatty; binary mode needs no work.
 */
#include <unistd.h>

#include "platform/standard_streams.h"

namespace filterhost {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseBinaryMode(std::FILE*) {}

}  // namespace filterhost
