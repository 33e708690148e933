/*
 * Builds an output under a temporary name and swaps it into place at the end. Create opens the
 * temporary file and hands its stream to the object, the caller writes through that stream, and
 * Commit flushes, closes and renames. Every failure in Commit, and destruction without a commit,
 * goes through Discard. The done flag marks that no cleanup is left to do.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "native_path.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <random>

#include "windows_error.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace filterhost {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// The folder the temporary file goes in, so that the final rename never crosses file systems.
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = PathFromNative(path).parent_path();
    // A bare name has no parent, so "out.png" gives "." here and the stem becomes "./.out.png".
    return folder.empty() ? std::string(".") : NativeFromPath(folder);
}

std::string NameOf(const std::string& path) {
    return NativeFromPath(PathFromNative(path).filename());
}

}  // namespace

Expected<OutputFile> OutputFile::Create(const std::string& path) {
    const std::string folder = FolderOf(path);
    // A hidden name beside the target: ".NAME" and a unique suffix.
    std::string hidden = ".";
    hidden += NameOf(path);
    const std::string stem = NativeFromPath(PathFromNative(folder) / PathFromNative(hidden));
#if defined(_WIN32)
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = stem + ".tmp" + std::to_string(random());
        int fd = -1;
        const errno_t error =
            _wsopen_s(&fd, WideFromUtf8(temporary).c_str(),
                      _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        // Exclusive creation fails with EEXIST when the name is taken. Only that error is worth
        // another random suffix; any other would likely recur, so it ends the loop.
        if (error == EEXIST) {
            continue;
        }
        if (error != 0) {
            return Failure{"cannot create a file in " + folder + ": " + ErrnoText(error)};
        }
        std::FILE* stream = _fdopen(fd, "wb");
        if (stream == nullptr) {
            // The error is saved first because the cleanup calls may overwrite errno. No stream
            // took over the descriptor, so it is closed by hand.
            const int saved = errno;
            _close(fd);
            RemoveFile(temporary);
            return Failure{"cannot create a file in " + folder + ": " + ErrnoText(saved)};
        }
        return OutputFile(path, std::move(temporary), stream);
    }
    return Failure{"cannot create a file in " + folder + ": no free temporary name"};
#else
    std::string temporary = stem + ".XXXXXX";
    // mkstemp replaces the six X characters in place, so afterwards the string holds the real
    // name.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return Failure{"cannot create a file in " + folder + ": " + ErrnoText(errno)};
    }
    // mkstemp makes the file private (0600); give it the mode the target has, or the one a
    // newly created file would get.
    struct stat target {};
    mode_t mode = 0;
    if (stat(path.c_str(), &target) == 0) {
        mode = target.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so the old value is put back at once. A mask of
        // 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        // Not fatal: the file is still written, only with mkstemp's own mode.
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        return Failure{"cannot create a file in " + folder + ": " + ErrnoText(saved)};
    }
    return OutputFile(path, std::move(temporary), stream);
#endif
}

// The source is left with no stream and marked done, so its destructor cannot delete the file that
// the new object now owns.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_path_(std::move(other.temporary_path_)),
      stream_(std::exchange(other.stream_, nullptr)),
      done_(std::exchange(other.done_, true)) {}

OutputFile::~OutputFile() { Discard(); }

// Safe to call repeatedly: the first call sets the flag and later ones return. The stream is
// closed before removal because Windows does not normally delete an open file.
void OutputFile::Discard() noexcept {
    if (done_) {
        return;
    }
    done_ = true;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    RemoveFile(temporary_path_);
}

Status OutputFile::Commit() {
    if (done_) {
        return Failure{"output file already closed"};
    }
    // Cleared so that a stale code is not reported. ferror also catches an earlier failed write
    // that set no errno here, and the message then falls back to "write error".
    errno = 0;
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int error = errno;
#if defined(_WIN32)
    if (written && _commit(_fileno(stream_)) != 0) {
        written = false;
        error = errno;
    }
#else
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on incomplete contents.
    if (written && fsync(fileno(stream_)) != 0) {
        written = false;
        error = errno;
    }
#endif
    // Closed even after a failed flush. A close error is kept only if nothing failed earlier, so
    // the first cause is reported.
    const bool closed = std::fclose(stream_) == 0;
    if (written && !closed) {
        error = errno;
    }
    // fclose releases the stream even when it fails, so the pointer is cleared to stop Discard
    // from closing it again.
    stream_ = nullptr;
    if (!written || !closed) {
        Discard();
        return Failure{"cannot write: " + (error != 0 ? ErrnoText(error) : "write error")};
    }
#if defined(_WIN32)
    if (!MoveFileExW(WideFromUtf8(temporary_path_).c_str(), WideFromUtf8(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = LastWindowsErrorText();
        Discard();
        return Failure{"cannot replace the file: " + reason};
    }
#else
    if (std::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        Discard();
        return Failure{"cannot replace the file: " + ErrnoText(saved)};
    }
#endif
    // The temporary name is gone after the rename, so the destructor must have nothing to remove.
    done_ = true;
    return {};
}

}  // namespace filterhost
