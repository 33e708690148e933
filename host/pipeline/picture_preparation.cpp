#include "pipeline/picture_preparation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/exif_edit.h"
#include "metadata/icc_profile.h"
#include "metadata/jpeg_segments.h"
#include "metadata/metadata_limit.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_exif.h"
#include "metadata/xmp_packet.h"
#include "pixels/orientation.h"

namespace filterhost {

namespace {

// (c × a + b × (255 − a)) / 255, rounded to nearest.
std::uint8_t Composite(std::uint8_t colour, std::uint8_t background, std::uint8_t alpha) {
    const unsigned sum = unsigned{colour} * alpha + unsigned{background} * (255u - alpha);
    return static_cast<std::uint8_t>((sum + 127u) / 255u);
}

// The same at 16 bits: (c × a + b × (65535 − a)) / 65535, rounded to nearest.
std::uint16_t Over16(std::uint32_t colour, std::uint32_t background, std::uint32_t alpha) {
    const std::uint64_t sum =
        std::uint64_t{colour} * alpha + std::uint64_t{background} * (65535u - alpha);
    return static_cast<std::uint16_t>((sum + 32767u) / 65535u);
}

std::string Describe(const Resolution& resolution) {
    const auto number = [](double value) {
        std::string text = std::to_string(std::round(value * 100) / 100);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
        return text;
    };
    const char* unit = resolution.unit == Resolution::Unit::kInch         ? " per inch"
                       : resolution.unit == Resolution::Unit::kCentimetre ? " per centimetre"
                                                                          : " (aspect ratio)";
    return number(resolution.x) + " x " + number(resolution.y) + unit;
}

// Whether two densities differ by more than rounding to a whole unit could explain.
bool Disagree(const Resolution& a, const Resolution& b) {
    const auto differ = [](std::optional<double> p, std::optional<double> q) {
        return !p || !q || std::abs(*p - *q) > 0.01 * std::max(*p, *q);
    };
    return differ(a.XPerMetre(), b.XPerMetre()) || differ(a.YPerMetre(), b.YPerMetre());
}

// The EXIF's density stands in when the file gives none of its own (a JPEG without JFIF, as
// cameras write), and the file's own wins when both are there.
void TakeExifResolution(Metadata& metadata, const Resolution& exif,
                        std::vector<std::string>& notes) {
    if (!metadata.resolution || (metadata.resolution->unit == Resolution::Unit::kNone &&
                                 exif.unit != Resolution::Unit::kNone)) {
        metadata.resolution = exif;
    } else if (exif.unit != Resolution::Unit::kNone && Disagree(*metadata.resolution, exif)) {
        notes.push_back("the EXIF resolution (" + Describe(exif) +
                        ") differs from the file's own (" + Describe(*metadata.resolution) +
                        "); kept the file's own");
    }
}

}  // namespace

namespace {

void NoteDropped(DecodedPicture& picture, const std::string& problem) {
    picture.notes.push_back(problem + "; dropped it");
}

// Checks the EXIF block, dropping a damaged one with a note, and takes its orientation and
// resolution; resets its orientation to 1 when `reset_orientation` says so.
void CheckExif(DecodedPicture& picture, bool reset_orientation) {
    Metadata& metadata = picture.metadata;
    std::int32_t stored_width = picture.image.width();
    std::int32_t stored_height = picture.image.height();
    // The block describes the picture as stored, before the turn a decoder has already made.
    if (metadata.orientation_applied && SwapsSides(ExifOrientation(metadata.exif))) {
        std::swap(stored_width, stored_height);
    }
    Expected<ExifFacts> facts =
        EditExif(metadata.exif, reset_orientation, stored_width, stored_height);
    if (!facts) {
        NoteDropped(picture, facts.reason());
        metadata.exif.clear();
        return;
    }
    if (facts->resolution) {
        TakeExifResolution(metadata, *facts->resolution, picture.notes);
    }
    // The decoder's turn already followed the file's own orientation.
    if (facts->orientation != 0 && !metadata.orientation_applied) {
        metadata.orientation = facts->orientation;
    }
}

// Checks the XMP packet, Photoshop's resources and the colour profile, dropping a damaged one
// with a note.
void CheckOtherBlocks(DecodedPicture& picture, bool reset_orientation) {
    Metadata& metadata = picture.metadata;
    if (!metadata.xmp.empty()) {
        if (const auto problem = CheckXmpPacket(metadata.xmp)) {
            NoteDropped(picture, *problem);
            metadata.xmp.clear();
            metadata.extended_xmp.clear();
        } else if (reset_orientation) {
            ResetXmpOrientation(metadata.xmp);
        }
    }
    if (!metadata.photoshop.empty()) {
        if (const auto problem = CheckPhotoshopBlock(metadata.photoshop)) {
            NoteDropped(picture, *problem);
            metadata.photoshop.clear();
        }
    }
    if (!metadata.icc_profile.empty()) {
        if (const auto problem = CheckIccProfile(metadata.icc_profile)) {
            NoteDropped(picture, *problem);
            metadata.icc_profile.clear();
            metadata.icc_name.clear();
        }
    }
}

// Turns the picture, every frame of an animation with it, by `metadata.orientation`, which is
// then 1; a quarter turn swaps the resolution's sides too.
Status TurnPictureUpright(DecodedPicture& picture) {
    Metadata& metadata = picture.metadata;
    Expected<Image> upright = TurnUpright(std::move(picture.image), metadata.orientation);
    if (!upright) {
        return upright.failure();
    }
    picture.image = std::move(*upright);
    if (picture.animation) {
        for (Image& frame : picture.animation->later_frames) {
            Expected<Image> turned = TurnUpright(std::move(frame), metadata.orientation);
            if (!turned) {
                return turned.failure();
            }
            frame = std::move(*turned);
        }
    }
    if (SwapsSides(metadata.orientation) && metadata.resolution) {
        std::swap(metadata.resolution->x, metadata.resolution->y);
    }
    metadata.orientation = 1;
    return {};
}

void DropWhatIsNotKept(Metadata& metadata, const KeptMetadata& keep) {
    if (!keep.icc) {
        metadata.icc_profile.clear();
        metadata.icc_name.clear();
        metadata.png_colour = PngColour{};
    }
    if (!keep.exif) {
        metadata.exif.clear();
        metadata.orientation = 1;
    }
    if (!keep.xmp) {
        metadata.xmp.clear();
        metadata.extended_xmp.clear();
    }
    if (!keep.iptc) {
        metadata.photoshop.clear();
    }
    if (!keep.comment) {
        metadata.comments.clear();
        metadata.texts.clear();
    }
    if (!keep.resolution) {
        metadata.resolution.reset();
    }
}

}  // namespace

Status PrepareInput(DecodedPicture& picture, const PictureSettings& settings) {
    Metadata& metadata = picture.metadata;
    LimitMetadata(metadata, picture.notes);
    // Pixels the decoder already turned upright have their EXIF orientation reset whatever
    // --no-auto-orient says: it no longer describes them.
    const bool reset_orientation = settings.auto_orient || metadata.orientation_applied;
    // 0 while the EXIF is read: neither the file nor its EXIF has given an orientation, so
    // that one kept only in the XMP can stand in.
    if (metadata.orientation == 1 && !metadata.orientation_applied) {
        metadata.orientation = 0;
    }
    if (!metadata.exif.empty()) {
        CheckExif(picture, reset_orientation);
    }
    const int xmp_orientation = XmpOrientation(metadata.xmp);  // before it is reset
    CheckOtherBlocks(picture, reset_orientation);
    if (metadata.orientation == 0 && !metadata.xmp.empty()) {
        metadata.orientation = xmp_orientation;
    }
    if (metadata.orientation < 1 || metadata.orientation > 8) {
        metadata.orientation = 1;
    }
    if (settings.auto_orient && metadata.orientation != 1) {
        if (Status turned = TurnPictureUpright(picture); !turned) {
            return turned;
        }
    }
    const int stored_orientation = metadata.orientation;
    DropWhatIsNotKept(metadata, settings.keep);
    if (stored_orientation != 1 && metadata.orientation == 1 && !metadata.orientation_applied &&
        XmpOrientation(metadata.xmp) != stored_orientation) {
        picture.notes.push_back("orientation " + std::to_string(stored_orientation) +
                                " was neither applied (--no-auto-orient) nor kept (--strip, "
                                "--keep): the output shows the pixels as stored, not upright");
    }
    return {};
}

namespace {

void CompositeOverBackground(Image& image, const PictureSettings& settings) {
    const Rgb& back = settings.background;
    const bool grey_background = back.r == back.g && back.g == back.b;
    const std::uint8_t background[3] = {back.r, back.g, back.b};
    const bool sixteen = image.bits_per_sample() == 16;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        std::uint8_t* pixel = image.Row(y);
        std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
        const std::uint8_t* alpha = image.AlphaRow(y);
        const std::uint8_t* low_alpha = sixteen ? image.LowAlphaRow(y) : nullptr;
        for (std::int32_t x = 0; x < image.width(); ++x, pixel += 3) {
            if (!sixteen) {
                for (int c = 0; c < 3; ++c) {
                    pixel[c] = Composite(pixel[c], background[c], alpha[x]);
                }
                continue;
            }
            const std::uint32_t a = std::uint32_t{alpha[x]} << 8 | low_alpha[x];
            for (int c = 0; c < 3; ++c) {
                // An 8-bit background value b is b × 257 at 16 bits.
                const std::uint16_t over =
                    Over16(std::uint32_t{pixel[c]} << 8 | low[c], background[c] * 257u, a);
                pixel[c] = static_cast<std::uint8_t>(over >> 8);
                low[c] = static_cast<std::uint8_t>(over);
            }
            low += 3;
        }
    }
    image.DropAlpha();
    image.set_grey(image.is_grey() && grey_background);
}

// The one place that decides which profile fits how the pixels will be stored; encoders
// write what they are given. A profile describes one colour space: a grey picture with a
// profile of another is stored as colour, and a grey profile goes only with grey pixels.
void FitProfileToPixels(Image& image, Metadata& metadata, const FormatInfo& format,
                        std::vector<std::string>& notes) {
    if (metadata.icc_profile.empty()) {
        return;
    }
    const std::string space = IccColourSpace(metadata.icc_profile);
    const auto drop = [&metadata] {
        metadata.icc_profile.clear();
        metadata.icc_name.clear();
    };
    // The pixels are grey or RGB whatever came in; a CMYK or Lab profile describes neither.
    if (space != "RGB" && space != "GRAY") {
        notes.push_back("a " + (space.empty() ? std::string("damaged") : space) +
                        " colour profile does not fit grey or RGB pixels; dropped it");
        drop();
        return;
    }
    const bool stored_grey = image.is_grey() && format.holds.grey;
    if (stored_grey && space != "GRAY") {
        image.set_grey(false);
        return;
    }
    if (space == "GRAY" && !stored_grey) {
        notes.push_back(std::string("a grey colour profile does not fit ") + format.name +
                        " colour pixels; dropped it");
        drop();
    }
}

// A kind of data a format may have no place for: the row's flag, the note's words, whether a
// picture carries some, and how it is dropped.
struct PlaceForData {
    bool FormatHolds::*held;
    const char* dropped;  // "EXIF; dropped it", after "<format> holds no "
    bool (*carried)(const Metadata& metadata, const FormatHolds& holds);
    void (*drop)(Metadata& metadata);
};

constexpr PlaceForData kPlacesForData[] = {
    {&FormatHolds::icc, "colour profile; dropped it",
     [](const Metadata& m, const FormatHolds&) { return !m.icc_profile.empty(); },
     [](Metadata& m) {
         m.icc_profile.clear();
         m.icc_name.clear();
     }},
    {&FormatHolds::exif, "EXIF; dropped it",
     [](const Metadata& m, const FormatHolds&) { return !m.exif.empty(); },
     [](Metadata& m) { m.exif.clear(); }},
    {&FormatHolds::xmp, "XMP; dropped it",
     [](const Metadata& m, const FormatHolds&) { return !m.xmp.empty(); },
     [](Metadata& m) {
         m.xmp.clear();
         m.extended_xmp.clear();
     }},
    {&FormatHolds::photoshop, "IPTC or other Photoshop resources; dropped them",
     [](const Metadata& m, const FormatHolds&) { return !m.photoshop.empty(); },
     [](Metadata& m) { m.photoshop.clear(); }},
    {&FormatHolds::comments, "comments; dropped them",
     [](const Metadata& m, const FormatHolds&) { return !m.comments.empty(); },
     [](Metadata& m) { m.comments.clear(); }},
    {&FormatHolds::texts, "PNG text chunks other than comments; dropped them",
     [](const Metadata& m, const FormatHolds&) { return !m.texts.empty(); },
     [](Metadata& m) { m.texts.clear(); }},
    // Square pixels are what every format assumes, and an EXIF the format keeps carries a
    // density of its own.
    {&FormatHolds::resolution, "resolution; dropped it",
     [](const Metadata& m, const FormatHolds& holds) {
         return m.resolution &&
                !(m.resolution->unit == Resolution::Unit::kNone &&
                  m.resolution->x == m.resolution->y) &&
                !(holds.exif && !m.exif.empty());
     },
     [](Metadata& m) { m.resolution.reset(); }},
};

// Drops, with a note for each kind, what the picture carries and the format has no place for.
void DropWhatTheFormatCannotHold(Metadata& metadata, const FormatInfo& format,
                                 std::vector<std::string>& notes) {
    for (const PlaceForData& place : kPlacesForData) {
        if (!(format.holds.*place.held) && place.carried(metadata, format.holds)) {
            notes.push_back(std::string(format.name) + " holds no " + place.dropped);
            place.drop(metadata);
        }
    }
}

}  // namespace

void PrepareOutput(Image& image, Metadata& metadata, const FormatInfo& format,
                   const PictureSettings& settings, std::vector<std::string>& notes) {
    if (image.has_alpha() && !format.holds.alpha) {
        CompositeOverBackground(image, settings);
        // Where a sibling format keeps alpha, the user may have meant it.
        if (&format == &kPgmFormat || &format == &kPpmFormat) {
            notes.push_back(std::string(format.name) +
                            " holds no alpha; composited the picture over the background (.pam "
                            "keeps alpha)");
        }
    }
    // libjpeg, inside TIFF as on its own, codes 8 bits a sample.
    const bool jpeg_in_tiff =
        &format == &kTiffFormat && settings.encode.tiff_compression == TiffCompression::kJpeg;
    if (image.bits_per_sample() == 16 && (!FormatHolds16Bits(format) || jpeg_in_tiff)) {
        image.RoundTo8Bits();
        // A format that holds 16 bits, written by a system encoder that does not keep them.
        const bool encoder_short = format.holds.sixteen_bit && !jpeg_in_tiff;
        notes.push_back((encoder_short
                             ? std::string("the system's ") + format.name + " encoder keeps"
                             : std::string(format.name) +
                                   (jpeg_in_tiff ? " with JPEG compression" : "") + " holds") +
                        " 8 bits a sample; rounded the 16-bit samples to 8 bits");
    }
    if (!format.holds.texts) {
        // A format without text entries holds comments of its own (JPEG COM, TIFF's
        // description).
        std::erase_if(metadata.texts, [&](TextEntry& text) {
            if (text.keyword != "Comment") {
                return false;
            }
            metadata.comments.push_back(std::move(text.text));
            return true;
        });
    }
    DropWhatTheFormatCannotHold(metadata, format, notes);
    if (&format == &kJpegFormat) {
        DropWhatJpegSegmentsCannotHold(metadata, notes);
    }
    if (!metadata.extended_xmp.empty() && !format.holds.xmp_in_parts) {
        // Other formats hold one packet of any length.
        if (std::optional<std::string> joined =
                JoinExtendedXmp(metadata.xmp, metadata.extended_xmp)) {
            metadata.xmp = std::move(*joined);
        } else {
            notes.emplace_back("extended XMP could not be joined to its main packet; dropped it");
            RemoveExtendedXmpPointer(metadata.xmp);
        }
        metadata.extended_xmp.clear();
    }
    // Without exiv2 a TIFF takes the camera's EXIF entry by entry, the maker note left behind.
    if (!FILTERHOST_WITH_EXIF && &format == &kTiffFormat && CameraExifLeavesOut(metadata.exif)) {
        notes.emplace_back(kMakerNoteNotMoved);
    }
    FitProfileToPixels(image, metadata, format, notes);
}

}  // namespace filterhost
