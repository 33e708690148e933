#include "platform/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <random>

#include "platform/windows_error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#endif

namespace filterhost {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

Failure WriteFailure(std::string reason) { return Failure{std::move(reason), ErrorKind::kWrite}; }

// The folder the temporary file goes in, so that the final rename never crosses file systems.
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = PathFromNative(path).parent_path();
    return folder.empty() ? std::string(".") : NativeFromPath(folder);
}

std::string NameOf(const std::string& path) {
    return NativeFromPath(PathFromNative(path).filename());
}

constexpr int kMaxLinks = 40;  // as Linux's own limit on a chain of links

// What a temporary name ends with, before its unique part: anyone finding one left by a
// machine that lost power sees whose it is and that it may go.
constexpr char kUnfinishedMark[] = ".filterhost-unfinished-";

}  // namespace

Expected<std::string> ResolveOutputTarget(const std::string& path) {
    std::filesystem::path name = PathFromNative(path);
    for (int links = 0;; ++links) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(name, error);
        if (error || !std::filesystem::is_symlink(status)) {
            return NativeFromPath(name);
        }
        if (links == kMaxLinks) {
            return WriteFailure("too many levels of symbolic links");
        }
        const std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) {
            return WriteFailure("cannot read the symbolic link: " + error.message());
        }
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
}

Expected<OutputFile> OutputFile::Create(const std::string& output) {
    if (output == "-") {
        return CreateForStandardOutput();
    }
    Expected<std::string> resolved = ResolveOutputTarget(output);
    if (!resolved) {
        return resolved.failure();
    }
    const std::string& path = *resolved;
    const std::string folder = FolderOf(path);
    // A hidden name beside the target: ".NAME" and a unique suffix.
    std::string hidden = ".";
    hidden += NameOf(path);
    const std::string stem = NativeFromPath(PathFromNative(folder) / PathFromNative(hidden));
    // Created and registered under the lock, so that an interrupt finds every file it must remove.
    const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
#if defined(_WIN32)
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = stem + kUnfinishedMark + std::to_string(random());
        // Shared for deletion, so that an interrupt can delete it while a worker still has it
        // open: it goes once the process's handles close.
        const HANDLE handle = CreateFileW(WideFromUtf8(temporary).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS) {
                continue;
            }
            return WriteFailure("cannot create a file in " + folder + ": " +
                                WindowsErrorText(code));
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (stream == nullptr) {
            const int saved = errno;
            if (fd < 0) {
                CloseHandle(handle);
            } else {
                _close(fd);
            }
            RemoveFile(temporary);
            return WriteFailure("cannot create a file in " + folder + ": " + ErrnoText(saved));
        }
        RegisterTemporaryFile(temporary, lock);
        return OutputFile(path, std::move(temporary), stream);
    }
    return WriteFailure("cannot create a file in " + folder + ": no free temporary name");
#else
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
            OutputFile file(path, stem + kUnfinishedMark + "XXXXXX", stream);
            file.unnamed_ = true;
            return file;
        }
    }
#endif
    std::string temporary = stem + kUnfinishedMark + "XXXXXX";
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
#endif
}

Expected<OutputFile> OutputFile::CreateForStandardOutput() {
#if defined(_WIN32)
    // No memory stream in the Windows C runtime: a file the system deletes when it is closed,
    // in the user's temporary folder.
    const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "fh", 0, name) == 0) {
        return WriteFailure("cannot create a temporary file (error " +
                            std::to_string(GetLastError()) + ")");
    }
    int fd = -1;
    const errno_t error = _sopen_s(&fd, name, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED,
                                   _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        std::remove(name);
        return WriteFailure(std::string("cannot create a temporary file: ") + ErrnoText(error));
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) {
        _close(fd);
        return WriteFailure("cannot create a temporary file: " + ErrnoText(errno));
    }
    RegisterTemporaryFile(name, lock);
    return OutputFile("-", name, stream);
#else
    OutputFile file("-", "", nullptr);
    file.held_ = std::make_unique<HeldBytes>();
    file.stream_ = open_memstream(&file.held_->data, &file.held_->size);
    if (file.stream_ == nullptr) {
        file.done_ = true;
        return WriteFailure("not enough memory to hold the picture: " + ErrnoText(errno));
    }
    return file;
#endif
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_path_(std::move(other.temporary_path_)),
      stream_(std::exchange(other.stream_, nullptr)),
      unnamed_(std::exchange(other.unnamed_, false)),
      done_(std::exchange(other.done_, true)),
      held_(std::move(other.held_)) {}

// The stream is closed before the bytes it wrote to are freed.
OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() noexcept {
    if (done_) {
        return;
    }
    done_ = true;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_path_.empty() && !unnamed_) {
        const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
        RemoveFile(temporary_path_);
        UnregisterTemporaryFile(temporary_path_, lock);
    }
}

Status OutputFile::CommitToStandardOutput() {
    errno = 0;
#if defined(_WIN32)
    bool held =
        std::fflush(stream_) == 0 && !std::ferror(stream_) && std::fseek(stream_, 0, SEEK_SET) == 0;
    int error = errno;
    bool written = held;
    if (held) {
        _setmode(_fileno(stdout), _O_BINARY);
        char chunk[65536];
        std::size_t got = 0;
        while (written && (got = std::fread(chunk, 1, sizeof chunk, stream_)) > 0) {
            written = std::fwrite(chunk, 1, got, stdout) == got;
        }
        held = !std::ferror(stream_);
        written = written && held && std::fflush(stdout) == 0;
        error = errno;
    }
    Discard();  // closing the file deletes it
    if (!written) {
        return WriteFailure((held ? "cannot write: " : "cannot hold the picture: ") +
                            (error != 0 ? ErrnoText(error) : std::string("write error")));
    }
    return {};
#else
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
#endif
}

#if !defined(_WIN32)
Status OutputFile::LinkUnnamed(const std::unique_lock<std::mutex>& lock) {
#if defined(O_TMPFILE)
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
#else
    static_cast<void>(lock);
    return WriteFailure("cannot name the finished file");
#endif
}
#endif

Status OutputFile::Commit() {
    if (done_) {
        return WriteFailure("output file already closed");
    }
    if (path_ == "-") {
        return CommitToStandardOutput();
    }
    errno = 0;
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int error = errno;
#if defined(_WIN32)
    if (written && _commit(_fileno(stream_)) != 0) {
        written = false;
        error = errno;
    }
#else
    if (written && fsync(fileno(stream_)) != 0) {
        written = false;
        error = errno;
    }
#endif
#if !defined(_WIN32)
    // Complete: the unnamed file gets a name beside the target, the one a named temporary file
    // would have had, and then replaces the target as that one would.
    if (written && unnamed_) {
        const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
        if (Status linked = LinkUnnamed(lock); !linked) {
            Discard();
            return linked;
        }
    }
#endif
    const bool closed = std::fclose(stream_) == 0;
    if (written && !closed) {
        error = errno;
    }
    stream_ = nullptr;
    if (!written || !closed) {
        Discard();
        return WriteFailure("cannot write: " + (error != 0 ? ErrnoText(error) : "write error"));
    }
    const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
#if defined(_WIN32)
    if (!MoveFileExW(WideFromUtf8(temporary_path_).c_str(), WideFromUtf8(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        RemoveFile(temporary_path_);
        UnregisterTemporaryFile(temporary_path_, lock);
        done_ = true;
        return WriteFailure("cannot replace the file: " + WindowsErrorText(code));
    }
#else
    if (std::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        RemoveFile(temporary_path_);
        UnregisterTemporaryFile(temporary_path_, lock);
        done_ = true;
        return WriteFailure("cannot replace the file: " + ErrnoText(saved));
    }
#endif
    UnregisterTemporaryFile(temporary_path_, lock);
    done_ = true;
    return {};
}

}  // namespace filterhost
