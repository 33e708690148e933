#include "codecs/wic_codec.h"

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
            SUCCEEDED((*factory)->CreateDecoder(ContainerOf(row.format), nullptr, decoder.Put()));
        ComPtr<IWICBitmapEncoder> encoder;
        offer.writes[i] = row.written && SUCCEEDED((*factory)->CreateEncoder(
                                             ContainerOf(row.format), nullptr, encoder.Put()));
    }
    return offer;
}

const Offer& SystemOffer() {
    static const Offer offer = FindOffer();
    return offer;
}

std::size_t RowIndex(ImageFormat format) {
    std::size_t i = 0;
    while (i + 1 < Formats().size() && Formats()[i]->format != format) {
        ++i;
    }
    return i;
}

}  // namespace

bool WicReads(ImageFormat format) {
    return !FormatInfoOf(format).system.empty() && SystemOffer().reads[RowIndex(format)];
}

bool WicWrites(ImageFormat format) {
    return !FormatInfoOf(format).system.empty() && SystemOffer().writes[RowIndex(format)];
}

bool SystemReads(const FormatInfo& format) { return WicReads(format.format); }

bool SystemWrites(const FormatInfo& format) { return WicWrites(format.format); }

Expected<DecodedPicture> DecodeWithSystem(const FormatInfo& format, const std::uint8_t* bytes,
                                          std::size_t size, const ImageLimits& limits) {
    return DecodeWithWic(format.format, bytes, size, limits);
}

Status EncodeWithSystem(const FormatInfo& format, const Image& image, const Metadata& metadata,
                        const EncodeOptions& options, std::FILE* out) {
    return EncodeWithWic(image, metadata, format.format, options, out);
}

}  // namespace filterhost
