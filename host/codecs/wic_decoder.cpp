// Decoding through WIC: the first frame's size checked first, its pixels copied a strip at a
// time as 8-bit BGRA, or at 16 bits for a frame with more than 8 bits a sample, and what WIC
// tells of its metadata.

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codecs/wic_codec.h"
#include "codecs/wic_support.h"
#include "metadata/icc_profile.h"
#include "metadata/jpeg_segments.h"
#include "metadata/png_chunks.h"
#include "metadata/tiff_metadata.h"
#include "platform/windows_error.h"

namespace filterhost {

namespace {

using namespace wic;

// Float and fixed-point grey formats are listed here although IsDeepFormat leaves them out: such a
// frame still gives a grey picture, only through the 8-bit path. Indexed formats are absent
// because their greyness depends on the palette, which KindOf asks about.
bool IsGreyFormat(const GUID& format) {
    return IsOneOf(
        format,
        {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray, &GUID_WICPixelFormat4bppGray,
         &GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat16bppGray,
         &GUID_WICPixelFormat16bppGrayHalf, &GUID_WICPixelFormat16bppGrayFixedPoint,
         &GUID_WICPixelFormat32bppGrayFloat, &GUID_WICPixelFormat32bppGrayFixedPoint});
}

// A match sends KindOf to the palette, since the pixel format tells only how wide the indices are,
// not whether the colours behind them are grey or transparent.
bool IsIndexedFormat(const GUID& format) {
    return IsOneOf(format, {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
                            &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed});
}

// The answer decides whether the picture gets an alpha plane. Premultiplied formats count too:
// CopyFrame and OpenDeepSource both ask the converter for a straight-alpha format, so WIC undoes
// the premultiplication. A format that is not listed is read as opaque, its fourth byte dropped by
// CopyFrame.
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

// Formats of more than 8 bits a sample whose samples WIC's converter turns into 16-bit integer
// ones; a float or fixed-point frame is read at 8 bits, as before.
bool IsDeepFormat(const GUID& format) {
    // The two formats with 10-bit colour belong here because an 8-bit copy would lose the lowest
    // two bits of each colour sample. Of the whole list only 16bppGray, 48bppRGB and 64bppRGBA can
    // be copied as they stand; OpenDeepSource puts a converter in front of the others.
    return IsOneOf(
        format,
        {&GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat48bppRGB, &GUID_WICPixelFormat48bppBGR,
         &GUID_WICPixelFormat64bppRGB, &GUID_WICPixelFormat64bppRGBA, &GUID_WICPixelFormat64bppBGRA,
         &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA,
         &GUID_WICPixelFormat32bppBGR101010, &GUID_WICPixelFormat32bppRGBA1010102});
}

// Success of the query is the whole answer. The value's type and content are not looked at, so an
// entry of an unexpected type still counts as present.
bool HasEntry(IWICMetadataQueryReader* reader, const wchar_t* name) {
    Property value;
    return SUCCEEDED(reader->GetMetadataByName(name, value.get()));
}

// Widens an unsigned 8, 16 or 32-bit value to unsigned. A missing entry and one of another type,
// such as a signed number or a string, both give nothing, so the caller needs only one test.
std::optional<unsigned> ReadNumber(IWICMetadataQueryReader* reader, const wchar_t* name) {
    Property value;
    if (FAILED(reader->GetMetadataByName(name, value.get()))) {
        return std::nullopt;
    }
    // The type tag has to be tested before a member is read, because the values of a PROPVARIANT
    // share one union.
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
    // The first call, without an array, only asks for the count. The second fills contexts that
    // must exist already, which is why they are created in between.
    UINT count = 0;
    if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) {
        return {};
    }
    // `contexts` holds the references, while `pointers` is the plain array the interface wants and
    // merely borrows from it. Both must therefore last until the profile has been read.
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
    // The second GetColorContexts call writes `count` again, so the loop is also bounded by the
    // array's own length in case the two answers differ.
    for (UINT i = 0; i < count && i < pointers.size(); ++i) {
        WICColorContextType type = WICColorContextUninitialized;
        UINT size = 0;
        // A context may name an EXIF colour space instead of holding a profile. Such a one, or a
        // profile of length zero, is passed over and the search goes on with the next context.
        if (FAILED(pointers[i]->GetType(&type)) || type != WICColorContextProfile ||
            FAILED(pointers[i]->GetProfileBytes(0, nullptr, &size)) || size == 0) {
            continue;
        }
        std::vector<std::uint8_t> profile(size);
        // `size` goes in as the buffer's capacity and comes back as the profile's length. If the
        // two differ the buffer is not exactly the profile, so it is not returned.
        if (SUCCEEDED(pointers[i]->GetProfileBytes(size, profile.data(), &size)) &&
            size == profile.size()) {
            return profile;
        }
    }
    return {};
}

// The file's resolution, where it holds one: WIC answers 96 dpi for a file without any, so
// the format's own field is looked for first.
std::optional<Resolution> ReadResolution(const FormatInfo& format, IWICBitmapFrameDecode* frame,
                                         IWICMetadataQueryReader* reader) {
    double x = 0;
    double y = 0;
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused together with zero and
    // negative values.
    if (FAILED(frame->GetResolution(&x, &y)) || !(x > 0) || !(y > 0)) {
        return std::nullopt;
    }
    bool stored = false;
    if (reader != nullptr) {
        if (&format == &kPngFormat) {
            stored = HasEntry(reader, L"/pHYs");
        } else if (&format == &kJpegFormat) {
            stored = HasEntry(reader, L"/app0") || HasEntry(reader, L"/app1/ifd/{ushort=282}");
        } else if (&format == &kTiffFormat) {
            stored = HasEntry(reader, L"/ifd/{ushort=282}");
        }
    } else {
        // With no reader to ask, any answer other than 96 by 96 is taken to come from the file: 96
        // by 72 counts as stored, whereas a file that really states 96 by 96 is reported as having
        // no resolution.
        stored = x != 96 || y != 96;
    }
    if (!stored) {
        return std::nullopt;
    }
    // GetResolution answers in dots per inch whatever unit the file itself uses, hence the fixed
    // unit.
    return Resolution{Resolution::Unit::kInch, x, y};
}

// JPEG and PNG metadata comes from the file's own bytes, which hold more than WIC reads (and
// more than Wine's WIC does).
void ReadFileMetadata(const FormatInfo& format, const std::uint8_t* bytes, std::size_t size,
                      DecodedPicture& picture) {
    // Every format but JPEG goes to the PNG reader, so this may be called for those two formats
    // only, as DecodeWithWic does. Both readers fill the picture's metadata and notes in place.
    const Status read = &format == &kJpegFormat
                            ? ReadJpegMetadata(bytes, size, picture.metadata, picture.notes)
                            : ReadPngMetadata(bytes, size, picture.metadata, picture.notes);
    if (!read) {
        // Whatever was filled in before the failure is thrown away, so the picture never carries
        // half-read metadata. The pixels are kept: the decode still succeeds, with a note that
        // gives the reason.
        picture.metadata = Metadata{};
        picture.notes.push_back(read.reason() + "; dropped the metadata");
    }
}

// Every item is optional: a failure here is not reported, the item just stays unset. The profile
// is read from the frame itself, not through the query reader, so it is found even where there is
// no reader.
void ReadFrameMetadata(const FormatInfo& format, IWICImagingFactory* factory,
                       IWICBitmapFrameDecode* frame, Metadata& metadata) {
    metadata.icc_profile = ReadProfile(factory, frame);
    ComPtr<IWICMetadataQueryReader> reader;
    // A frame whose codec offers no query reader is no error. The null reader is still handed to
    // ReadResolution, which then compares with WIC's default instead of looking for a stored
    // field.
    if (FAILED(frame->GetMetadataQueryReader(reader.Put()))) {
        reader.Reset();
    }
    metadata.resolution = ReadResolution(format, frame, reader.Get());
    if (!reader) {
        return;
    }
    // Without the EXIF block itself (WIC parses it), the orientation is taken as the decoder
    // reads it.
    const wchar_t* orientation = &format == &kJpegFormat   ? L"/app1/ifd/{ushort=274}"
                                 : &format == &kTiffFormat ? L"/ifd/{ushort=274}"
                                                           : nullptr;
    if (orientation != nullptr) {
        // A value outside 1 to 8 is treated like a missing entry: 0 or 9 leaves
        // metadata.orientation as it was.
        if (const std::optional<unsigned> value = ReadNumber(reader.Get(), orientation);
            value && *value >= 1 && *value <= 8) {
            metadata.orientation = static_cast<int>(*value);
        }
    }
    if (&format == &kJpegFormat) {
        Property comment;
        if (SUCCEEDED(reader->GetMetadataByName(L"/com/TextEntry", comment.get())) &&
            (*comment).vt == VT_LPSTR && (*comment).pszVal != nullptr) {
            metadata.comments.emplace_back((*comment).pszVal);
        }
    }
}

// Whether the frame's pixels are grey, and whether they carry alpha, from its pixel format
// (and palette, for indexed ones).
struct FrameKind {
    // All false is also the answer for a frame whose pixel format cannot be read; it is then
    // handled as opaque 8-bit colour.
    bool grey = false;
    bool alpha = false;
    bool deep = false;  // more than 8 bits a sample
};

// The result fixes the picture's shape before any pixel is copied: `alpha` decides whether
// Image::Create makes an alpha plane, `deep` lets OpenDeepSource try for 16 bits, and `grey` picks
// a one-channel source there and marks the finished picture.
FrameKind KindOf(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
    FrameKind kind;
    WICPixelFormatGUID format{};
    if (FAILED(frame->GetPixelFormat(&format))) {
        return kind;
    }
    if (IsIndexedFormat(format)) {
        ComPtr<IWICPalette> palette;
        // CopyPalette fills a palette object that must exist already. If either call fails the
        // flags stay false and the frame is read as opaque colour. `deep` stays false for every
        // indexed frame, because WIC's palette entries have 8 bits a channel.
        if (SUCCEEDED(factory->CreatePalette(palette.Put())) &&
            SUCCEEDED(frame->CopyPalette(palette.Get()))) {
            BOOL grey = FALSE;
            BOOL alpha = FALSE;
            kind.grey = SUCCEEDED(palette->IsGrayscale(&grey)) && grey;
            kind.alpha = SUCCEEDED(palette->HasAlpha(&alpha)) && alpha;
        }
        return kind;
    }
    kind.grey = IsGreyFormat(format);
    kind.alpha = IsAlphaFormat(format);
    kind.deep = IsDeepFormat(format);
    return kind;
}

// Copies the frame as 8-bit B, G, R, A (not premultiplied) into the picture, a strip at a
// time.
Status CopyFrame(const FormatInfo& format, IWICImagingFactory* factory,
                 IWICBitmapFrameDecode* frame, Image& image) {
    ComPtr<IWICFormatConverter> converter;
    HRESULT result = factory->CreateFormatConverter(converter.Put());
    if (SUCCEEDED(result)) {
        // Nothing is converted yet: the converter does its work in CopyPixels, only for the rows
        // asked for, which keeps memory down to one strip. Grey, indexed and opaque frames all
        // become four bytes a pixel as well, so that one loop serves every source format.
        result = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                       nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    if (FAILED(result)) {
        return Refused(format, "read", result);
    }
    // The width is widened before it is multiplied, so the row size cannot overflow 32 bits: a
    // width of 600,000,000 gives 2,400,000,000 bytes, more than a signed 32-bit integer holds.
    Expected<PixelStrips> strips = MakePixelStrips(4 * static_cast<std::uint64_t>(image.width()),
                                                   image.height(), format, "read");
    if (!strips) {
        return strips.failure();
    }
    for (std::int32_t top = 0; top < image.height(); top += strips->rows) {
        // The last strip may be shorter. With 1000 rows and strips of 256, `top` takes 0, 256, 512
        // and 768, and the last pass copies 232 rows.
        const std::int32_t rows = std::min(strips->rows, image.height() - top);
        // A WICRect holds x, y, width and height, not two corners. The frame's row `top` lands in
        // the buffer's row 0, so below the strip is indexed by `y` and the picture by `top + y`.
        const WICRect rect{0, top, image.width(), rows};
        result = converter->CopyPixels(&rect, strips->row_bytes, strips->Bytes(rows),
                                       strips->buffer.data());
        if (FAILED(result)) {
            return Refused(format, "read", result);
        }
        for (std::int32_t y = 0; y < rows; ++y) {
            const std::uint8_t* from = strips->Row(y);
            std::uint8_t* to = image.Row(top + y);
            std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(top + y) : nullptr;
            for (std::int32_t x = 0; x < image.width(); ++x, from += 4, to += 3) {
                // The picture stores R, G, B while the strip has B first, so the outer two bytes
                // change places: 10, 20, 30, 255 becomes 30, 20, 10, and the 255 goes to the alpha
                // plane if there is one.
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

// A deep frame as 16-bit grey, RGB or RGBA, whichever holds it: the frame itself where it is in
// that format already, else through WIC's converter (Wine's converts to none of them).
struct DeepSource {
    // Either the frame or a converter wrapped around it. This reference keeps a converter alive
    // after OpenDeepSource has let go of its own.
    ComPtr<IWICBitmapSource> pixels;
    int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
};

// Nothing where the frame is 8-bit or the converter has no way from its format; it is then
// read at 8 bits.
std::optional<DeepSource> OpenDeepSource(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                         const FrameKind& kind) {
    WICPixelFormatGUID format{};
    if (!kind.deep || FAILED(frame->GetPixelFormat(&format))) {
        return std::nullopt;
    }
    DeepSource source;
    // RGB is the default. Alpha is tested before grey because only the RGBA target can carry it.
    // `channels` must change together with `target`, since CopyDeepFrame works out its row size
    // and its step between pixels from it.
    WICPixelFormatGUID target = GUID_WICPixelFormat48bppRGB;
    source.channels = 3;
    if (kind.alpha) {
        target = GUID_WICPixelFormat64bppRGBA;
        source.channels = 4;
    } else if (kind.grey) {
        target = GUID_WICPixelFormat16bppGray;
        source.channels = 1;
    }
    if (SameGuid(format, target)) {
        if (FAILED(frame->QueryInterface(IID_IWICBitmapSource,
                                         reinterpret_cast<void**>(source.pixels.Put())))) {
            return std::nullopt;
        }
        return source;
    }
    ComPtr<IWICFormatConverter> converter;
    // The tests run from left to right and stop at the first failure, so Initialize is never
    // called on a null converter. A refusal is not an error: with nothing returned, DecodeWithWic
    // makes an 8-bit picture and uses CopyFrame.
    if (FAILED(factory->CreateFormatConverter(converter.Put())) ||
        FAILED(converter->Initialize(frame, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->QueryInterface(IID_IWICBitmapSource,
                                         reinterpret_cast<void**>(source.pixels.Put())))) {
        return std::nullopt;
    }
    return source;
}

// Copies the 16-bit samples into the picture's high and low planes, a strip at a time.
Status CopyDeepFrame(const FormatInfo& format, const DeepSource& source, Image& image) {
    const auto channels = static_cast<std::uint64_t>(source.channels);
    // Two bytes for each sample: an RGB source 1000 pixels wide needs 2 * 3 * 1000 = 6000 bytes a
    // row.
    Expected<PixelStrips> strips = MakePixelStrips(
        2 * channels * static_cast<std::uint64_t>(image.width()), image.height(), format, "read");
    if (!strips) {
        return strips.failure();
    }
    for (std::int32_t top = 0; top < image.height(); top += strips->rows) {
        const std::int32_t rows = std::min(strips->rows, image.height() - top);
        const WICRect rect{0, top, image.width(), rows};
        const HRESULT result = source.pixels->CopyPixels(
            &rect, strips->row_bytes, strips->Bytes(rows), strips->buffer.data());
        if (FAILED(result)) {
            return Refused(format, "read", result);
        }
        for (std::int32_t y = 0; y < rows; ++y) {
            const std::uint8_t* from = strips->Row(y);
            std::uint8_t* high = image.Row(top + y);
            std::uint8_t* low = image.LowRow(top + y);
            std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(top + y) : nullptr;
            std::uint8_t* low_alpha = image.has_alpha() ? image.LowAlphaRow(top + y) : nullptr;
            for (std::int32_t x = 0; x < image.width(); ++x) {
                // WIC's samples are in the machine's byte order.
                std::uint16_t samples[4] = {};
                // Copied rather than read through a cast pointer, because a byte buffer makes no
                // promise of 16-bit alignment. Only the channels the source has are filled.
                std::memcpy(samples, from, 2 * channels);
                from += 2 * channels;
                for (int c = 0; c < 3; ++c) {
                    // A grey sample is repeated in all three channels, since the picture has no
                    // one-channel form. A sample of 0xABCD puts 0xAB in the high plane and 0xCD in
                    // the low one.
                    const std::uint16_t value = samples[source.channels == 1 ? 0 : c];
                    high[3 * x + c] = static_cast<std::uint8_t>(value >> 8);
                    low[3 * x + c] = static_cast<std::uint8_t>(value & 0xFF);
                }
                if (alpha != nullptr) {
                    const std::uint16_t value = source.channels == 4 ? samples[3] : 0xFFFF;
                    alpha[x] = static_cast<std::uint8_t>(value >> 8);
                    low_alpha[x] = static_cast<std::uint8_t>(value & 0xFF);
                }
            }
        }
    }
    return {};
}

}  // namespace

Expected<DecodedPicture> DecodeWithWic(const FormatInfo& format, const std::uint8_t* bytes,
                                       std::size_t size, const ImageLimits& limits) {
    // Declared before every interface pointer so that it is destroyed after them: the decoder,
    // frame and stream must be released while COM is still up on this thread.
    const ComScope com;
    if (!com.usable()) {
        return Failure{"cannot start COM: " +
                       WindowsErrorText(static_cast<std::uint32_t>(com.result()))};
    }
    // InitializeFromMemory takes a 32-bit length, and the cast below would cut a larger size short
    // without an error. A file of exactly 4,294,967,295 bytes still passes.
    if (size > MAXDWORD) {
        return Failure{std::string("cannot read ") + format.name +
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
    // From here on each step runs only while `result` shows success, so the first failure falls
    // through to the single Refused call with its own code intact.
    HRESULT result = wic->CreateStream(stream.Put());
    // The stream reads the caller's buffer in place, so `bytes` must stay valid until the stream,
    // decoder and frame are released, which happens when this function returns.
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
    // A container that opens but holds no frame has produced no failing HRESULT, so one is set
    // here for Refused to report.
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
    // Has to stay ahead of Image::Create, where the unsigned sizes are cast to signed 32-bit and
    // memory is taken for the pixels.
    if (Status fits = CheckImageSize(width, height, limits); !fits) {
        return fits.failure();
    }
    const FrameKind kind = KindOf(wic, frame.Get());
    // Opened before the picture is created because the depth depends on whether this succeeds, not
    // on `kind.deep` alone. A deep frame that the converter refuses must get an 8-bit picture.
    const std::optional<DeepSource> deep = OpenDeepSource(wic, frame.Get(), kind);
    Expected<Image> image =
        Image::Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                      kind.alpha, limits, deep ? 16 : 8);
    if (!image) {
        return image.failure();
    }
    // This choice must agree with the depth given to Image::Create above, because CopyDeepFrame
    // writes to the low planes as well and CopyFrame never touches them.
    if (Status copied = deep ? CopyDeepFrame(format, *deep, *image)
                             : CopyFrame(format, wic, frame.Get(), *image);
        !copied) {
        return copied.failure();
    }
    // Grey is only a mark: the pixels are still stored as three equal channels. EncodeWithWic goes
    // by it when it picks a grey pixel format.
    image->set_grey(kind.grey);
    // The image is moved out here, so nothing below may use `image` any more.
    DecodedPicture picture{std::move(*image), {}, {}};
    if (&format == &kJpegFormat || &format == &kPngFormat) {
        ReadFileMetadata(format, bytes, size, picture);
    } else {
        ReadFrameMetadata(format, wic, frame.Get(), picture.metadata);
    }
    // Must follow ReadFrameMetadata, which assigns the profile and the resolution outright and
    // would overwrite whatever this call had found.
    if (&format == &kTiffFormat) {
        // What WIC leaves out of a TIFF (and Wine's WIC more so), from its first directory.
        ReadTiffMetadata(bytes, size, picture.metadata, picture.notes);
    }
    // WIC's conversion turns CMYK into RGB, which the CMYK profile does not describe.
    if (IccColourSpace(picture.metadata.icc_profile) == "CMYK") {
        // Only the profile is dropped; the other metadata stays. The test comes after both ways of
        // reading metadata, so it catches a profile that WIC gave as well as one taken from the
        // file's bytes.
        picture.metadata.icc_profile.clear();
        picture.notes.push_back(
            "the CMYK colour profile does not fit the RGB pixels WIC gives; "
            "dropped it");
    }
    // Further frames do not make the decode fail. A TIFF of three pages succeeds with a note that
    // ends in "holds 3 pages; only the first was read".
    if (frames > 1) {
        picture.notes.push_back(std::string(format.name) + " holds " + std::to_string(frames) +
                                (&format == &kTiffFormat ? " pages; only the first was read"
                                                         : " frames; only the first was read"));
    }
    return picture;
}

}  // namespace filterhost
