/*
 * Supplies what decoding and encoding pictures through WIC have in common: the imaging factory, a
 * buffer sized for strips of rows, GUID comparisons and the wording of failures. COM must be
 * running on the thread before CreateFactory is called, and must stay so until the ComPtr it
 * returns is released. MakePixelStrips settles how many rows pass through WIC at a time, and
 * Refused turns a failing HRESULT into one line of text with the format's name. Nothing here keeps
 * state between calls.
 */
#include "codecs/wic_support.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/windows_error.h"

namespace filterhost::wic {

namespace {

// WIC's own errors have no text in the system's message tables; the ones bad or unusual
// files bring are named here.
std::string WicErrorText(HRESULT result) {
    switch (result) {
        case WINCODEC_ERR_BADHEADER:
            return "damaged header";
        case WINCODEC_ERR_BADIMAGE:
            return "damaged picture data";
        case WINCODEC_ERR_BADSTREAMDATA:
            return "damaged data";
        case WINCODEC_ERR_FRAMEMISSING:
            return "the file holds no picture";
        case WINCODEC_ERR_STREAMREAD:
        case WINCODEC_ERR_STREAMNOTAVAILABLE:
            return "the file ends early";
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
            return "damaged, or not a file of this format";
        case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT:
            return "a pixel format the system's codec does not support";
        case WINCODEC_ERR_UNSUPPORTEDOPERATION:
            return "an operation the system's codec does not support";
        case WINCODEC_ERR_COMPONENTNOTFOUND:
            return "the system has no codec for it";
        case WINCODEC_ERR_IMAGESIZEOUTOFRANGE:
            return "picture size out of range";
        case WINCODEC_ERR_VALUEOUTOFRANGE:
            return "a value out of range";
        default:
            // A code not listed above, such as one of COM's own, is looked up by the same 32 bits
            // taken as an unsigned number.
            return WindowsErrorText(static_cast<std::uint32_t>(result));
    }
}

}  // namespace

std::string MissingCodecText(const FormatInfo& format) {
    // The codecs Windows leaves to extensions from its store name them in their row.
    if (format.system.codec != nullptr) {
        return std::string("this Windows has no ") + format.system.codec + " codec (install " +
               format.system.package + ")";
    }
    return std::string("this Windows has no ") + format.name +
           " codec (install one for the Windows Imaging Component)";
}

GUID ContainerOf(const FormatInfo& format) {
    const SystemContainer& id = format.system;
    GUID guid{};
    guid.Data1 = id.data1;
    guid.Data2 = id.data2;
    guid.Data3 = id.data3;
    // The copy's length comes from the table's array, so id.data4 must hold no more than the eight
    // bytes of GUID::Data4.
    std::copy(std::begin(id.data4), std::end(id.data4), std::begin(guid.Data4));
    return guid;
}

Expected<ComPtr<IWICImagingFactory>> CreateFactory() {
    ComPtr<IWICImagingFactory> factory;
    const HRESULT result =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Put()));
    if (FAILED(result)) {
        return Failure{"the Windows Imaging Component is not available: " +
                       WindowsErrorText(static_cast<std::uint32_t>(result))};
    }
    return factory;
}

Expected<PixelStrips> MakePixelStrips(std::uint64_t row_bytes, std::int32_t height,
                                      const FormatInfo& format, const char* verb) {
    // A strip is one row, or at most kStripBytes, so its bytes fit a UINT when a row does.
    if (row_bytes > UINT_MAX) {
        return Failure{std::string("cannot ") + verb + " " + format.name +
                       ": too wide for the Windows Imaging Component"};
    }
    PixelStrips strips;
    // The check above makes this narrowing exact; a wider row would lose its high bits here.
    strips.row_bytes = static_cast<UINT>(row_bytes);
    // Rows of 30,000 bytes give 4,194,304 / 30,000 = 139 rows a strip; rows of 5,000,000 bytes
    // give 0, raised to 1; a picture of 10 rows gets at most 10. Both row_bytes and height must be
    // at least 1, for the division and for the clamp's bounds to be in order.
    strips.rows = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(kStripBytes / row_bytes, 1, static_cast<std::uint64_t>(height)));
    try {
        strips.buffer.resize(static_cast<std::size_t>(row_bytes) *
                             static_cast<std::size_t>(strips.rows));
    } catch (const std::bad_alloc&) {
        return Failure{std::string("not enough memory to ") + verb + " the " + format.name};
    }
    return strips;
}

Failure Refused(const FormatInfo& format, const char* verb, HRESULT result) {
    // Taken before WicErrorText, whose shorter text for this code would not say what to install.
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND) {
        return Failure{std::string("cannot ") + verb + " " + format.name + ": " +
                       MissingCodecText(format)};
    }
    if (result == E_OUTOFMEMORY) {
        return Failure{std::string("not enough memory to ") + verb + " the " + format.name};
    }
    // E_FAIL is what decoders answer for data they cannot make sense of.
    const bool reading = std::strcmp(verb, "read") == 0;
    // A verb other than "read" counts as writing, so E_FAIL under "write" ends as "the system's
    // encoder failed"; other codes get the same reason in both directions.
    const std::string reason = result != E_FAIL ? WicErrorText(result)
                               : reading        ? "damaged data"
                                                : "the system's encoder failed";
    return Failure{std::string("cannot ") + verb + " " + format.name + ": " + reason};
}

bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// Compares the GUIDs themselves, not their addresses, so the list must hold no null pointer; an
// empty list gives false.
bool IsOneOf(const GUID& format, std::initializer_list<const GUID*> formats) {
    return std::any_of(formats.begin(), formats.end(),
                       [&](const GUID* candidate) { return SameGuid(format, *candidate); });
}

}  // namespace filterhost::wic
