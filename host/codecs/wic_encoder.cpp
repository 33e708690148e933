// Encoding through WIC into a memory stream, then the whole file to the caller's FILE*, so that
// the host's output file is written only by the host.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codecs/wic_codec.h"
#include "codecs/wic_support.h"
#include "metadata/jpeg_segments.h"
#include "metadata/png_chunks.h"
#include "metadata/tiff_metadata.h"
#include "platform/windows_error.h"

namespace filterhost {

namespace {

using namespace wic;

// ---- writing -------------------------------------------------------------------------------

// The pixel layouts the encoder may take, with how a pixel is written in each; the last three
// hold 16 bits a sample, in the machine's byte order.
enum class Layout { kBgr, kRgb, kBgrx, kBgra, kRgba, kGrey, kRgb48, kRgba64, kGrey16 };

// Turns the format the encoder settled on into a layout that PackRow or PackDeepRow can write. Any
// other format, an indexed or premultiplied one for instance, gives nothing, and EncodeFrame then
// refuses the picture.
std::optional<Layout> LayoutOf(const GUID& format) {
    if (SameGuid(format, GUID_WICPixelFormat24bppBGR)) return Layout::kBgr;
    if (SameGuid(format, GUID_WICPixelFormat24bppRGB)) return Layout::kRgb;
    if (SameGuid(format, GUID_WICPixelFormat32bppBGR)) return Layout::kBgrx;
    if (SameGuid(format, GUID_WICPixelFormat32bppBGRA)) return Layout::kBgra;
    if (SameGuid(format, GUID_WICPixelFormat32bppRGBA)) return Layout::kRgba;
    if (SameGuid(format, GUID_WICPixelFormat8bppGray)) return Layout::kGrey;
    if (SameGuid(format, GUID_WICPixelFormat48bppRGB)) return Layout::kRgb48;
    if (SameGuid(format, GUID_WICPixelFormat64bppRGBA)) return Layout::kRgba64;
    if (SameGuid(format, GUID_WICPixelFormat16bppGray)) return Layout::kGrey16;
    return std::nullopt;
}

// EncodeFrame sizes its rows by this, so each figure must equal the number of bytes the packing
// functions write for one pixel; a smaller one would let them run past the end of the row. kBgrx
// counts four because its filler byte is written too.
int BytesPerPixel(Layout layout) {
    switch (layout) {
        case Layout::kGrey:
            return 1;
        case Layout::kGrey16:
            return 2;
        case Layout::kBgr:
        case Layout::kRgb:
            return 3;
        case Layout::kBgrx:
        case Layout::kBgra:
        case Layout::kRgba:
            return 4;
        case Layout::kRgb48:
            return 6;
        case Layout::kRgba64:
            return 8;
    }
    // Only a value outside the enumeration gets here. It is given the largest size, so that a row
    // is never too short.
    return 8;
}

// Decides between PackRow and PackDeepRow, and is held against the picture's depth in LayoutFits.
// A new 16-bit layout has to be added here, or its rows would go to the 8-bit function.
bool IsDeep(Layout layout) {
    return layout == Layout::kRgb48 || layout == Layout::kRgba64 || layout == Layout::kGrey16;
}

// kBgrx is left out although it has four bytes a pixel: PackRow always fills the fourth with 255,
// so a picture's alpha would be lost in it.
bool HoldsAlpha(Layout layout) {
    return layout == Layout::kBgra || layout == Layout::kRgba || layout == Layout::kRgba64;
}

bool IsGreyLayout(Layout layout) { return layout == Layout::kGrey || layout == Layout::kGrey16; }

// The format asked of the encoder for the picture; it may answer with another it takes.
WICPixelFormatGUID PixelFormatFor(const Image& image) {
    // A grey picture with alpha is asked for as colour with alpha, since no layout here holds grey
    // and alpha together. At 16 bits, for example, it asks for 64bppRGBA, and without the alpha
    // for 16bppGray.
    const bool grey = image.is_grey() && !image.has_alpha();
    if (image.bits_per_sample() == 16) {
        return image.has_alpha() ? GUID_WICPixelFormat64bppRGBA
               : grey            ? GUID_WICPixelFormat16bppGray
                                 : GUID_WICPixelFormat48bppRGB;
    }
    return image.has_alpha() ? GUID_WICPixelFormat32bppBGRA
           : grey            ? GUID_WICPixelFormat8bppGray
                             : GUID_WICPixelFormat24bppBGR;
}

// Whether `layout` holds the picture as it is: its depth, its alpha, and grey only for grey.
bool LayoutFits(Layout layout, const Image& image) {
    // A layout may hold more than the picture needs but not less. An opaque colour picture passes
    // with kBgra, whose alpha is then written as 255; a picture with alpha fails with kBgr, and a
    // colour picture fails with kGrey. The depth must match both ways, because PackRow would drop
    // the low bytes of a 16-bit picture and PackDeepRow needs low planes to read.
    return IsDeep(layout) == (image.bits_per_sample() == 16) &&
           (!image.has_alpha() || HoldsAlpha(layout)) && (!IsGreyLayout(layout) || image.is_grey());
}

// Writes one row without gaps between pixels, so `to` must have room for BytesPerPixel(layout)
// times the width. The layout must be one that LayoutFits accepted: nothing here notices that
// alpha or colour is being lost.
void PackRow(const Image& image, std::int32_t y, Layout layout, std::uint8_t* to) {
    const std::uint8_t* from = image.Row(y);
    const std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
    for (std::int32_t x = 0; x < image.width(); ++x, from += 3) {
        const std::uint8_t a = alpha != nullptr ? alpha[x] : 255;
        switch (layout) {
            case Layout::kGrey:
                *to++ = from[1];  // R = G = B
                break;
            // The comma operator runs its parts from left to right, so the bytes go out in the
            // order they are written here.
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
            case Layout::kRgb48:
            case Layout::kRgba64:
            case Layout::kGrey16:
                return;  // PackDeepRow's
        }
    }
}

// Joins the high and low planes into 16-bit samples. The low rows are read without a test, so the
// picture must be a 16-bit one; EncodeFrame makes sure of that, since LayoutFits refuses a deep
// layout for an 8-bit picture.
void PackDeepRow(const Image& image, std::int32_t y, Layout layout, std::uint8_t* to) {
    const std::uint8_t* high = image.Row(y);
    const std::uint8_t* low = image.LowRow(y);
    const std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
    const std::uint8_t* low_alpha = image.has_alpha() ? image.LowAlphaRow(y) : nullptr;
    // `to` is captured by reference, so each call carries on where the last one stopped. The
    // sample is copied with memcpy because a byte pointer need not be aligned for 16-bit writes.
    const auto put = [&to](std::uint32_t value) {
        const auto sample = static_cast<std::uint16_t>(value);
        std::memcpy(to, &sample, 2);
        to += 2;
    };
    for (std::int32_t x = 0; x < image.width(); ++x) {
        // The shift binds more tightly than the bitwise or: a high byte of 0x12 and a low byte of
        // 0x34 give 0x1234.
        const auto sample = [&](int c) {
            return std::uint32_t{high[3 * x + c]} << 8 | low[3 * x + c];
        };
        if (layout == Layout::kGrey16) {
            put(sample(1));  // R = G = B
            continue;
        }
        put(sample(0)), put(sample(1)), put(sample(2));
        if (layout == Layout::kRgba64) {
            // The opaque 0xFFFF serves a picture without alpha whose encoder answered with
            // 64bppRGBA, a pairing that LayoutFits allows.
            put(alpha != nullptr ? std::uint32_t{alpha[x]} << 8 | low_alpha[x] : 0xFFFF);
        }
    }
}

// JPEG, PNG and TIFF metadata is written into the encoded file's bytes afterwards, since WIC
// (and Wine's WIC more so) writes less of it than the file can hold; WIC writes only a TIFF's
// resolution.
bool WritesOwnMetadata(const FormatInfo& format) {
    // Formats are told apart by address, so `format` must be the table's own object; a copy of it
    // would not match. CopyStream asks this to decide whether the encoded bytes need a second
    // pass.
    return &format == &kJpegFormat || &format == &kPngFormat || &format == &kTiffFormat;
}

// What the format can hold of the metadata; an encoder that refuses an item leaves it out.
void WriteFrameMetadata(const FormatInfo& format, const Metadata& metadata,
                        IWICImagingFactory* factory, IWICBitmapFrameEncode* frame) {
    if (&format == &kJpegFormat || &format == &kPngFormat) {
        return;
    }
    // For TIFF this test skips the profile, because CopyStream hands the metadata to
    // WithTiffMetadata later; only the resolution below is set for it here. The bound on the size
    // keeps the cast to UINT exact.
    if (!WritesOwnMetadata(format) && !metadata.icc_profile.empty() &&
        metadata.icc_profile.size() <= UINT_MAX) {
        ComPtr<IWICColorContext> context;
        if (SUCCEEDED(factory->CreateColorContext(context.Put())) &&
            SUCCEEDED(context->InitializeFromMemory(
                metadata.icc_profile.data(), static_cast<UINT>(metadata.icc_profile.size())))) {
            IWICColorContext* contexts[] = {context.Get()};
            (void)frame->SetColorContexts(1, contexts);
        }
    }
    // A resolution without a unit gives only the shape of a pixel, not a density, so there is
    // nothing to convert and it is left out, as are zero and negative values.
    if (const std::optional<Resolution>& resolution = metadata.resolution;
        resolution && resolution->unit != Resolution::Unit::kNone && resolution->x > 0 &&
        resolution->y > 0) {
        // SetResolution takes dots per inch, and an inch is 2.54 cm: 100 dots per centimetre
        // become 254 dpi.
        const double scale = resolution->unit == Resolution::Unit::kCentimetre ? 2.54 : 1.0;
        (void)frame->SetResolution(resolution->x * scale, resolution->y * scale);
    }
}

// WIC fixes the order of the steps: the options go into the property bag before Initialize reads
// it, the size and pixel format are set after Initialize and before the first WritePixels, and the
// frame is committed before the encoder.
Status EncodeFrame(const Image& image, const Metadata& metadata, const FormatInfo& format,
                   const EncodeOptions& options, IWICImagingFactory* factory,
                   IWICBitmapEncoder* encoder) {
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> settings;
    HRESULT result = encoder->CreateNewFrame(frame.Put(), settings.Put());
    if (SUCCEEDED(result) && WicTakes(format).quality && settings) {
        // A local array rather than a literal, because PROPBAG2 takes the name as a pointer to
        // non-const characters.
        wchar_t name[] = L"ImageQuality";
        PROPBAG2 option{};
        option.pstrName = name;
        VARIANT value{};
        value.vt = VT_R4;
        // WIC wants a fraction between 0 and 1 as a 32-bit float: a quality of 85 becomes 0.85,
        // while 0 is raised to 1 and gives 0.01, and 150 is cut to 100 and gives 1.0.
        value.fltVal = static_cast<float>(std::clamp(options.quality, 1, 100)) / 100.0f;
        // Unlike the results of the other settings below, this one is kept: an encoder that
        // refuses the quality ends the encode instead of using a quality of its own.
        result = settings->Write(1, &option, &value);
    }
    if (SUCCEEDED(result) && &format == &kJpegFormat && settings) {
        wchar_t name[] = L"JpegYCrCbSubsampling";
        PROPBAG2 option{};
        option.pstrName = name;
        VARIANT value{};
        value.vt = VT_UI1;
        // Any value other than k444 and k422 ends up as 4:2:0.
        value.bVal = options.subsampling == ChromaSubsampling::k444   ? WICJpegYCrCbSubsampling444
                     : options.subsampling == ChromaSubsampling::k422 ? WICJpegYCrCbSubsampling422
                                                                      : WICJpegYCrCbSubsampling420;
        // An encoder without the option keeps its own.
        (void)settings->Write(1, &option, &value);
    }
    if (SUCCEEDED(result) && &format == &kTiffFormat && settings) {
        // An encoder without the option keeps its default.
        wchar_t name[] = L"TiffCompressionMethod";
        PROPBAG2 option{};
        option.pstrName = name;
        VARIANT value{};
        value.vt = VT_UI1;
        // Anything but kNone and kLzw is written as ZIP. kJpeg does not get this far, since
        // EncodeWithWic refuses it before calling.
        value.bVal = options.tiff_compression == TiffCompression::kNone  ? WICTiffCompressionNone
                     : options.tiff_compression == TiffCompression::kLzw ? WICTiffCompressionLZW
                                                                         : WICTiffCompressionZIP;
        (void)settings->Write(1, &option, &value);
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
    // SetPixelFormat both reads and rewrites this variable, and it can report success while
    // putting another format in. Everything after the call must go by the variable, not by what
    // PixelFormatFor asked for.
    WICPixelFormatGUID pixel_format = PixelFormatFor(image);
    result = frame->SetPixelFormat(&pixel_format);
    // If the encoder's answer is none of the three 16-bit layouts, it is asked once more before
    // LayoutFits would turn the picture away. A picture with alpha does not lose it by this: a
    // 48bppRGB answer holds no alpha, so LayoutFits still refuses it.
    if (SUCCEEDED(result) && image.bits_per_sample() == 16 &&
        !SameGuid(pixel_format, GUID_WICPixelFormat48bppRGB) &&
        !SameGuid(pixel_format, GUID_WICPixelFormat64bppRGBA) &&
        !SameGuid(pixel_format, GUID_WICPixelFormat16bppGray)) {
        // An encoder without 16-bit grey (Wine's TIFF one) takes the grey picture as 16-bit RGB.
        pixel_format = GUID_WICPixelFormat48bppRGB;
        result = frame->SetPixelFormat(&pixel_format);
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    // The encoder answers with the nearest format it takes.
    const std::optional<Layout> layout = LayoutOf(pixel_format);
    if (!layout || !LayoutFits(*layout, image)) {
        return Failure{std::string("cannot write ") + format.name +
                       ": the system's encoder takes no pixel format that holds this picture"};
    }
    WriteFrameMetadata(format, metadata, factory, frame.Get());

    // The row size follows the layout the encoder answered with. If 24bppBGR was asked for and
    // 32bppBGR came back, a row of 1000 pixels takes 4000 bytes instead of 3000.
    Expected<PixelStrips> strips =
        MakePixelStrips(static_cast<std::uint64_t>(BytesPerPixel(*layout)) *
                            static_cast<std::uint64_t>(image.width()),
                        image.height(), format, "write");
    if (!strips) {
        return strips.failure();
    }
    // WritePixels takes no position and appends to the rows already written, so the strips must go
    // from the top down, without gaps or repeats, until all the rows given to SetSize are there.
    for (std::int32_t top = 0; top < image.height(); top += strips->rows) {
        const std::int32_t rows = std::min(strips->rows, image.height() - top);
        for (std::int32_t y = 0; y < rows; ++y) {
            if (IsDeep(*layout)) {
                PackDeepRow(image, top + y, *layout, strips->Row(y));
            } else {
                PackRow(image, top + y, *layout, strips->Row(y));
            }
        }
        result = frame->WritePixels(static_cast<UINT>(rows), strips->row_bytes, strips->Bytes(rows),
                                    strips->buffer.data());
        if (FAILED(result)) {
            return Refused(format, "write", result);
        }
    }
    // The frame has to be committed before the encoder, whose own Commit finishes the container.
    // If either fails, EncodeWithWic returns without calling CopyStream, so an incomplete file is
    // not passed on.
    result = frame->Commit();
    if (SUCCEEDED(result)) {
        result = encoder->Commit();
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    return {};
}

Status WriteFile(const FormatInfo& format, const void* bytes, std::size_t size, std::FILE* out) {
    // Cleared first because fwrite need not set it on failure; an error left from some earlier
    // call would otherwise be reported as the cause.
    errno = 0;
    // An empty file counts as written. Any count short of `size` is a failure, though some of the
    // bytes may have gone out by then. `out` is neither flushed nor closed here.
    if (size != 0 && std::fwrite(bytes, 1, size, out) != size) {
        // Saved at once, because building the message allocates strings and that may change errno.
        const int error = errno;
        return Failure{std::string("cannot write ") + format.name + ": " +
                       (error != 0 ? std::strerror(error) : "write error")};
    }
    return {};
}

// The encoded file, from the memory stream to `out`, with the metadata put in where the host
// writes it itself.
Status CopyStream(const FormatInfo& format, const Metadata& metadata, IStream* stream,
                  std::FILE* out) {
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    // The handle still belongs to the stream, so it is locked and unlocked here but never freed.
    HRESULT result = GetHGlobalFromStream(stream, &memory);
    if (SUCCEEDED(result)) {
        // The length comes from the stream and not from the memory block, which may be larger than
        // what has been written to it.
        result = stream->Stat(&stat, STATFLAG_NONAME);
    }
    if (FAILED(result)) {
        return Refused(format, "write", result);
    }
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    if (bytes == nullptr) {
        return size == 0 ? Status{}
                         : Failure{std::string("cannot write ") + format.name + ": " +
                                   LastWindowsErrorText()};
    }
    Status written;
    if (WritesOwnMetadata(format)) {
        // Each of these functions gives back a complete new file, built while the encoder's bytes
        // are still locked. WriteFile is called only if that worked, so metadata that cannot be
        // put in leaves `out` untouched.
        Expected<std::vector<std::uint8_t>> file =
            &format == &kJpegFormat  ? WithJpegMetadata(bytes, size, metadata)
            : &format == &kPngFormat ? WithPngMetadata(bytes, size, metadata)
                                     : WithTiffMetadata(bytes, size, metadata);
        written = file ? WriteFile(format, file->data(), file->size(), out)
                       : Failure{std::string("cannot write ") + format.name + ": " + file.reason()};
    } else {
        written = WriteFile(format, bytes, size, out);
    }
    // Both branches above store their outcome in `written` rather than return it, so that the
    // unlock is reached whether they succeed or fail.
    GlobalUnlock(memory);
    return written;
}

}  // namespace

Status EncodeWithWic(const Image& image, const Metadata& metadata, const FormatInfo& format,
                     const EncodeOptions& options, std::FILE* out) {
    // Windows' encoders offer no progression and no JPEG inside TIFF: refused rather than
    // written otherwise than asked.
    if (&format == &kJpegFormat && options.progressive) {
        return Failure{"cannot write JPEG: Windows' JPEG encoder writes no progressive JPEG"};
    }
    if (&format == &kTiffFormat && options.tiff_compression == TiffCompression::kJpeg) {
        return Failure{"cannot write TIFF: Windows' TIFF encoder has no JPEG compression"};
    }
    // Comes before the factory, stream and encoder so that it outlives them. The two refusals
    // above need no COM and are settled first.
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
    // With no handle given, the stream allocates its own global memory, and TRUE makes it free
    // that memory on its last release, so none of the early returns below has anything to clean
    // up.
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
    // Reached only after both commits have succeeded. `stream` must stay alive during the call,
    // because CopyStream reads straight from the memory it owns.
    return CopyStream(format, metadata, stream.Get(), out);
}

}  // namespace filterhost
