#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "native_path.h"

namespace filterhost {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

Expected<std::vector<std::uint8_t>> ReadInputFile(const std::string& path) {
    // Checked first: fopen opens a folder on POSIX systems (only reading it fails) and refuses
    // one with a vague reason on Windows.
    std::error_code error;
    const std::filesystem::path name = PathFromNative(path);
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    if (!error && std::filesystem::is_directory(status)) {
        return Failure{"is a directory"};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return Failure{"cannot open: " + ErrnoText(errno)};
    }
    std::vector<std::uint8_t> bytes;
    try {
        // Regular files are read in one go; pipes and devices in chunks until their end.
        std::uintmax_t expected = 0;
        if (!error && std::filesystem::is_regular_file(status)) {
            expected = std::filesystem::file_size(name, error);
            if (error) {
                expected = 0;
            }
        }
        bytes.resize(static_cast<std::size_t>(expected) + 1);
        std::size_t used = 0;
        for (;;) {
            if (used == bytes.size()) {
                bytes.resize(bytes.size() * 2);
            }
            const std::size_t got =
                std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
            used += got;
            if (got == 0) {
                break;
            }
        }
        if (std::ferror(file.get())) {
            return Failure{"cannot read: " + ErrnoText(errno)};
        }
        bytes.resize(used);
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to read the file"};
    }
    return bytes;
}

}  // namespace filterhost
