/*
 * Takes an output from its name to the final rename. Create resolves links first, so that the
 * folder, the temporary name and the later rename all refer to the same target; Commit then
 * flushes, syncs, names the file if it has no name, closes and renames, in that order. done_ means
 * nothing is left to clean up, and Discard, which the destructor also runs, returns at once when
 * it is set.
 */
#include "platform/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/interrupt_cleanup.h"
#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

// The folder the temporary file goes in, so that the final rename never crosses file systems.
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = PathFromNative(path).parent_path();
    // A bare name has an empty parent: "out.png" gives ".", while "pics/out.png" gives "pics".
    return folder.empty() ? std::string(".") : NativeFromPath(folder);
}

std::string NameOf(const std::string& path) {
    return NativeFromPath(PathFromNative(path).filename());
}

constexpr int kMaxLinks = 40;  // as Linux's own limit on a chain of links

}  // namespace

Failure OutputFile::WriteFailure(std::string reason) {
    return Failure{std::move(reason), ErrorKind::kWrite};
}

Expected<std::string> ResolveOutputTarget(const std::string& path) {
    std::filesystem::path name = PathFromNative(path);
    for (int links = 0;; ++links) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(name, error);
        if (error || !std::filesystem::is_symlink(status)) {
            return NativeFromPath(name);
        }
        // The test comes after a link is found, so 40 links are followed and a 41st is refused; a
        // loop of links ends here too.
        if (links == kMaxLinks) {
            return Failure{"too many levels of symbolic links", ErrorKind::kWrite};
        }
        const std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) {
            return Failure{"cannot read the symbolic link: " + error.message(), ErrorKind::kWrite};
        }
        // A relative target counts from the link's own folder: "pics/a.png" leading to "b.png"
        // becomes "pics/b.png".
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
}

Expected<OutputFile> OutputFile::Create(const std::string& output) {
    if (output == kStandardStream) {
        return CreateForStandardOutput();
    }
    Expected<std::string> resolved = ResolveOutputTarget(output);
    if (!resolved) {
        return resolved.failure();
    }
    const std::string& path = *resolved;
    const std::string folder = FolderOf(path);
    // A hidden name beside the target: ".NAME", a mark that says whose unfinished output it is
    // (for one left by a machine that lost power), and a unique suffix.
    std::string hidden = ".";
    hidden += NameOf(path);
    hidden += ".filterhost-unfinished-";
    // For "pics/a.png" this is "pics/.a.png.filterhost-unfinished-".
    const std::string stem = NativeFromPath(PathFromNative(folder) / PathFromNative(hidden));
    // Created and registered under the lock, so that an interrupt finds every file it must remove.
    const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
    return CreateTemporary(path, stem, folder, lock);
}

// The source is left with done_ true, so its destructor neither closes the stream nor removes the
// file that now belong to the new object.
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
    // An unnamed file is gone once closed and held bytes have an empty path, so neither has a name
    // to remove.
    if (!temporary_path_.empty() && !unnamed_) {
        const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
        RemoveFile(temporary_path_);
        UnregisterTemporaryFile(temporary_path_, lock);
    }
}

Status OutputFile::Commit() {
    if (done_) {
        return WriteFailure("output file already closed");
    }
    if (path_ == kStandardStream) {
        return CommitToStandardOutput();
    }
    // Cleared because ferror can report an earlier failed write without setting errno; the message
    // then falls back to "write error".
    errno = 0;
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int error = errno;
    if (written && !SyncToDisk(stream_)) {
        written = false;
        error = errno;
    }
    if (written && unnamed_) {
        const std::unique_lock<std::mutex> lock = LockTemporaryFiles();
        // Naming needs the stream still open. On failure unnamed_ stays true, so Discard does not
        // ask for the lock already held here.
        if (Status named = NameUnnamed(lock); !named) {
            Discard();
            return named;
        }
    }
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
    if (Status replaced = RenameOver(temporary_path_, path_); !replaced) {
        // Cleaned up by hand, because Discard would ask for the lock this function already holds.
        RemoveFile(temporary_path_);
        UnregisterTemporaryFile(temporary_path_, lock);
        done_ = true;
        return replaced;
    }
    UnregisterTemporaryFile(temporary_path_, lock);
    done_ = true;
    return {};
}

}  // namespace filterhost
