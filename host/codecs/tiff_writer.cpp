/*
 * Encodes a picture as a TIFF in memory and copies the finished bytes to a stdio stream.
 * EncodeTiff opens a libtiff handle on a byte buffer, and WriteTiff sets the layout fields, then
 * the metadata fields, then writes the rows. EXIF is added afterwards to the bytes libtiff
 * produced, by one of two routes chosen at build time. The helpers return false at the first
 * libtiff call that fails, and EncodeTiff turns that into a Failure with a reason. The output
 * stream is touched last, so an earlier failure leaves it as it was.
 */
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/tiff_codec.h"
#include "codecs/tiff_common.h"
#if FILTERHOST_WITH_EXIF
#include "metadata/exif_block.h"
#else
#include "metadata/tiff_metadata.h"
#endif
#include "metadata/photoshop_resources.h"

namespace filterhost {

namespace {

// The codec for --compression; deflate gives way to LZW in a libtiff without zlib.
std::uint16_t CompressionTag(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::kNone:
            return COMPRESSION_NONE;
        case TiffCompression::kLzw:
            return COMPRESSION_LZW;
        case TiffCompression::kDeflate:
            return TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE
                                                                    : COMPRESSION_LZW;
        case TiffCompression::kJpeg:
            // Not checked against libtiff here: EncodeTiff has already refused JPEG when the codec
            // is absent.
            return COMPRESSION_JPEG;
    }
    // Reached only by a value outside the enumerators; such a picture is stored uncompressed.
    return COMPRESSION_NONE;
}

// Grey or RGB, and alpha after them.
std::uint16_t SamplesPerPixel(const Image& image) {
    const std::uint16_t colours = image.is_grey() ? 1 : 3;
    // Grey gives 1, grey with alpha 2, RGB 3 and RGBA 4. WriteRows sizes its buffer from the same
    // number, so the field and the rows agree.
    return static_cast<std::uint16_t>(colours + (image.has_alpha() ? 1 : 0));
}

// The fields that say how the pixels are laid out and compressed.
bool SetLayoutFields(TIFF* tif, const Image& image, const EncodeOptions& options) {
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    const std::uint16_t samples = SamplesPerPixel(image);
    const std::uint16_t compression = CompressionTag(options.tiff_compression);
    // JPEG compresses colour as brightness and colour difference, as JPEG files do; libjpeg
    // converts the RGB rows written. Alpha has no place in YCbCr, so RGBA stays RGB.
    const bool ycbcr = compression == COMPRESSION_JPEG && !grey && !alpha;
    const std::uint16_t photometric = grey    ? PHOTOMETRIC_MINISBLACK
                                      : ycbcr ? PHOTOMETRIC_YCBCR
                                              : PHOTOMETRIC_RGB;
    // TIFFSetField is variadic, so the compiler converts nothing to the type libtiff reads back;
    // the casts supply it. Compression comes last here because the predictor, JPEG quality and
    // colour mode fields below exist only once their codec is selected.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width())) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height())) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits_per_sample()) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // Tests the codec actually chosen, so deflate that gave way to LZW gets the predictor too. It
    // stores each sample as the difference from the same channel one pixel to the left: 100, 102,
    // 103 becomes 100, 2, 1, which packs better.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) {
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (compression == COMPRESSION_JPEG) {
        // Quality outside 1 to 100 is pulled to the nearer end, so 0 is written as 1.
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(options.quality, 1, 100));
    }
    if (ycbcr) {
        // k444 gives 1 by 1, k420 gives 2 by 2, and any other choice gives 2 by 1: colour halved
        // across but not down.
        const std::uint16_t across = options.subsampling == ChromaSubsampling::k444 ? 1 : 2;
        const std::uint16_t down = options.subsampling == ChromaSubsampling::k420 ? 2 : 1;
        // The colour mode lets WriteRows hand over plain RGB rows. Without it libtiff would expect
        // rows already converted to YCbCr and subsampled.
        ok = ok && TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, across, down) &&
             TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // After the codec's fields: a JPEG strip holds whole rows of blocks.
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (alpha) {
        // Unassociated means the colours are not multiplied by alpha. This field takes a count and
        // a pointer to that many values, hence the named variable.
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    return ok;
}

// The fields the metadata goes into.
bool SetMetadataFields(TIFF* tif, const Metadata& metadata) {
    bool ok = true;
    if (!metadata.icc_profile.empty()) {
        ok = ok && TIFFSetField(tif, TIFFTAG_ICCPROFILE,
                                static_cast<std::uint32_t>(metadata.icc_profile.size()),
                                metadata.icc_profile.data());
    }
    if (!metadata.photoshop.empty()) {
        ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOSHOP,
                                static_cast<std::uint32_t>(metadata.photoshop.size()),
                                metadata.photoshop.data());
        // Readers that look for IPTC in its own tag find it there too, in whole 32-bit words.
        std::vector<std::uint8_t> iptc = IptcRecord(metadata.photoshop);
        if (!iptc.empty()) {
            const std::size_t unit = IptcTagUnit(tif);
            // Rounds up to a whole number of units, the added bytes being zero; the count passed
            // on is in units, not bytes. With a unit of 4, 10 bytes become (10 + 3) / 4 * 4 = 12
            // and the count is 3; with a unit of 1 nothing changes.
            iptc.resize((iptc.size() + unit - 1) / unit * unit);
            ok = ok && TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC,
                                    static_cast<std::uint32_t>(iptc.size() / unit), iptc.data());
        }
    }
    if (!metadata.xmp.empty()) {
        ok = ok &&
             TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()),
                          metadata.xmp.data());
    }
    // Both sides must be positive, otherwise none of the three resolution fields is written.
    if (metadata.resolution && metadata.resolution->x > 0 && metadata.resolution->y > 0) {
        const Resolution& r = *metadata.resolution;
        const int unit = r.unit == Resolution::Unit::kInch         ? RESUNIT_INCH
                         : r.unit == Resolution::Unit::kCentimetre ? RESUNIT_CENTIMETER
                                                                   : RESUNIT_NONE;
        ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.x) &&
             TIFFSetField(tif, TIFFTAG_YRESOLUTION, r.y) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    // 1 is the upright orientation a reader assumes when the tag is absent, so it is left out, as
    // are values outside the range TIFF defines.
    if (metadata.orientation >= 2 && metadata.orientation <= 8) {
        ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, metadata.orientation);
    }
    if (!metadata.comments.empty()) {
        // One ImageDescription holds them all.
        std::string description;
        for (const std::string& comment : metadata.comments) {
            // The newline goes in only once there is text before it: "a" and "b" give "a\nb",
            // while empty comments at the start add nothing.
            description += (description.empty() ? "" : "\n") + comment;
        }
        ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    }
    return ok;
}

// The pixels, a row at a time, samples interleaved.
bool WriteRows(TIFF* tif, const Image& image) {
    const bool grey = image.is_grey();
    const bool alpha = image.has_alpha();
    const bool sixteen = image.bits_per_sample() == 16;
    const std::size_t width = static_cast<std::size_t>(image.width());
    // One packed row, reused for all of them. Ten RGBA pixels at 16 bits take 10 * 4 * 2 = 80
    // bytes, the length libtiff reads per scanline given the layout fields.
    std::vector<std::uint8_t> row(width * SamplesPerPixel(image) * (sixteen ? 2 : 1));
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* high = image.Row(y);
        // A 16-bit picture keeps the high and low bytes of its samples in separate rows. For 8
        // bits the low pointer is null, and put returns before reading it.
        const std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        std::uint8_t* to = row.data();
        // libtiff takes samples in the machine's byte order.
        const auto put = [&to, sixteen](const std::uint8_t* high_bytes,
                                        const std::uint8_t* low_bytes, std::size_t i) {
            if (!sixteen) {
                *to++ = high_bytes[i];
                return;
            }
            // High byte 0x12 and low byte 0x34 make 0x1234. The copy through memcpy needs no
            // alignment of the byte buffer.
            const auto value = static_cast<std::uint16_t>(high_bytes[i] << 8 | low_bytes[i]);
            std::memcpy(to, &value, 2);
            to += 2;
        };
        for (std::size_t x = 0; x < width; ++x) {
            // Colour rows step three bytes a pixel even for grey, which takes just the first of
            // the three. Alpha has a row of its own, indexed by x alone.
            put(high, low, 3 * x);
            if (!grey) {
                put(high, low, 3 * x + 1);
                put(high, low, 3 * x + 2);
            }
            if (alpha) {
                put(image.AlphaRow(y), sixteen ? image.LowAlphaRow(y) : nullptr, x);
            }
        }
        // Rows go top to bottom because libtiff cannot jump about within a compressed strip. The
        // last argument, the sample plane, has no effect with interleaved samples.
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            return false;
        }
    }
    // Pushes out the last strip and the directory while a failure can still be returned; TIFFClose
    // reports none.
    return TIFFFlush(tif) != 0;
}

// The fields must all be set before the first row, since libtiff refuses changes to most of them
// once writing has begun.
bool WriteTiff(TIFF* tif, const Image& image, const Metadata& metadata,
               const EncodeOptions& options) {
    return SetLayoutFields(tif, image, options) && SetMetadataFields(tif, metadata) &&
           WriteRows(tif, image);
}

}  // namespace

Status EncodeTiff(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out) {
    // An explicit request for JPEG fails here instead of quietly becoming another codec, as
    // deflate does.
    if (options.tiff_compression == TiffCompression::kJpeg &&
        !TIFFIsCODECConfigured(COMPRESSION_JPEG)) {
        return Failure{"cannot write TIFF: this filterhost's libtiff has no JPEG compression"};
    }
    // The buffer, file and messages are declared before the handle that uses them, so they outlive
    // it; the buffer is also needed after the try block.
    std::vector<std::uint8_t> bytes;
    TiffMemoryFile file;
    file.out = &bytes;
    TiffMessages messages;
    try {
        TiffHandle tif = OpenTiff("w", file, messages);
        // The reason given is lack of memory if the memory file failed, else libtiff's own
        // message, else just "error".
        if (tif == nullptr || !WriteTiff(tif.get(), image, metadata, options) || file.failed) {
            return Failure{"cannot write TIFF: " + (file.failed ? std::string("not enough memory")
                                                    : messages.error.empty() ? std::string("error")
                                                                             : messages.error)};
        }
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to write a TIFF"};
    }
#if FILTERHOST_WITH_EXIF
    if (!metadata.exif.empty()) {
        // Works on a copy, so that the bytes as libtiff wrote them are still there to fall back
        // on.
        std::vector<std::uint8_t> with_exif = bytes;
        if (Status added = AddExifToTiff(with_exif, metadata.exif); !added) {
            return Failure{"cannot write TIFF: " + added.reason()};
        }
        // exiv2 drops an XMP packet its parser refuses (some cameras repeat properties in
        // theirs); the packet is worth more than the EXIF beside it, so the TIFF then goes
        // without the EXIF, as libtiff wrote it.
        constexpr std::string_view kRdf = "<rdf:RDF";
        // With no XMP there is nothing to lose and the EXIF version is taken. Otherwise it is
        // taken only if the packet's opening RDF tag can still be found in it.
        if (metadata.xmp.empty() || std::search(with_exif.begin(), with_exif.end(), kRdf.begin(),
                                                kRdf.end()) != with_exif.end()) {
            bytes = std::move(with_exif);
        }
    }
#else
    if (!metadata.exif.empty()) {
        Expected<std::vector<std::uint8_t> > with_exif =
            WithTiffExif(bytes.data(), bytes.size(), metadata.exif);
        if (!with_exif) {
            return Failure{"cannot write TIFF: " + with_exif.reason()};
        }
        bytes = std::move(*with_exif);
    }
#endif
    // fwrite need not set errno when it falls short, so it is cleared first; a value left by an
    // earlier call would give a false reason.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        return Failure{std::string("cannot write TIFF: ") +
                       (errno != 0 ? std::strerror(errno) : "the output could not be written")};
    }
    return {};
}

}  // namespace filterhost
