/*
 * Supplies the Windows steps behind OutputFile: making the temporary file, syncing it and moving
 * it over the target. For standard output a self-deleting file holds the bytes until they are
 * copied to stdout. Both kinds of file are registered under the temporary-file lock, which
 * CreateTemporary receives from its caller and CreateForStandardOutput takes itself.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"
#include "platform/windows_error.h"

namespace filterhost {

Expected<OutputFile> OutputFile::CreateTemporary(const std::string& path, const std::string& stem,
                                                 const std::string& folder,
                                                 const std::unique_lock<std::mutex>& lock) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = stem + std::to_string(random());
        // Shared for deletion, so that an interrupt can delete it while a worker still has it
        // open: it goes once the process's handles close.
        const HANDLE handle = CreateFileW(WideFromUtf8(temporary).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // CREATE_NEW checks and creates in one step, so this means the name is taken and
            // another number may do. Other errors end the attempt at once.
            if (code == ERROR_FILE_EXISTS) {
                continue;
            }
            return WriteFailure("cannot create a file in " + folder + ": " +
                                WindowsErrorText(code));
        }
        // Ownership moves up at each step: the descriptor takes over the handle, then the stream
        // takes over the descriptor. On failure only the current owner is closed, since closing it
        // closes what lies beneath.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (stream == nullptr) {
            // Saved before the clean-up calls, which can change errno.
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
}

Expected<OutputFile> OutputFile::CreateForStandardOutput() {
    // No memory stream in the Windows C runtime: a file the system deletes when it is closed,
    // in the user's temporary folder.
    const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    // Given 0 as its number, GetTempFileNameA picks a free name and creates an empty file there,
    // which is why a failed open below must remove it.
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "fh", 0, name) == 0) {
        return WriteFailure("cannot create a temporary file (error " +
                            std::to_string(GetLastError()) + ")");
    }
    int fd = -1;
    // Opened for reading too, because the commit reads the bytes back. _O_TEMPORARY deletes the
    // file on close, so the _fdopen failure below needs only _close; _O_SHORT_LIVED asks the
    // system to avoid writing it to disk.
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
    return OutputFile(kStandardStream, name, stream);
}

Status OutputFile::CommitToStandardOutput() {
    errno = 0;
    // The stream has been written and is about to be read, which requires a flush or seek between;
    // the seek also goes back to the first byte.
    bool held =
        std::fflush(stream_) == 0 && !std::ferror(stream_) && std::fseek(stream_, 0, SEEK_SET) == 0;
    int error = errno;
    bool written = held;
    if (held) {
        UseBinaryMode(stdout);
        char chunk[65536];
        std::size_t got = 0;
        // Copies in chunks: 150000 bytes go out as 65536, 65536 and 18928. A short fwrite stops
        // the loop.
        while (written && (got = std::fread(chunk, 1, sizeof chunk, stream_)) > 0) {
            written = std::fwrite(chunk, 1, got, stdout) == got;
        }
        // fread returns 0 both at the end and on an error, so ferror tells them apart. held then
        // picks the message: false blames the temporary file, true blames stdout.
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
}

// _commit writes out the system's buffers for the descriptor, not the stream's own, so the caller
// flushes first.
bool OutputFile::SyncToDisk(std::FILE* stream) { return _commit(_fileno(stream)) == 0; }

// Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail;
// MOVEFILE_WRITE_THROUGH holds the return until the move has reached the disk.
Status OutputFile::RenameOver(const std::string& from, const std::string& to) {
    if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return WriteFailure("cannot replace the file: " + LastWindowsErrorText());
    }
    return {};
}

// Windows files are always created with their name.
Status OutputFile::NameUnnamed(const std::unique_lock<std::mutex>&) { return {}; }

}  // namespace filterhost
