// The contract between a host program and a filter module.
//
// A module exports one function, CreateInstance, under that undecorated C name. It returns a
// filter object that the host drives through a table of exactly five slots:
//
//   slot 0  GetId()                     the filter's four-letter identifier code
//   slot 1  Apply(w, h, src, dst, p)    runs the filter over a 24-bit image
//   slot 2  Destroy(flags)              the destruction chain; frees the object if flags bit 0
//   slot 3  GetIdList()                 "CODE;" list of identifier codes, owned by the object
//   slot 4  FindNextSeparator(text)     walks such a list
//
// The object's layout after the table pointer is fixed: reserved1, reserved2 (32-bit, 0), then
// idListCache (a pointer, null until the first GetIdList). This header is the only thing a host
// needs; it compiles with GCC, Clang, MinGW and MSVC and gives the same table under each.
//
// Threads: CreateInstance may be called from any thread, at the same time. One filter is used
// by one thread at a time (GetIdList fills the object's cache on its first call); separate
// filters share nothing, so each thread may drive its own. Each slot says the same below.
//
// Every slot is pure here, so neither class has a function whose definition would carry its
// type information: each host that needs it (UBSan's vptr check, typeid, dynamic_cast) gets
// its own copy from this header, and a host built with -fsanitize=undefined links and runs. The
// code behind slots 3-4 is the module's (framework/filter_implementation.h).
//
// Why slot 2 is not a C++ destructor: under the Itanium C++ ABI (GCC and Clang everywhere,
// MinGW on Windows) a virtual destructor takes two table entries, which would push GetIdList
// to slot 4. MSVC gives a virtual destructor one entry, the "scalar deleting destructor",
// void* (unsigned flags). Slot 2 is declared with exactly that shape on every compiler, so a
// host built with MSVC that declares the interface with a virtual destructor and calls
// `delete filter` lands on Destroy(1), and every other host sees the same five slots.
//
// Rules that keep the table identical across compilers: no virtual function is overloaded
// (MSVC orders overloads differently), nothing is thrown across the boundary, and on 32-bit
// Windows every slot uses the __thiscall convention that MSVC uses for member functions.

#ifndef RIPPLE_FRAMEWORK_IMAGE_FILTER_H
#define RIPPLE_FRAMEWORK_IMAGE_FILTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Calling convention of every slot. MinGW already defaults to __thiscall for member functions
// on i686; it is spelled out so that a change of default cannot break MSVC hosts.
#if defined(_WIN32) && defined(_M_IX86) && defined(_MSC_VER) && !defined(__clang__)
#define FILTER_METHOD __thiscall
#elif defined(_WIN32) && defined(__i386__)
#define FILTER_METHOD __attribute__((thiscall))
#else
#define FILTER_METHOD
#endif

// Calling convention of CreateInstance.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define FILTER_CDECL __cdecl
#else
#define FILTER_CDECL
#endif

// Export of CreateInstance; only the module defines FILTER_BUILDING_MODULE.
#if defined(FILTER_BUILDING_MODULE)
#if defined(_WIN32)
#define FILTER_EXPORT __declspec(dllexport)
#else
#define FILTER_EXPORT __attribute__((visibility("default")))
#endif
#else
#define FILTER_EXPORT
#endif

class ImageFilter;
class FilterBase;

// The row stride of a PixelBuffer24 of `width` pixels: ((24 * width + 31) / 32) * 4 bytes, in
// 64-bit so that no width a filter takes overflows it; 0 for a width of 0 or less.
constexpr std::uint64_t PixelBuffer24Stride(std::int64_t width) {
    return width <= 0 ? 0 : (std::uint64_t{24} * static_cast<std::uint64_t>(width) + 31) / 32 * 4;
}

// Bit 0 of Destroy's flags: return the object's storage to the module's allocator.
inline constexpr std::uint32_t kDestroyFreeStorage = 1;

// The root interface: slots 0-2. A complete ImageFilter table is the first three slots of any
// filter's table.
class ImageFilter {
  public:
    // Slot 0. The identifier code: four ASCII capitals, least significant byte first in memory.
    // Any thread; reads nothing but the code.
    virtual std::uint32_t FILTER_METHOD GetId() noexcept = 0;

    // Slot 1. Runs the filter over a PixelBuffer24 image of width x height pixels: 3 bytes a
    // pixel, rows PixelBuffer24Stride(width) bytes apart, in memory order. `source` is only read;
    // `destination` has the same geometry and each of its pixels is written once; row tail bytes
    // are neither read nor written. The buffers are borrowed for the call only. Returns 1 on
    // success, 0 when it cannot run (a null buffer with a non-empty image). Runs on the calling
    // thread and touches no state, so calls on separate filters may run at the same time.
    // `param` is the host's, not the filter's: the module ignores it, and hosts pass 0. One
    // buffer as both `source` and `destination` gives a different picture from two buffers:
    // pixels are visited rows in memory order, left to right, and a later pixel reads pixels
    // already written, so hosts must pass two buffers.
    virtual std::int32_t FILTER_METHOD Apply(std::int32_t width, std::int32_t height,
                                             const std::uint8_t* source, std::uint8_t* destination,
                                             std::int32_t param) noexcept = 0;

    // Slot 2. Runs the whole destruction chain, most derived first; when flags has
    // kDestroyFreeStorage set it then frees the object with the module's allocator. Returns the
    // object's address (no longer valid once freed). Hosts normally just `delete` the filter.
    // The last call on the object: no other thread may be using it.
    virtual void* FILTER_METHOD Destroy(std::uint32_t flags) noexcept = 0;

    // `delete filter` (and std::unique_ptr) route to slot 2, so the module that allocated the
    // object is the one that frees it.
    void operator delete(ImageFilter* filter, std::destroying_delete_t) noexcept {
        filter->Destroy(kDestroyFreeStorage);
    }

  protected:
    ImageFilter() = default;

  public:
    // Not virtual, and never the way a filter is destroyed: that is slot 2, reached through the
    // operator delete above. It is public only because Clang checks its access in a
    // delete-expression even when a destroying operator delete skips it.
    ~ImageFilter() = default;

  protected:
    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;
};

// Operations shared by all filters: slots 3-4, the identifier list and the fields.
class FilterBase : public ImageFilter {
  public:
    // Slot 3. The identifier list: GetId's four bytes, ';', NUL, built on the first call (6
    // bytes from malloc) and returned as the same pointer by every later call. Owned by the
    // object and valid until it is destroyed; callers never free it. Null only when the buffer
    // could not be allocated, in which case a later call tries again. Writes the object's cache:
    // one thread at a time per filter.
    virtual const char* FILTER_METHOD GetIdList() noexcept = 0;

    // Slot 4. For a list entry starting at `text`: null when that entry is the last one (or text
    // is null, or holds no ';'), otherwise the ';' that closes it; the next entry starts one
    // byte after. Reads its argument only, never the object: any thread.
    virtual const char* FILTER_METHOD FindNextSeparator(const char* text) noexcept = 0;

    // Public for the same reason as ImageFilter's; slot 2 is what runs it, and the module's
    // destructor frees idListCache.
    ~FilterBase() = default;

  protected:
    FilterBase() noexcept = default;

    std::uint32_t reserved1 = 0;  // not used by the module; 0 from construction
    std::uint32_t reserved2 = 0;  // same as reserved1
    char* idListCache = nullptr;  // the identifier list once built, owned by the object

    friend struct FilterBaseLayout;
};

// The object layout a host may rely on.
struct FilterBaseLayout {
    static constexpr std::size_t kReserved1Offset = sizeof(void*);
    static constexpr std::size_t kReserved2Offset = sizeof(void*) + 4;
    static constexpr std::size_t kIdListCacheOffset = sizeof(void*) + 8;
    static constexpr std::size_t kSize = 2 * sizeof(void*) + 8;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
    static_assert(offsetof(FilterBase, reserved1) == kReserved1Offset);
    static_assert(offsetof(FilterBase, reserved2) == kReserved2Offset);
    static_assert(offsetof(FilterBase, idListCache) == kIdListCacheOffset);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    static_assert(sizeof(FilterBase) == kSize);
};

// std::unique_ptr<ImageFilter> and std::unique_ptr<FilterBase> free through slot 2 directly.
// The destroying operator delete above would do the same, but GCC and Clang warn about a
// delete-expression on a class with a non-virtual destructor without noticing that it is never
// called.
template <>
struct std::default_delete<ImageFilter> {
    void operator()(ImageFilter* filter) const noexcept { filter->Destroy(kDestroyFreeStorage); }
};
template <>
struct std::default_delete<FilterBase> {
    void operator()(FilterBase* filter) const noexcept { filter->Destroy(kDestroyFreeStorage); }
};

// The module's one export. Returns a new filter owned by the caller, or null when out of memory.
// Any thread, at the same time: each call makes a filter that shares nothing with the others.
extern "C" FILTER_EXPORT FilterBase* FILTER_CDECL CreateInstance(void);

// The type a host casts the looked-up CreateInstance to (dlsym, GetProcAddress).
using CreateInstanceFunction = FilterBase*(FILTER_CDECL*)(void);

#endif  // RIPPLE_FRAMEWORK_IMAGE_FILTER_H
