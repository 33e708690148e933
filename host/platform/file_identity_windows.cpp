#include <windows.h>

#include "platform/file_identity.h"
#include "platform/native_path.h"

namespace filterhost {

std::optional<FileIdentity> IdentifyFile(const std::string& name) {
    // No access asked for: the handle only reads the file's information, so a file open
    // elsewhere or one without read permission can still be identified. Backup semantics let
    // the call open a folder too.
    const HANDLE file = CreateFileW(WideFromUtf8(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL got = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!got) {
        return std::nullopt;
    }
    return FileIdentity{
        information.dwVolumeSerialNumber,
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

}  // namespace filterhost
