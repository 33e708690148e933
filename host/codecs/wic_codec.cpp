#include "codecs/wic_codec.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/system_codecs.h"
#include "codecs/wic_support.h"

namespace filterhost {

namespace {

using namespace wic;

// Asked once a process: the installed codecs do not change while it runs. One entry per row
// of the format table.
struct Offer {
    std::vector<bool> reads;
    std::vector<bool> writes;
};

// Whether one pixel of `pixel_format` (16-bit samples whose bytes all differ) comes back from
// the format's encoder and decoder as it went in: the encoder takes the format as it is, and
// writes the samples in the file's byte order (Wine's PNG encoder writes them unswapped).
bool KeepsPixel(IWICImagingFactory* factory, const GUID& container, const GUID& pixel_format,
                UINT channels) {
    const std::uint16_t sent[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    std::uint16_t received[4] = {};
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> settings;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> decoded;
    GUID answered = pixel_format;
    GUID read{};
    const LARGE_INTEGER start{};
    const UINT bytes = 2 * channels;
    return SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) &&
           SUCCEEDED(factory->CreateEncoder(container, nullptr, encoder.Put())) &&
           SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.Put(), settings.Put())) &&
           SUCCEEDED(frame->Initialize(settings.Get())) && SUCCEEDED(frame->SetSize(1, 1)) &&
           SUCCEEDED(frame->SetPixelFormat(&answered)) && SameGuid(answered, pixel_format) &&
           SUCCEEDED(frame->WritePixels(
               1, bytes, bytes, reinterpret_cast<BYTE*>(const_cast<std::uint16_t*>(sent)))) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit()) &&
           SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) &&
           SUCCEEDED(factory->CreateDecoder(container, nullptr, decoder.Put())) &&
           SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) &&
           SUCCEEDED(decoder->GetFrame(0, decoded.Put())) &&
           SUCCEEDED(decoded->GetPixelFormat(&read)) && SameGuid(read, pixel_format) &&
           SUCCEEDED(
               decoded->CopyPixels(nullptr, bytes, bytes, reinterpret_cast<BYTE*>(received))) &&
           std::memcmp(sent, received, bytes) == 0;
}

// 16 bits where they come back whole with and without alpha, so that no 16-bit picture is
// rounded or garbled inside the codec; grey goes as RGB where the encoder takes no 16-bit grey.
bool KeepsSixteenBits(IWICImagingFactory* factory, const GUID& container) {
    return KeepsPixel(factory, container, GUID_WICPixelFormat48bppRGB, 3) &&
           KeepsPixel(factory, container, GUID_WICPixelFormat64bppRGBA, 4);
}

Offer FindOffer() {
    Offer offer{std::vector<bool>(Formats().size()), std::vector<bool>(Formats().size())};
    const ComScope com;
    if (!com.usable()) {
        return offer;
    }
    Expected<ComPtr<IWICImagingFactory>> factory = CreateFactory();
    if (!factory) {
        return offer;
    }
    for (std::size_t i = 0; i < Formats().size(); ++i) {
        const FormatInfo& row = *Formats()[i];
        if (row.system.empty()) {
            continue;
        }
        ComPtr<IWICBitmapDecoder> decoder;
        offer.reads[i] =
            SUCCEEDED((*factory)->CreateDecoder(ContainerOf(row), nullptr, decoder.Put()));
        ComPtr<IWICBitmapEncoder> encoder;
        offer.writes[i] = row.written && SUCCEEDED((*factory)->CreateEncoder(
                                             ContainerOf(row), nullptr, encoder.Put()));
    }
    return offer;
}

const Offer& SystemOffer() {
    static const Offer offer = FindOffer();
    return offer;
}

// Asked only when a 16-bit picture is written or --help lists depths, since it encodes and
// decodes a pixel per format; one entry per row.
std::vector<bool> FindSixteenBitOffer() {
    std::vector<bool> sixteen(Formats().size());
    const ComScope com;
    if (!com.usable()) {
        return sixteen;
    }
    Expected<ComPtr<IWICImagingFactory>> factory = CreateFactory();
    if (!factory) {
        return sixteen;
    }
    for (std::size_t i = 0; i < Formats().size(); ++i) {
        const FormatInfo& row = *Formats()[i];
        sixteen[i] = row.holds.sixteen_bit && WicWrites(row) &&
                     KeepsSixteenBits(factory->Get(), ContainerOf(row));
    }
    return sixteen;
}

std::size_t RowIndex(const FormatInfo& format) {
    std::size_t i = 0;
    while (i + 1 < Formats().size() && Formats()[i] != &format) {
        ++i;
    }
    return i;
}

}  // namespace

bool WicReads(const FormatInfo& format) {
    return !format.system.empty() && SystemOffer().reads[RowIndex(format)];
}

bool WicWrites(const FormatInfo& format) {
    return !format.system.empty() && SystemOffer().writes[RowIndex(format)];
}

bool WicWrites16Bits(const FormatInfo& format) {
    static const std::vector<bool> sixteen = FindSixteenBitOffer();
    return !format.system.empty() && sixteen[RowIndex(format)];
}

FormatTakes WicTakes(const FormatInfo& format) { return {.quality = &format == &kJpegFormat}; }

bool SystemReads(const FormatInfo& format) { return WicReads(format); }

bool SystemWrites(const FormatInfo& format) { return WicWrites(format); }

bool SystemWrites16Bits(const FormatInfo& format) { return WicWrites16Bits(format); }

FormatTakes SystemTakes(const FormatInfo& format) { return WicTakes(format); }

std::string SystemCodecMissing(const FormatInfo& format) {
    return format.system.empty() ? std::string() : MissingCodecText(format);
}

namespace {

// A format with no container has no WIC codec to install.
Failure NotBuiltIn(const FormatInfo& format) {
    return Failure{std::string(format.name) + " support is not built into this filterhost"};
}

}  // namespace

Expected<DecodedPicture> DecodeWithSystem(const FormatInfo& format, const std::uint8_t* bytes,
                                          std::size_t size, const ImageLimits& limits) {
    if (format.system.empty()) {
        return NotBuiltIn(format);
    }
    return DecodeWithWic(format, bytes, size, limits);
}

Status EncodeWithSystem(const FormatInfo& format, const Image& image, const Metadata& metadata,
                        const EncodeOptions& options, std::FILE* out) {
    if (format.system.empty()) {
        return NotBuiltIn(format);
    }
    return EncodeWithWic(image, metadata, format, options, out);
}

}  // namespace filterhost
