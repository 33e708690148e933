// What the WIC decoder and encoder share: COM references and apartments, the imaging
// factory, and failures in the host's words.

#ifndef RIPPLE_HOST_WIC_SUPPORT_H
#define RIPPLE_HOST_WIC_SUPPORT_H

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "picture/expected.h"

namespace filterhost::wic {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void Reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }
    // For a call that hands out a new reference.
    T** Put() {
        Reset();
        return &pointer_;
    }

  private:
    T* pointer_ = nullptr;
};

// Rows go through WIC in strips of about this many bytes, so that no second whole-picture
// buffer exists beside the Image.
constexpr std::uint64_t kStripBytes = std::uint64_t{4} << 20;

// The buffer a picture of `height` rows of `row_bytes` goes through WIC in, a strip at a time.
struct PixelStrips {
    UINT row_bytes = 0;
    std::int32_t rows = 0;  // rows a strip holds
    std::vector<std::uint8_t> buffer;

    std::uint8_t* Row(std::int32_t y) { return buffer.data() + std::size_t{row_bytes} * y; }
    UINT Bytes(std::int32_t strip_rows) const { return row_bytes * static_cast<UINT>(strip_rows); }
};

// Fails for rows wider than WIC's 32-bit byte counts, or when memory runs out; `verb` is "read"
// or "write", for the reason.
Expected<PixelStrips> MakePixelStrips(std::uint64_t row_bytes, std::int32_t height,
                                      const FormatInfo& format, const char* verb);

// COM for the length of one decode or encode on this thread. A thread that already runs COM
// in a single-threaded apartment keeps it: WIC works there too.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};

// PROPVARIANT that clears itself.
class Property {
  public:
    Property() { PropVariantInit(&value_); }
    ~Property() { PropVariantClear(&value_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    PROPVARIANT* get() { return &value_; }
    const PROPVARIANT& operator*() const { return value_; }

  private:
    PROPVARIANT value_;
};

// The container format's GUID, from the format table; not for BMP, which is the host's own.
GUID ContainerOf(const FormatInfo& format);

Expected<ComPtr<IWICImagingFactory>> CreateFactory();

// "this Windows has no HEIF codec (install the HEIF Image Extensions)": the codec the format
// needs and where Windows gets it.
std::string MissingCodecText(const FormatInfo& format);

// "cannot read PNG: damaged data" and the like; `verb` is "read" or "write".
Failure Refused(const FormatInfo& format, const char* verb, HRESULT result);

bool SameGuid(const GUID& a, const GUID& b);
bool IsOneOf(const GUID& format, std::initializer_list<const GUID*> formats);

}  // namespace filterhost::wic

#endif  // RIPPLE_HOST_WIC_SUPPORT_H
