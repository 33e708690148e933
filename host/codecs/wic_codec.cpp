#include "codecs/wic_codec.h"

#include "codecs/wic_support.h"

namespace filterhost {

namespace {

using namespace wic;

// Asked once a process: the installed codecs do not change while it runs.
struct Offer {
    bool reads[6] = {};
    bool writes[6] = {};
};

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
        // BMP is the host's own; the formats after WebP are not asked of WIC yet.
        if (format == ImageFormat::kBmp || format > ImageFormat::kWebp) {
            continue;
        }
        const auto index = static_cast<std::size_t>(format);
        ComPtr<IWICBitmapDecoder> decoder;
        offer.reads[index] =
            SUCCEEDED((*factory)->CreateDecoder(ContainerOf(format), nullptr, decoder.Put()));
        ComPtr<IWICBitmapEncoder> encoder;
        offer.writes[index] =
            format != ImageFormat::kGif &&
            SUCCEEDED((*factory)->CreateEncoder(ContainerOf(format), nullptr, encoder.Put()));
    }
    return offer;
}

const Offer& SystemOffer() {
    static const Offer offer = FindOffer();
    return offer;
}

}  // namespace

bool WicReads(ImageFormat format) {
    return format != ImageFormat::kBmp && SystemOffer().reads[static_cast<std::size_t>(format)];
}

bool WicWrites(ImageFormat format) {
    return format != ImageFormat::kBmp && SystemOffer().writes[static_cast<std::size_t>(format)];
}

}  // namespace filterhost
