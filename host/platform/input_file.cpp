#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "platform/errno_text.h"
#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

// Closes what it opened; standard input stays open.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};

Failure ReadFailure(std::string reason) { return Failure{std::move(reason), ErrorKind::kRead}; }

}  // namespace

std::uint64_t MaxInputBytes(const ImageLimits& limits) {
    constexpr std::uint64_t kContainer = std::uint64_t{64} << 20;
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    if (limits.max_pixels > (kMax - kContainer) / 8) {
        return kMax;
    }
    return limits.max_pixels * 8 + kContainer;
}

Status ReadInputFile(const std::string& path, std::uint64_t max_bytes, InputBytes& bytes,
                     ContentCheck content) {
    std::error_code error;
    std::filesystem::file_status status;
    std::unique_ptr<std::FILE, FileCloser> file;
    const std::filesystem::path name = PathFromNative(path);
    if (path == kStandardStream) {
        UseBinaryMode(stdin);
        error = std::make_error_code(std::errc::not_supported);  // no size to expect
        file.reset(stdin);
    } else {
        // Checked first: fopen opens a folder on POSIX systems (only reading it fails) and
        // refuses one with a vague reason on Windows.
        status = std::filesystem::status(name, error);
        if (!error && std::filesystem::is_directory(status)) {
            return ReadFailure("is a directory");
        }
        errno = 0;
        file.reset(OpenFile(path, "rb"));
        if (!file) {
            return ReadFailure("cannot open: " + ErrnoText(errno));
        }
    }
    try {
        // Regular files are read in one go; pipes and devices in chunks until their end.
        std::uintmax_t expected = 0;
        if (!error && std::filesystem::is_regular_file(status)) {
            expected = std::filesystem::file_size(name, error);
            if (error) {
                expected = 0;
            }
        }
        const auto too_long = [max_bytes] {
            return ReadFailure("file is larger than any picture within --max-pixels could be (" +
                               std::to_string(max_bytes) + " bytes)");
        };
        if (expected > max_bytes) {
            return too_long();
        }
        // One byte more than the expected size, to see the end (or that the file grew).
        const std::size_t cap = static_cast<std::size_t>(
            std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() - 1) + 1);
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected + 1, cap)));
        std::size_t used = 0;
        bool checked = content.check == nullptr;
        for (;;) {
            if (used == bytes.size()) {
                if (!checked && used >= content.signature_bytes) {
                    checked = true;
                    if (Status judged = content.check(bytes.data(), used); !judged) {
                        return judged;
                    }
                }
                if (used >= cap) {
                    return too_long();
                }
                const std::size_t grown =
                    std::min(cap, std::max<std::size_t>(bytes.size() * 2, 65536));
                // A stream that starts as a picture has its buffer set aside at the most it may
                // take, once, so that growing never holds an old copy beside a new one: only
                // what is read is ever touched.
                if (kStreamsSetAsideWhole && checked && grown > bytes.capacity() && grown < cap &&
                    bytes.capacity() < cap) {
                    try {
                        bytes.reserve(cap);
                    } catch (const std::bad_alloc&) {
                        // Grown a step at a time instead.
                    }
                }
                bytes.resize(grown);
            }
            const std::size_t got =
                std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
            used += got;
            if (got == 0) {
                break;
            }
        }
        if (std::ferror(file.get())) {
            return ReadFailure("cannot read: " + ErrnoText(errno));
        }
        bytes.resize(used);
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to read the file", ErrorKind::kResources};
    }
    return {};
}

std::optional<InputHead> PeekInputFile(const std::string& path, std::size_t count) {
    if (path == "-") {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path name = PathFromNative(path);
    if (!std::filesystem::is_regular_file(name, error)) {
        return std::nullopt;
    }
    InputHead head;
    head.size = std::filesystem::file_size(name, error);
    const std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
    if (error || !file) {
        return std::nullopt;
    }
    try {
        head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, head.size)));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    head.bytes.resize(std::fread(head.bytes.data(), 1, head.bytes.size(), file.get()));
    return head;
}

}  // namespace filterhost
