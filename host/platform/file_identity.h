// Which file a name leads to, as the system counts files: two names are the same file when
// they lead to the same one, through links, hard links, other spellings or mounts alike.

#ifndef RIPPLE_HOST_FILE_IDENTITY_H
#define RIPPLE_HOST_FILE_IDENTITY_H

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace filterhost {

struct FileIdentity {
    std::uint64_t device = 0;  // the device, or on Windows the volume's serial number
    std::uint64_t file = 0;    // the inode, or on Windows the file index

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file `name` leads to, following symbolic links; nothing when no file is
// there or it cannot be looked at.
std::optional<FileIdentity> IdentifyFile(const std::string& name);

}  // namespace filterhost

#endif  // RIPPLE_HOST_FILE_IDENTITY_H
