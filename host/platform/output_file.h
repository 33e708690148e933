// Writes an output file so that it appears whole or not at all: the bytes go to a new temporary
// file in the same folder, which replaces the target only once everything has been written.
// On Linux that file has no name until it is complete, so that a process killed while writing
// leaves nothing; elsewhere its name says it is filterhost's unfinished output.
// An output that is a symbolic link keeps the link: the temporary file goes beside the file the
// link leads to, and replaces that. The output "-" is standard output: the bytes are held until
// Commit, so that a failure sends nothing down the pipe.

#ifndef RIPPLE_HOST_OUTPUT_FILE_H
#define RIPPLE_HOST_OUTPUT_FILE_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "picture/expected.h"
#include "platform/errno_text.h"

namespace filterhost {

// The file that writing to `path` replaces: `path` itself, or where its chain of symbolic links
// ends (which need not exist yet).
Expected<std::string> ResolveOutputTarget(const std::string& path);

class OutputFile {
  public:
    // Creates the temporary file beside the target; the target itself is not touched yet.
    static Expected<OutputFile> Create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();

    std::FILE* stream() { return stream_; }
    const std::string& temporary_path() const { return temporary_path_; }

    // Flushes the bytes to disk, closes the file and renames it over the target; for standard
    // output, writes the held bytes there.
    Status Commit();

  private:
    OutputFile(std::string path, std::string temporary_path, std::FILE* stream)
        : path_(std::move(path)), temporary_path_(std::move(temporary_path)), stream_(stream) {}

    static Failure WriteFailure(std::string reason);
    void Discard() noexcept;

    // The system's own halves, in output_file_posix.cpp and output_file_windows.cpp.
    // A new temporary file named `stem` and a unique suffix, registered under `lock`, for `path`
    // in `folder`.
    static Expected<OutputFile> CreateTemporary(const std::string& path, const std::string& stem,
                                                const std::string& folder,
                                                const std::unique_lock<std::mutex>& lock);
    static Expected<OutputFile> CreateForStandardOutput();
    Status CommitToStandardOutput();
    // fsync: the bytes on disk before the rename makes them the target's (errno on failure).
    static bool SyncToDisk(std::FILE* stream);
    // Renames `from` over `to`.
    static Status RenameOver(const std::string& from, const std::string& to);
    // Gives a complete file that has no name yet the temporary name, its unique part made
    // afresh, and registers it under `lock`.
    Status NameUnnamed(const std::unique_lock<std::mutex>& lock);

    std::string path_;            // the target, links resolved; "-" for standard output
    std::string temporary_path_;  // empty when the bytes are held in memory
    std::FILE* stream_ = nullptr;
    // The file has no name yet (Linux's O_TMPFILE); temporary_path_ is the name it will get.
    bool unnamed_ = false;
    bool done_ = false;
    // open_memstream's buffer, at an address that stays put while the stream writes it.
    struct HeldBytes {
        char* data = nullptr;
        std::size_t size = 0;
        HeldBytes() = default;
        HeldBytes(const HeldBytes&) = delete;
        HeldBytes& operator=(const HeldBytes&) = delete;
        ~HeldBytes() { std::free(data); }
    };
    std::unique_ptr<HeldBytes> held_;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_OUTPUT_FILE_H
