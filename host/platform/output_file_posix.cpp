#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

namespace filterhost {

Expected<OutputFile> OutputFile::CreateTemporary(const std::string& path, const std::string& stem,
                                                 const std::string& folder,
                                                 const std::unique_lock<std::mutex>& lock) {
    // The mode the target has, or the one a newly created file would get.
    struct stat target {};
    mode_t mode = 0;
    if (stat(path.c_str(), &target) == 0) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temporary = stem + "XXXXXX";
#if defined(O_TMPFILE)
    // A file with no name until it is complete: a process killed while writing it leaves
    // nothing behind. Where the file system cannot make one, or /proc cannot name it for
    // linkat, a named file takes its place.
    if (access("/proc/self/fd", X_OK) == 0) {
        const int unnamed = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (unnamed >= 0) {
            // A failure is not fatal: the file is still written, only private.
            static_cast<void>(fchmod(unnamed, mode));
            std::FILE* stream = fdopen(unnamed, "wb");
            if (stream == nullptr) {
                const int saved = errno;
                close(unnamed);
                return WriteFailure("cannot create a file in " + folder + ": " + ErrnoText(saved));
            }
            OutputFile file(path, std::move(temporary), stream);
            file.unnamed_ = true;
            return file;
        }
    }
#endif
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return WriteFailure("cannot create a file in " + folder + ": " + ErrnoText(errno));
    }
    RegisterTemporaryFile(temporary, lock);
    // mkstemp makes the file private (0600); a failure is not fatal: the file is still
    // written, only with mkstemp's own mode.
    static_cast<void>(fchmod(fd, mode));
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        UnregisterTemporaryFile(temporary, lock);
        return WriteFailure("cannot create a file in " + folder + ": " + ErrnoText(saved));
    }
    return OutputFile(path, std::move(temporary), stream);
}

Status OutputFile::NameUnnamed(const std::unique_lock<std::mutex>& lock) {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fileno(stream_));
    // The name's last six characters are made unique, as mkstemp would.
    std::random_device random;
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_path_;
        for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
            name[i] = kLetters[random() % (sizeof kLetters - 1)];
        }
        if (linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_path_ = std::move(name);
            unnamed_ = false;
            RegisterTemporaryFile(temporary_path_, lock);
            return {};
        }
        if (errno != EEXIST) {
            return WriteFailure("cannot name the finished file: " + ErrnoText(errno));
        }
    }
    return WriteFailure("cannot name the finished file: no free name");
}

Expected<OutputFile> OutputFile::CreateForStandardOutput() {
    OutputFile file(kStandardStream, "", nullptr);
    file.held_ = std::make_unique<HeldBytes>();
    file.stream_ = open_memstream(&file.held_->data, &file.held_->size);
    if (file.stream_ == nullptr) {
        file.done_ = true;
        return WriteFailure("not enough memory to hold the picture: " + ErrnoText(errno));
    }
    return file;
}

Status OutputFile::CommitToStandardOutput() {
    errno = 0;
    const bool held = std::fclose(stream_) == 0;
    const int close_error = errno;
    stream_ = nullptr;
    done_ = true;
    if (!held) {
        return WriteFailure("not enough memory to hold the picture: " + ErrnoText(close_error));
    }
    // write(2) rather than stdio: the bytes go out without another copy.
    std::size_t sent = 0;
    while (sent < held_->size) {
        const ssize_t wrote = write(STDOUT_FILENO, held_->data + sent, held_->size - sent);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WriteFailure("cannot write: " + ErrnoText(errno));
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return {};
}

bool OutputFile::SyncToDisk(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

Status OutputFile::RenameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return WriteFailure("cannot replace the file: " + ErrnoText(errno));
    }
    return {};
}

}  // namespace filterhost
