// Writes an output file so that it appears whole or not at all: the bytes go to a new temporary
// file in the same folder, which replaces the target only once everything has been written.

#ifndef RIPPLE_HOST_OUTPUT_FILE_H
#define RIPPLE_HOST_OUTPUT_FILE_H

#include <cstdio>
#include <string>

#include "expected.h"

namespace filterhost {

class OutputFile {
  public:
    // Creates the temporary file beside `path`; `path` itself is not touched yet.
    static Expected<OutputFile> Create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();

    std::FILE* stream() { return stream_; }
    const std::string& temporary_path() const { return temporary_path_; }

    // Flushes the bytes to disk, closes the file and renames it over the target.
    Status Commit();

  private:
    OutputFile(std::string path, std::string temporary_path, std::FILE* stream)
        : path_(std::move(path)), temporary_path_(std::move(temporary_path)), stream_(stream) {}

    void Discard() noexcept;

    std::string path_;
    std::string temporary_path_;
    std::FILE* stream_ = nullptr;
    bool done_ = false;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_OUTPUT_FILE_H
