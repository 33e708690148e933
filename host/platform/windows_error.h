// The text Windows gives for an error code (a GetLastError value or an HRESULT), in UTF-8, for
// every Windows failure the host reports.

#ifndef RIPPLE_HOST_WINDOWS_ERROR_H
#define RIPPLE_HOST_WINDOWS_ERROR_H

#include <cstdint>
#include <string>

namespace filterhost {

// FormatMessageW's text without its trailing full stop and line break, or "error 0x...." when
// the system has none for the code.
std::string WindowsErrorText(std::uint32_t code);

// WindowsErrorText(GetLastError()).
std::string LastWindowsErrorText();

}  // namespace filterhost

#endif  // RIPPLE_HOST_WINDOWS_ERROR_H
