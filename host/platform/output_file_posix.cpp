#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

namespace filterhost {

Expected<OutputFile> OutputFile::CreateTemporary(const std::string& path, const std::string& stem,
                                                 const std::string& folder,
                                                 const std::unique_lock<std::mutex>& lock) {
    std::string temporary = stem + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return WriteFailure("cannot create a file in " + folder + ": " + ErrnoText(errno));
    }
    RegisterTemporaryFile(temporary, lock);
    // mkstemp makes the file private (0600); give it the mode the target has, or the one a
    // newly created file would get.
    struct stat target {};
    mode_t mode = 0;
    if (stat(path.c_str(), &target) == 0) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A failure is not fatal: the file is still written, only with mkstemp's own mode.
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
