/*
 * Looks the name up with stat, which follows links, and builds the comparable identity from the
 * device and inode numbers.
 */
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace filterhost {

std::optional<FileIdentity> IdentifyFile(const std::string& name) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace filterhost
