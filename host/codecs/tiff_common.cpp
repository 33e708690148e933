#include "codecs/tiff_common.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

// libtiff reports through handlers attached to each handle (TIFFOpenOptions), so that pictures
// decoded on several threads at once each collect their own messages. The process-wide
// handlers, which print to stderr by default, are silenced once for the few messages libtiff
// still sends without a handle.

namespace filterhost {

namespace {

// The name libtiff is given for the bytes in memory; it starts many of its messages, where it
// would mean nothing to the user.
constexpr char kMemoryName[] = "memory";

int OnTiffError(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user_data);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        const char* start = text;
        const std::size_t name_length = std::strlen(kMemoryName);
        if (std::strncmp(text, kMemoryName, name_length) == 0 &&
            std::strncmp(text + name_length, ": ", 2) == 0) {
            start += name_length + 2;
        }
        try {
            messages->error = start;
        } catch (const std::bad_alloc&) {
        }
    }
    return 1;  // handled: the process-wide handler is not called
}

// Warnings are about oddities libtiff reads past (unknown tags, nonstandard sizes); the host
// prints nothing but its one line on failure.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void SilenceProcessWideHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

tmsize_t ReadTiffBytes(thandle_t handle, void* to, tmsize_t length) {
    auto* file = static_cast<TiffMemoryFile*>(handle);
    const std::uint64_t size = file->Size();
    if (length <= 0 || file->position >= size) {
        return 0;
    }
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length), size - file->position);
    std::memcpy(to, file->Data() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteTiffBytes(thandle_t handle, void* from, tmsize_t length) {
    auto* file = static_cast<TiffMemoryFile*>(handle);
    if (file->out == nullptr || length < 0) {
        return -1;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(length);
    const std::uint64_t end = file->position + n;
    try {
        if (end > file->out->size()) {
            file->out->resize(static_cast<std::size_t>(end));
        }
    } catch (const std::exception&) {
        file->failed = true;
        return -1;
    }
    std::memcpy(file->out->data() + file->position, from, static_cast<std::size_t>(n));
    file->position = end;
    return length;
}

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<TiffMemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        base = file->Size();
    }
    // An offset past what a TIFF can address means a damaged file: a failed seek.
    if (offset > std::numeric_limits<std::uint64_t>::max() / 2 - base) {
        return static_cast<toff_t>(-1);
    }
    file->position = base + offset;
    return file->position;
}

int CloseTiff(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffMemoryFile*>(handle)->Size(); }
int MapTiff(thandle_t, void**, toff_t*) { return 0; }
void UnmapTiff(thandle_t, void*, toff_t) {}

// What libtiff may allocate at once while reading: its own buffers hold a strip's or a tag's
// bytes, which the file holds too, so twice the file's size and some room for small files.
constexpr tmsize_t kLeastLibtiffAllocation = tmsize_t{64} << 20;

}  // namespace

TiffHandle OpenTiff(const char* mode, TiffMemoryFile& file, TiffMessages& messages) {
    SilenceProcessWideHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    if (file.out == nullptr) {
        const std::uint64_t twice = 2 * std::uint64_t{file.size};
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options, twice > static_cast<std::uint64_t>(kLeastLibtiffAllocation)
                         ? static_cast<tmsize_t>(
                               std::min<std::uint64_t>(twice, std::numeric_limits<tmsize_t>::max()))
                         : kLeastLibtiffAllocation);
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &messages);
    TiffHandle tif(TIFFClientOpenExt(kMemoryName, mode, &file, ReadTiffBytes, WriteTiffBytes,
                                     SeekTiff, CloseTiff, TiffSize, MapTiff, UnmapTiff, options));
    TIFFOpenOptionsFree(options);  // the handle keeps copies of the handlers
    return tif;
}

std::size_t IptcTagUnit(TIFF* tif) {
    const TIFFField* field = TIFFFieldWithTag(tif, TIFFTAG_RICHTIFFIPTC);
    const int width = field != nullptr ? TIFFDataWidth(TIFFFieldDataType(field)) : 1;
    return width > 0 ? static_cast<std::size_t>(width) : 1;
}

}  // namespace filterhost
