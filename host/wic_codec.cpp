/*
 * Decodes and encodes pictures through the Windows Imaging Component. DecodeWithWic opens the
 * bytes with the decoder for the given format, checks the size, creates the Image, and has
 * CopyFrame and ReadFrameMetadata fill in pixels and metadata from the first frame. EncodeWithWic
 * runs the other way: EncodeFrame feeds an encoder that writes to a memory stream, and CopyStream
 * passes the finished bytes to the C file. Each entry point opens a ComScope before creating any
 * COM object, and failed results become a Failure through Refused. WicReads and WicWrites answer
 * from a probe of the installed codecs that is made once and kept.
 */
#include "wic_codec.h"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "windows_error.h"

namespace filterhost {

namespace {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    // Both copies release the object in the end, so the new one needs a reference of its own.
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    // Taking the argument by value serves copy and move alike. After the swap `other` holds the
    // old pointer and releases it on return, which also makes self-assignment work.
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
        // The callee overwrites the pointer without looking at it, so a reference still held here
        // would leak.
        Reset();
        return &pointer_;
    }

  private:
    T* pointer_ = nullptr;
};

// Rows go through WIC in strips of about this many bytes, so that no second whole-picture
// buffer exists beside the Image.
constexpr std::uint64_t kStripBytes = std::uint64_t{4} << 20;

// COM for the length of one decode or encode on this thread. A thread that already runs COM
// in a single-threaded apartment keeps it: WIC works there too.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    // Only a successful CoInitializeEx is balanced, and that includes S_FALSE, the answer when COM
    // was already running in the same mode. RPC_E_CHANGED_MODE took no reference, so
    // uninitializing then would undo the initialization of whoever set the thread up.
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
            return "not a file of this format";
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
            // Codes outside the list, such as general COM and system errors, do have system text
            // and are looked up there.
            return WindowsErrorText(static_cast<std::uint32_t>(result));
    }
}

// Returns a reference to one of the SDK's GUID constants, so the result stays valid for the whole
// run.
const GUID& ContainerOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng:
            return GUID_ContainerFormatPng;
        case ImageFormat::kJpeg:
            return GUID_ContainerFormatJpeg;
        case ImageFormat::kTiff:
            return GUID_ContainerFormatTiff;
        case ImageFormat::kGif:
            return GUID_ContainerFormatGif;
        case ImageFormat::kWebp:
            return GUID_ContainerFormatWebp;
        case ImageFormat::kBmp:
            break;
    }
    return GUID_ContainerFormatBmp;  // never asked for: BMP is the host's own
}

// COM must be running on the calling thread: each caller holds a usable ComScope first, declared
// earlier so that the factory is released before COM shuts down.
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

// Asked once a process: the installed codecs do not change while it runs.
struct Offer {
    // Both arrays are indexed by the numeric value of ImageFormat, so every value must stay below
    // 6. A new format needs larger arrays as well as a case in ContainerOf.
    bool reads[6] = {};
    bool writes[6] = {};
};

// Finds out what is installed by creating a decoder and an encoder for each format and dropping
// them again, with no file involved. If COM or the factory is unavailable, the offer stays all
// false and WicReads and WicWrites answer no.
Offer FindOffer() {
    Offer offer;
    const ComScope com;
    if (!com.usable()) {
        return offer;
    }
    Expected<ComPtr<IWICImagingFactory>> factory = CreateFactory();
    if (!factory) {
        return offer;
    }
    for (const ImageFormat format : kAllFormats) {
        if (format == ImageFormat::kBmp) {
            continue;
        }
        const auto index = static_cast<std::size_t>(format);
        ComPtr<IWICBitmapDecoder> decoder;
        offer.reads[index] =
            SUCCEEDED((*factory)->CreateDecoder(ContainerOf(format), nullptr, decoder.Put()));
        ComPtr<IWICBitmapEncoder> encoder;
        // GIF is never offered for writing, whatever the system has; the test comes first, so no
        // GIF encoder is even created.
        offer.writes[index] =
            format != ImageFormat::kGif &&
            SUCCEEDED((*factory)->CreateEncoder(ContainerOf(format), nullptr, encoder.Put()));
    }
    return offer;
}

// The static is initialized by the first call, and C++ makes other threads wait for it. A probe
// that failed is kept like any other, so the answer stays the same until the process ends.
const Offer& SystemOffer() {
    static const Offer offer = FindOffer();
    return offer;
}

// Builds the message for a failed WIC call; `verb` is "read" or "write" and fits into each
// sentence. A missing codec and exhausted memory are picked out first because they get wording of
// their own, the former with advice on what to install. Everything else ends in the text from
// WicErrorText.
Failure Refused(ImageFormat format, const char* verb, HRESULT result) {
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND) {
        return Failure{std::string("cannot ") + verb + " " + FormatName(format) +
                       ": this Windows has no codec for it (install one for the Windows "
                       "Imaging Component)"};
    }
    if (result == E_OUTOFMEMORY) {
        return Failure{std::string("not enough memory to ") + verb + " the " + FormatName(format)};
    }
    return Failure{std::string("cannot ") + verb + " " + FormatName(format) + ": " +
                   WicErrorText(result)};
}

bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// The list holds pointers because an initializer_list cannot hold references; the GUIDs themselves
// are not copied.
bool IsOneOf(const GUID& format, std::initializer_list<const GUID*> formats) {
    return std::any_of(formats.begin(), formats.end(),
                       [&](const GUID* candidate) { return SameGuid(format, *candidate); });
}

// Matches exact formats only. One that is not listed counts as colour, which costs the grey flag
// but no picture data.
bool IsGreyFormat(const GUID& format) {
    return IsOneOf(
        format,
        {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray, &GUID_WICPixelFormat4bppGray,
         &GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat16bppGray,
         &GUID_WICPixelFormat16bppGrayHalf, &GUID_WICPixelFormat16bppGrayFixedPoint,
         &GUID_WICPixelFormat32bppGrayFloat, &GUID_WICPixelFormat32bppGrayFixedPoint});
}

bool IsIndexedFormat(const GUID& format) {
    return IsOneOf(format, {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
                            &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed});
}

// Lists straight and premultiplied formats alike, since CopyFrame converts both to straight alpha.
// The answer decides whether the Image gets an alpha plane, so the alpha of a format absent from
// this list is not kept.
bool IsAlphaFormat(const GUID& format) {
    return IsOneOf(format,
                   {&GUID_WICPixelFormat32bppBGRA, &GUID_WICPixelFormat32bppRGBA,
                    &GUID_WICPixelFormat32bppPBGRA, &GUID_WICPixelFormat32bppPRGBA,
                    &GUID_WICPixelFormat64bppRGBA, &GUID_WICPixelFormat64bppBGRA,
                    &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA,
                    &GUID_WICPixelFormat16bppBGRA5551, &GUID_WICPixelFormat64bppRGBAHalf,
                    &GUID_WICPixelFormat64bppPRGBAHalf, &GUID_WICPixelFormat64bppRGBAFixedPoint,
                    &GUID_WICPixelFormat128bppRGBAFloat, &GUID_WICPixelFormat128bppPRGBAFloat,
                    &GUID_WICPixelFormat128bppRGBAFixedPoint, &GUID_WICPixelFormat40bppCMYKAlpha,
                    &GUID_WICPixelFormat80bppCMYKAlpha, &GUID_WICPixelFormat32bppRGBA1010102});
}

// PROPVARIANT that clears itself.
class Property {
  public:
    Property() { PropVariantInit(&value_); }
    ~Property() { PropVariantClear(&value_); }
    // A copy would share any string or block the value points to, and both destructors would free
    // it.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    PROPVARIANT* get() { return &value_; }
    const PROPVARIANT& operator*() const { return value_; }

  private:
    PROPVARIANT value_;
};

// Only the success of the query counts; the value is fetched and freed unread.
bool HasEntry(IWICMetadataQueryReader* reader, const wchar_t* name) {
    Property value;
    return SUCCEEDED(reader->GetMetadataByName(name, value.get()));
}

// Accepts 8-, 16- and 32-bit unsigned values, since the same entry may be stored in different
// widths. A missing entry and one of another type both give nullopt.
std::optional<unsigned> ReadNumber(IWICMetadataQueryReader* reader, const wchar_t* name) {
    Property value;
    if (FAILED(reader->GetMetadataByName(name, value.get()))) {
        return std::nullopt;
    }
    switch ((*value).vt) {
        case VT_UI1:
            return (*value).bVal;
        case VT_UI2:
            return (*value).uiVal;
        case VT_UI4:
            return (*value).ulVal;
        default:
            return std::nullopt;
    }
}

// ---- reading -------------------------------------------------------------------------------

// The first embedded ICC profile among the frame's colour contexts.
std::vector<std::uint8_t> ReadProfile(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
    // The first call passes no array and only asks how many contexts there are. The second fills
    // contexts that must already exist, so one is created for each before it.
    UINT count = 0;
    if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) {
        return {};
    }
    // `contexts` owns the objects, while `pointers` is the plain array that WIC's signature wants.
    // `pointers` must not be used after `contexts` is gone.
    std::vector<ComPtr<IWICColorContext>> contexts(count);
    std::vector<IWICColorContext*> pointers(count);
    for (UINT i = 0; i < count; ++i) {
        if (FAILED(factory->CreateColorContext(contexts[i].Put()))) {
            return {};
        }
        pointers[i] = contexts[i].Get();
    }
    if (FAILED(frame->GetColorContexts(count, pointers.data(), &count))) {
        return {};
    }
    // The second call has written `count` again, so the array's own size bounds the loop too.
    for (UINT i = 0; i < count && i < pointers.size(); ++i) {
        WICColorContextType type = WICColorContextUninitialized;
        UINT size = 0;
        // A context may name an EXIF colour space instead of holding a profile; such contexts, and
        // empty profiles, are passed over. Asking with a null buffer yields the size to allocate.
        if (FAILED(pointers[i]->GetType(&type)) || type != WICColorContextProfile ||
            FAILED(pointers[i]->GetProfileBytes(0, nullptr, &size)) || size == 0) {
            continue;
        }
        std::vector<std::uint8_t> profile(size);
        if (SUCCEEDED(pointers[i]->GetProfileBytes(size, profile.data(), &size)) &&
            size == profile.size()) {
            return profile;
        }
    }
    return {};
}

// The file's resolution, where it holds one: WIC answers 96 dpi for a file without any, so
// the format's own field is looked for first.
std::optional<Resolution> ReadResolution(ImageFormat format, IWICBitmapFrameDecode* frame,
                                         IWICMetadataQueryReader* reader) {
    double x = 0;
    double y = 0;
    // Written as !(x > 0) rather than x <= 0 so that a NaN is turned away as well.
    if (FAILED(frame->GetResolution(&x, &y)) || !(x > 0) || !(y > 0)) {
        return std::nullopt;
    }
    bool stored = false;
    if (reader != nullptr) {
        switch (format) {
            case ImageFormat::kPng:
                stored = HasEntry(reader, L"/pHYs");
                break;
            case ImageFormat::kJpeg:
                // A JPEG has two places that can carry a resolution, and either one is enough.
                stored = HasEntry(reader, L"/app0") || HasEntry(reader, L"/app1/ifd/{ushort=282}");
                break;
            case ImageFormat::kTiff:
                stored = HasEntry(reader, L"/ifd/{ushort=282}");
                break;
            default:
                break;
        }
    } else {
        // With no metadata to consult, only the numbers are left to judge by: 300 by 300 must come
        // from the file and is kept, while 96 by 96 may be WIC's default and is dropped.
        stored = x != 96 || y != 96;
    }
    if (!stored) {
        return std::nullopt;
    }
    return Resolution{Resolution::Unit::kInch, x, y};
}

void ReadFrameMetadata(ImageFormat format, IWICImagingFactory* factory,
                       IWICBitmapFrameDecode* frame, Metadata& metadata) {
    // The profile comes from the frame itself, not from the query reader, so it is kept even for a
    // frame that has no metadata reader.
    metadata.icc_profile = ReadProfile(factory, frame);
    ComPtr<IWICMetadataQueryReader> reader;
    if (FAILED(frame->GetMetadataQueryReader(reader.Put()))) {
        reader.Reset();
    }
    // Called before the check for a missing reader because ReadResolution has a fallback for a
    // null one.
    metadata.resolution = ReadResolution(format, frame, reader.Get());
    if (!reader) {
        return;
    }
    // Without the EXIF block itself (WIC parses it), the orientation is taken as the decoder
    // reads it.
    const wchar_t* orientation = format == ImageFormat::kJpeg   ? L"/app1/ifd/{ushort=274}"
                                 : format == ImageFormat::kTiff ? L"/ifd/{ushort=274}"
                                                                : nullptr;
    if (orientation != nullptr) {
        // EXIF and TIFF define orientations 1 to 8. Any other number is ignored and the field
        // keeps the value it had.
        if (const std::optional<unsigned> value = ReadNumber(reader.Get(), orientation);
            value && *value >= 1 && *value <= 8) {
            metadata.orientation = static_cast<int>(*value);
        }
    }
    if (format == ImageFormat::kJpeg) {
        Property comment;
        // The type is checked before `pszVal` is read, because the members of a PROPVARIANT share
        // storage. The text is copied into `comments` before `comment` frees it.
        if (SUCCEEDED(reader->GetMetadataByName(L"/com/TextEntry", comment.get())) &&
            (*comment).vt == VT_LPSTR && (*comment).pszVal != nullptr) {
            metadata.comments.emplace_back((*comment).pszVal);
        }
    }
}

// Whether the frame's pixels are grey, and whether they carry alpha, from its pixel format
// (and palette, for indexed ones).
struct FrameKind {
    bool grey = false;
    bool alpha = false;
};

// Has to look at the frame's own format, because after CopyFrame's conversion every picture is
// BGRA and the difference is gone. Where the format or palette cannot be read, the frame counts as
// colour without alpha.
FrameKind KindOf(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
    FrameKind kind;
    WICPixelFormatGUID format{};
    if (FAILED(frame->GetPixelFormat(&format))) {
        return kind;
    }
    if (IsIndexedFormat(format)) {
        ComPtr<IWICPalette> palette;
        if (SUCCEEDED(factory->CreatePalette(palette.Put())) &&
            SUCCEEDED(frame->CopyPalette(palette.Get()))) {
            BOOL grey = FALSE;
            BOOL alpha = FALSE;
            // The flag means something only if the call succeeded, so success is tested first.
            kind.grey = SUCCEEDED(palette->IsGrayscale(&grey)) && grey;
            kind.alpha = SUCCEEDED(palette->HasAlpha(&alpha)) && alpha;
        }
        return kind;
    }
    kind.grey = IsGreyFormat(format);
    kind.alpha = IsAlphaFormat(format);
    return kind;
}

// Copies the frame as 8-bit B, G, R, A (not premultiplied) into the picture, a strip at a
// time.
Status CopyFrame(ImageFormat format, IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                 Image& image) {
    ComPtr<IWICFormatConverter> converter;
    HRESULT result = factory->CreateFormatConverter(converter.Put());
    if (SUCCEEDED(result)) {
        // This only sets the conversion up; the pixels are decoded and converted strip by strip in
        // CopyPixels. Asking for plain BGRA also undoes premultiplied alpha. No palette is needed,
        // as the target is not indexed.
        result = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                       nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    if (FAILED(result)) {
        return Refused(format, "read", result);
    }
    const std::uint64_t width = static_cast<std::uint64_t>(image.width());
    const std::uint64_t row_bytes = 4 * width;
    // WIC takes the row length as a 32-bit UINT. The product is formed in 64 bits so that it can
    // be compared before it is narrowed: a width of 2^30 gives 2^32 bytes, one more than fits.
    if (row_bytes > UINT_MAX) {
        return Failure{std::string("cannot read ") + FormatName(format) +
                       ": too wide for the Windows Imaging Component"};
    }
    // At 4000 pixels a row is 16000 bytes, so a strip has 4194304 / 16000 = 262 rows, and a
    // picture 1000 rows high takes strips of 262, 262, 262 and 214. A row longer than the strip
    // size still gets a strip of one row, and a small picture gets one strip of its full height.
    // Width and height must be at least 1, for the division and for the clamp.
    const std::int32_t strip_rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
        kStripBytes / row_bytes, 1, static_cast<std::uint64_t>(image.height())));
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(strip_rows));
    } catch (const std::bad_alloc&) {
        return Failure{std::string("not enough memory to read the ") + FormatName(format)};
    }
    for (std::int32_t top = 0; top < image.height(); top += strip_rows) {
        const std::int32_t rows = std::min(strip_rows, image.height() - top);
        // The rectangle is in picture coordinates, but each strip is written from the start of the
        // buffer. The byte count fits a UINT: a strip of several rows is at most 4 MiB, and a
        // single row was checked above.
        const WICRect rect{0, top, image.width(), rows};
        result = converter->CopyPixels(&rect, static_cast<UINT>(row_bytes),
                                       static_cast<UINT>(row_bytes * static_cast<UINT>(rows)),
                                       strip.data());
        if (FAILED(result)) {
            return Refused(format, "read", result);
        }
        for (std::int32_t y = 0; y < rows; ++y) {
            const std::uint8_t* from = strip.data() + static_cast<std::size_t>(row_bytes) * y;
            std::uint8_t* to = image.Row(top + y);
            std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(top + y) : nullptr;
            for (std::int32_t x = 0; x < image.width(); ++x, from += 4, to += 3) {
                // The source steps by 4 bytes and the target by 3, with blue and red trading
                // places: 10, 20, 30, 255 becomes the RGB pixel 30, 20, 10, and 255 goes to the
                // alpha plane if there is one.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                if (alpha != nullptr) {
                    alpha[x] = from[3];
                }
            }
        }
    }
    return {};
}

// ---- writing -------------------------------------------------------------------------------

// The pixel layouts the encoder may take, with how a pixel is written in each.
enum class Layout { kBgr, kRgb, kBgrx, kBgra, kRgba, kGrey };

// Gives nullopt for any format PackRow cannot produce, which EncodeFrame reports as a failure
// instead of writing bytes in the wrong layout.
std::optional<Layout> LayoutOf(const GUID& format) {
    if (SameGuid(format, GUID_WICPixelFormat24bppBGR)) return Layout::kBgr;
    if (SameGuid(format, GUID_WICPixelFormat24bppRGB)) return Layout::kRgb;
    if (SameGuid(format, GUID_WICPixelFormat32bppBGR)) return Layout::kBgrx;
    if (SameGuid(format, GUID_WICPixelFormat32bppBGRA)) return Layout::kBgra;
    if (SameGuid(format, GUID_WICPixelFormat32bppRGBA)) return Layout::kRgba;
    if (SameGuid(format, GUID_WICPixelFormat8bppGray)) return Layout::kGrey;
    return std::nullopt;
}

// Must agree with the number of bytes PackRow writes per pixel, because EncodeFrame sizes its rows
// and its buffer by it.
int BytesPerPixel(Layout layout) {
    switch (layout) {
        case Layout::kGrey:
            return 1;
        case Layout::kBgr:
        case Layout::kRgb:
            return 3;
        case Layout::kBgrx:
        case Layout::kBgra:
        case Layout::kRgba:
            return 4;
    }
    return 4;
}

// Writes one row of width times BytesPerPixel bytes at `to`, without padding. A picture with no
// alpha plane is written as opaque, 255. Layouts without alpha drop it, and kGrey keeps one
// channel only, so EncodeFrame rules out both where they would lose something.
void PackRow(const Image& image, std::int32_t y, Layout layout, std::uint8_t* to) {
    const std::uint8_t* from = image.Row(y);
    const std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
    for (std::int32_t x = 0; x < image.width(); ++x, from += 3) {
        const std::uint8_t a = alpha != nullptr ? alpha[x] : 255;
        switch (layout) {
            case Layout::kGrey:
                *to++ = from[1];  // R = G = B
                break;
            case Layout::kBgr:
                *to++ = from[2], *to++ = from[1], *to++ = from[0];
                break;
            case Layout::kRgb:
                *to++ = from[0], *to++ = from[1], *to++ = from[2];
                break;
            case Layout::kBgrx:
                *to++ = from[2], *to++ = from[1], *to++ = from[0], *to++ = 255;
                break;
            case Layout::kBgra:
                *to++ = from[2], *to++ = from[1], *to++ = from[0], *to++ = a;
                break;
            case Layout::kRgba:
                *to++ = from[0], *to++ = from[1], *to++ = from[2], *to++ = a;
                break;
        }
    }
}

// What the format can hold of the metadata; an encoder that refuses an item leaves it out.
void WriteFrameMetadata(ImageFormat format, const Metadata& metadata, IWICImagingFactory* factory,
                        IWICBitmapFrameEncode* frame) {
    if (!metadata.icc_profile.empty() && metadata.icc_profile.size() <= UINT_MAX) {
        ComPtr<IWICColorContext> context;
        if (SUCCEEDED(factory->CreateColorContext(context.Put())) &&
            SUCCEEDED(context->InitializeFromMemory(
                metadata.icc_profile.data(), static_cast<UINT>(metadata.icc_profile.size())))) {
            IWICColorContext* contexts[] = {context.Get()};
            (void)frame->SetColorContexts(1, contexts);
        }
    }
    // WIC takes dots per inch, so a resolution without a unit cannot be expressed and is left out.
    // Per centimetre is scaled up: 100 becomes 254 dpi.
    if (const std::optional<Resolution>& resolution = metadata.resolution;
        resolution && resolution->unit != Resolution::Unit::kNone && resolution->x > 0 &&
        resolution->y > 0) {
        const double scale = resolution->unit == Resolution::Unit::kCentimetre ? 2.54 : 1.0;
        (void)frame->SetResolution(resolution->x * scale, resolution->y * scale);
    }
    ComPtr<IWICMetadataQueryWriter> writer;
    // The profile and resolution are set by now and stay in the file even if the format offers no
    // metadata writer.
    if (FAILED(frame->GetMetadataQueryWriter(writer.Put()))) {
        return;
    }
    // Orientation 1 is the upright default and needs no entry.
    if (format == ImageFormat::kTiff && metadata.orientation > 1 && metadata.orientation <= 8) {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_UI2;
        value.uiVal = static_cast<USHORT>(metadata.orientation);
        (void)writer->SetMetadataByName(L"/ifd/{ushort=274}", &value);
    }
    if (format == ImageFormat::kJpeg && !metadata.comments.empty()) {
        // `pszVal` is not const, hence the local copy. The string still belongs to `comment`, so
        // this PROPVARIANT must not be cleared, which would free memory COM did not allocate; that
        // is why Property is not used here. Only the first comment is written.
        std::string comment = metadata.comments.front();
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_LPSTR;
        value.pszVal = comment.data();
        (void)writer->SetMetadataByName(L"/com/TextEntry", &value);
    }
}

// WIC fixes the order of calls on a frame: settings, Initialize, size, pixel format, metadata,
// pixels, then Commit. The first steps share `result`, so once one fails the rest are skipped and
// a single check reports it.
Status EncodeFrame(const Image& image, const Metadata& metadata, ImageFormat format,
                   const EncodeOptions& options, IWICImagingFactory* factory,
                   IWICBitmapEncoder* encoder) {
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> settings;
    HRESULT result = encoder->CreateNewFrame(frame.Put(), settings.Put());
    if (SUCCEEDED(result) && format == ImageFormat::kJpeg && settings) {
        wchar_t name[] = L"ImageQuality";
        PROPBAG2 option{};
        option.pstrName = name;
        VARIANT value{};
        value.vt = VT_R4;
        // WIC's scale runs from 0 to 1: quality 85 becomes 0.85, and a 0 is first raised to 1 and
        // becomes 0.01.
        value.fltVal = static_cast<float>(std::clamp(options.quality, 1, 100)) / 100.0f;
        result = settings->Write(1, &option, &value);
    }
    if (SUCCEEDED(result)) {
        result = frame->Initialize(settings.Get());
    }
    if (SUCCEEDED(result)) {
        result =
            frame->SetSize(static_cast<UINT>(image.width()), static_cast<UINT>(image.height()));
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    // A grey picture with alpha goes out as BGRA, because the grey layout has no room for alpha.
    const bool grey = image.is_grey() && !image.has_alpha();
    WICPixelFormatGUID pixel_format = image.has_alpha() ? GUID_WICPixelFormat32bppBGRA
                                      : grey            ? GUID_WICPixelFormat8bppGray
                                                        : GUID_WICPixelFormat24bppBGR;
    result = frame->SetPixelFormat(&pixel_format);
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    // The encoder answers with the nearest format it takes.
    const std::optional<Layout> layout = LayoutOf(pixel_format);
    // A substitute format is refused in three cases: PackRow cannot write it, it would drop the
    // alpha, or it would turn colour into grey. A substitute that holds more than needed is fine,
    // such as BGRA for an opaque picture, whose alpha is then 255.
    if (!layout || (image.has_alpha() && *layout != Layout::kBgra && *layout != Layout::kRgba) ||
        (*layout == Layout::kGrey && !image.is_grey())) {
        return Failure{std::string("cannot write ") + FormatName(format) +
                       ": the system's encoder takes no pixel format that holds this picture"};
    }
    WriteFrameMetadata(format, metadata, factory, frame.Get());

    // Rows are packed tightly: 1001 pixels of 3 bytes make 3003 bytes, with no rounding up, and
    // WIC is told that same stride.
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(BytesPerPixel(*layout)) *
                                    static_cast<std::uint64_t>(image.width());
    if (row_bytes > UINT_MAX) {
        return Failure{std::string("cannot write ") + FormatName(format) +
                       ": too wide for the Windows Imaging Component"};
    }
    // Strips are sized as in CopyFrame, here by the encoder's layout: a grey row of 1000 pixels is
    // 1000 bytes, which gives 4194 rows to a strip.
    const std::int32_t strip_rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
        kStripBytes / row_bytes, 1, static_cast<std::uint64_t>(image.height())));
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(strip_rows));
    } catch (const std::bad_alloc&) {
        return Failure{std::string("not enough memory to write the ") + FormatName(format)};
    }
    for (std::int32_t top = 0; top < image.height(); top += strip_rows) {
        const std::int32_t rows = std::min(strip_rows, image.height() - top);
        for (std::int32_t y = 0; y < rows; ++y) {
            PackRow(image, top + y, *layout,
                    strip.data() + static_cast<std::size_t>(row_bytes) * y);
        }
        // WritePixels takes no position and continues below the rows already written, so the
        // strips must go in order from the top without gaps.
        result = frame->WritePixels(static_cast<UINT>(rows), static_cast<UINT>(row_bytes),
                                    static_cast<UINT>(row_bytes * static_cast<UINT>(rows)),
                                    strip.data());
        if (FAILED(result)) {
            return Refused(format, "write", result);
        }
    }
    // The frame has to be committed before the encoder, whose own Commit then completes the file
    // in the stream.
    result = frame->Commit();
    if (SUCCEEDED(result)) {
        result = encoder->Commit();
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    return {};
}

// The encoded file, from the memory stream to `out`.
Status CopyStream(ImageFormat format, IStream* stream, std::FILE* out) {
    // The handle stays the stream's property, so it is locked and unlocked here but never freed.
    // The length comes from Stat because the memory block may be larger than the data written to
    // it.
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    HRESULT result = GetHGlobalFromStream(stream, &memory);
    if (SUCCEEDED(result)) {
        result = stream->Stat(&stat, STATFLAG_NONAME);
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr && size != 0) {
        return Failure{std::string("cannot write ") + FormatName(format) + ": " +
                       LastWindowsErrorText()};
    }
    // fwrite need not set errno, so it is cleared first to keep an older error out of the message.
    // It is saved at once, before GlobalUnlock can change it; if it is still 0, the text is plain
    // "write error".
    errno = 0;
    const bool written = std::fwrite(bytes, 1, size, out) == size;
    const int error = errno;
    GlobalUnlock(memory);
    if (!written) {
        return Failure{std::string("cannot write ") + FormatName(format) + ": " +
                       (error != 0 ? std::strerror(error) : "write error")};
    }
    return {};
}

}  // namespace

// BMP is answered before the probe is consulted, so asking about it never starts COM. The same
// holds for WicWrites.
bool WicReads(ImageFormat format) {
    return format != ImageFormat::kBmp && SystemOffer().reads[static_cast<std::size_t>(format)];
}

bool WicWrites(ImageFormat format) {
    return format != ImageFormat::kBmp && SystemOffer().writes[static_cast<std::size_t>(format)];
}

// `bytes` must stay valid for the whole call, because the WIC stream reads the caller's memory in
// place and the decoder goes back to it for pixels and metadata.
Expected<DecodedPicture> DecodeWithWic(ImageFormat format, const std::uint8_t* bytes,
                                       std::size_t size, const ImageLimits& limits) {
    // Declared first so that it is destroyed last: the COM pointers below must be released while
    // COM is still running.
    const ComScope com;
    if (!com.usable()) {
        return Failure{"cannot start COM: " +
                       WindowsErrorText(static_cast<std::uint32_t>(com.result()))};
    }
    // InitializeFromMemory takes the length as a 32-bit DWORD, and a larger size would be cut
    // short by the cast.
    if (size > MAXDWORD) {
        return Failure{std::string("cannot read ") + FormatName(format) +
                       ": file is too large for the Windows Imaging Component"};
    }
    Expected<ComPtr<IWICImagingFactory>> factory = CreateFactory();
    if (!factory) {
        return factory.failure();
    }
    IWICImagingFactory* wic = factory->Get();
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    HRESULT result = wic->CreateStream(stream.Put());
    if (SUCCEEDED(result)) {
        // WIC only reads from it; the cast is for its signature.
        result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size));
    }
    if (SUCCEEDED(result)) {
        // The decoder of the format the signature named, rather than WIC's own guess.
        result = wic->CreateDecoder(ContainerOf(format), nullptr, decoder.Put());
    }
    if (SUCCEEDED(result)) {
        result = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
    }
    UINT frames = 0;
    if (SUCCEEDED(result)) {
        result = decoder->GetFrameCount(&frames);
    }
    // Turned into WIC's own error so that it takes the common path through Refused and reads "the
    // file holds no picture".
    if (SUCCEEDED(result) && frames == 0) {
        result = WINCODEC_ERR_FRAMEMISSING;
    }
    if (SUCCEEDED(result)) {
        result = decoder->GetFrame(0, frame.Put());
    }
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(result)) {
        result = frame->GetSize(&width, &height);
    }
    if (FAILED(result)) {
        return Refused(format, "read", result);
    }
    // The size comes from the file, so it is held against the limits before it is narrowed to
    // 32-bit signed values and before memory is taken for the pixels.
    if (Status fits = CheckImageSize(width, height, limits); !fits) {
        return fits.failure();
    }
    // Needed before Create, which is told there whether to make an alpha plane.
    const FrameKind kind = KindOf(wic, frame.Get());
    Expected<Image> image = Image::Create(static_cast<std::int32_t>(width),
                                          static_cast<std::int32_t>(height), kind.alpha, limits);
    if (!image) {
        return image.failure();
    }
    if (Status copied = CopyFrame(format, wic, frame.Get(), *image); !copied) {
        return copied.failure();
    }
    // Set before the Image is moved into `picture`, after which `image` must not be used.
    image->set_grey(kind.grey);
    DecodedPicture picture{std::move(*image), {}, {}};
    ReadFrameMetadata(format, wic, frame.Get(), picture.metadata);
    if (frames > 1) {
        picture.notes.push_back(
            std::string(FormatName(format)) + " holds " + std::to_string(frames) +
            (format == ImageFormat::kTiff ? " pages; only the first was read"
                                          : " frames; only the first was read"));
    }
    return picture;
}

// The whole file is built in memory first, so nothing reaches `out` if the encoder fails.
// CopyStream is the only step that writes to it.
Status EncodeWithWic(const Image& image, const Metadata& metadata, ImageFormat format,
                     const EncodeOptions& options, std::FILE* out) {
    const ComScope com;
    if (!com.usable()) {
        return Failure{"cannot start COM: " +
                       WindowsErrorText(static_cast<std::uint32_t>(com.result()))};
    }
    Expected<ComPtr<IWICImagingFactory>> factory = CreateFactory();
    if (!factory) {
        return factory.failure();
    }
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    // TRUE makes the stream free its memory on its last release, so CopyStream has to run while
    // `stream` is alive.
    HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    if (SUCCEEDED(result)) {
        result = (*factory)->CreateEncoder(ContainerOf(format), nullptr, encoder.Put());
    }
    if (SUCCEEDED(result)) {
        result = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    if (Status encoded =
            EncodeFrame(image, metadata, format, options, factory->Get(), encoder.Get());
        !encoded) {
        return encoded;
    }
    return CopyStream(format, stream.Get(), out);
}

}  // namespace filterhost
