#include "codecs/jpeg_codec.h"

// jpeglib.h needs FILE and size_t declared before it; jpeg_codec.h brings both.
#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which codes exist.
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "metadata/jpeg_metadata.h"
#include "pixels/cmyk_to_rgb.h"
#include "metadata/jpeg_segments.h"

// libjpeg reports a fatal error by calling error_exit, which must not return. It longjmps
// back to a setjmp in ReadJpegHeader, ReadJpegPixels or RunJpegEncode. Those functions hold no
// object with a destructor and build no strings, so the jump skips no C++ clean-up; everything
// that has one lives in a job struct owned by their caller, which also turns libjpeg's message
// into the reason.

namespace filterhost {

namespace {

struct JpegErrorTrap {
    jpeg_error_mgr manager;  // first: libjpeg's pointer to it is a pointer to the trap
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The first warning that libjpeg could only carry on from by filling in what was missing,
    // and whether such warnings end the decode (when the caller refuses damaged files).
    char damage[JMSG_LENGTH_MAX];
    bool damage_is_fatal;
    int system_error;  // errno when libjpeg gave up, for a failed write
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    trap->system_error = errno;
    info->err->format_message(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings that mean the picture could not be decoded as coded: libjpeg would fill in the
// missing part and carry on, which would pass a damaged picture off as a good one.
bool IsDamage(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
        case JWRN_ARITH_BAD_CODE:  // declared only where arithmetic coding is built in
#endif
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0 && IsDamage(info->err->msg_code)) {
        JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
        if (trap->damage_is_fatal) {
            OnJpegError(info);
        }
        if (trap->damage[0] == '\0') {
            info->err->format_message(info, trap->damage);
        }
    }
    // Other warnings (such as stray bytes between markers) and trace messages are dropped:
    // the picture is whole, and the host prints nothing but its one line on failure.
}

void InstallTrap(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnJpegError;
    trap.manager.emit_message = OnJpegMessage;
    trap.message[0] = '\0';
    trap.damage[0] = '\0';
    trap.damage_is_fatal = true;
    trap.system_error = 0;
}

// The file's bytes as libjpeg's source. Where they run out, it is handed an end-of-image
// marker without a warning: a file that lacks only that marker (as some cameras and
// programs write) is then read whole with no complaint, while one cut short inside its coded
// data still draws libjpeg's warning, since the marker arrives where coded bits were due.
struct JpegMemorySource {
    jpeg_source_mgr manager;  // first: libjpeg's pointer to it is a pointer to the source
    bool ran_dry = false;
};

constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};

void SourceStart(j_decompress_ptr) {}
void SourceEnd(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegMemorySource*>(info->src);
    source->ran_dry = true;
    source->manager.next_input_byte = kEndOfImage;
    source->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SourceSkip(j_decompress_ptr info, long count) {
    jpeg_source_mgr& manager = *info->src;
    if (count <= 0) {
        return;
    }
    if (static_cast<unsigned long>(count) > manager.bytes_in_buffer) {
        SourceFill(info);  // skipping past the end: what follows is the end of the image
        return;
    }
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void UseMemorySource(JpegMemorySource& source, const std::uint8_t* bytes, std::size_t size) {
    source.manager.next_input_byte = bytes;
    source.manager.bytes_in_buffer = size;
    source.manager.init_source = SourceStart;
    source.manager.fill_input_buffer = SourceFill;
    source.manager.skip_input_data = SourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = SourceEnd;
}

// A progressive file may repeat its scans without end, and each one costs a pass over every
// block: a file of a megabyte could take minutes. No encoder writes nearly this many.
constexpr int kMostScans = 1000;

constexpr char kTooManyScans[] =
    "the file has more than 1000 scans, far more than any encoder writes";

// The scans (SOS markers) the file has before its end, counted up to one past `most`: the whole
// file is at hand, so that a file with too many is refused before any is decoded.
int CountScans(const std::uint8_t* bytes, std::size_t size, int most) {
    int scans = 0;
    std::size_t at = 2;  // past SOI
    while (scans <= most) {
        // Markers start at a 0xFF; whatever lies between them (stray bytes, or a scan's
        // entropy-coded data, where 0xFF is followed by 0 or a restart marker) is passed over.
        while (at + 1 < size &&
               (bytes[at] != 0xFF || bytes[at + 1] == 0x00 || bytes[at + 1] == 0xFF ||
                (bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7))) {
            ++at;
        }
        if (at + 3 >= size || bytes[at + 1] == 0xD9) {  // the end, or EOI
            break;
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0x01) {  // TEM, which has no length
            at += 2;
            continue;
        }
        scans += marker == 0xDA ? 1 : 0;
        at += 2 + (std::size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
    }
    return scans;
}

// libjpeg calls the progress monitor as it reads each scan; the count above makes this a
// second guard, on what libjpeg itself takes for scans.
void RefuseEndlessScans(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
        std::snprintf(trap->message, sizeof trap->message, "%s", kTooManyScans);
        std::longjmp(trap->jump, 1);
    }
}

struct JpegDecodeJob {
    JpegErrorTrap trap;
    jpeg_progress_mgr progress{};
    JpegMemorySource source;
    jpeg_decompress_struct info;
    bool created = false;
    // What jpeg_read_icc_profile returns: malloc'ed by libjpeg, freed here.
    JOCTET* icc = nullptr;
    unsigned int icc_size = 0;
    bool cmyk = false;  // decoded as CMYK samples, one row at a time through `cmyk_row`
    // Set before ReadJpegPixels.
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint8_t* cmyk_row = nullptr;
    const CmykToRgb* converter = nullptr;

    JpegDecodeJob() {
        std::memset(&info, 0, sizeof info);
        InstallTrap(trap);
        info.err = &trap.manager;
        progress.progress_monitor = RefuseEndlessScans;
        info.progress = &progress;
    }
    JpegDecodeJob(const JpegDecodeJob&) = delete;
    JpegDecodeJob& operator=(const JpegDecodeJob&) = delete;
    ~JpegDecodeJob() {
        std::free(icc);
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

// Reads the markers and the header, and settles the output colours: RGB, or CMYK samples for
// CMYK and YCCK files (libjpeg turns YCCK into CMYK but CMYK into nothing else).
bool ReadJpegHeader(JpegDecodeJob& job, const std::uint8_t* bytes, std::size_t size) {
    if (setjmp(job.trap.jump) != 0) {
        return false;
    }
    job.created = true;  // destroying a struct that creation left half made is safe
    jpeg_create_decompress(&job.info);
    UseMemorySource(job.source, bytes, size);
    job.info.src = &job.source.manager;
    jpeg_save_markers(&job.info, JPEG_COM, 0xFFFF);
    jpeg_save_markers(&job.info, JPEG_APP0 + 1, 0xFFFF);   // EXIF, XMP
    jpeg_save_markers(&job.info, JPEG_APP0 + 2, 0xFFFF);   // ICC profile chunks
    jpeg_save_markers(&job.info, JPEG_APP0 + 13, 0xFFFF);  // Photoshop resources, IPTC
    jpeg_read_header(&job.info, TRUE);
    // False both without a profile and for chunks that do not make one; the caller tells
    // which from the saved markers.
    jpeg_read_icc_profile(&job.info, &job.icc, &job.icc_size);
    job.cmyk = job.info.jpeg_color_space == JCS_CMYK || job.info.jpeg_color_space == JCS_YCCK;
    job.info.out_color_space = job.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&job.info);
    return true;
}

bool ReadJpegPixels(JpegDecodeJob& job) {
    if (setjmp(job.trap.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = job.info;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        std::uint8_t* out = job.pixels + job.stride * info.output_scanline;
        JSAMPROW row = job.cmyk ? job.cmyk_row : out;
        jpeg_read_scanlines(&info, &row, 1);
        if (job.cmyk) {
            job.converter->ConvertRow(job.cmyk_row, out, info.output_width);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

struct JpegEncodeJob {
    JpegErrorTrap trap;
    const Image* image = nullptr;
    int quality = 0;
    bool progressive = false;
    ChromaSubsampling subsampling = ChromaSubsampling::k420;
    std::FILE* out = nullptr;
    std::optional<JfifDensity> density;
    std::vector<JpegSegment> segments;  // after the JFIF header
    std::vector<JSAMPLE> grey_row;      // one row of a grey picture's samples
};

void WriteSegments(jpeg_compress_struct& info, const std::vector<JpegSegment>& segments) {
    for (const JpegSegment& segment : segments) {
        jpeg_write_marker(&info, segment.marker, segment.data.data(),
                          static_cast<unsigned int>(segment.data.size()));
    }
}

bool RunJpegEncode(JpegEncodeJob& job) {
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    InstallTrap(job.trap);
    info.err = &job.trap.manager;
    if (setjmp(job.trap.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, job.out);
    const bool grey = job.image->is_grey();
    info.image_width = static_cast<JDIMENSION>(job.image->width());
    info.image_height = static_cast<JDIMENSION>(job.image->height());
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job.quality, TRUE);
    if (!grey) {
        // The brightness component's sampling factors; the colour ones stay at 1.
        info.comp_info[0].h_samp_factor = job.subsampling == ChromaSubsampling::k444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = job.subsampling == ChromaSubsampling::k420 ? 2 : 1;
    }
    if (job.progressive) {
        jpeg_simple_progression(&info);
    }
    if (job.density) {
        info.density_unit = job.density->unit;
        info.X_density = job.density->x;
        info.Y_density = job.density->y;
    }
    jpeg_start_compress(&info, TRUE);
    // Between the JFIF header and the frame, where readers look for them.
    WriteSegments(info, job.segments);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* pixels = job.image->Row(static_cast<std::int32_t>(info.next_scanline));
        JSAMPROW row;
        if (grey) {
            for (std::size_t x = 0; x < job.grey_row.size(); ++x) {
                job.grey_row[x] = pixels[3 * x];
            }
            row = job.grey_row.data();
        } else {
            // libjpeg only reads the rows it is given, whatever the pointer type says.
            row = const_cast<JSAMPLE*>(pixels);
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

Expected<DecodedPicture> DecodeJpegOrThrow(const std::uint8_t* bytes, std::size_t size,
                                           const ImageLimits& limits) {
    if (CountScans(bytes, size, kMostScans) > kMostScans) {
        return Failure{std::string("cannot read JPEG: ") + kTooManyScans};
    }
    auto job = std::make_unique<JpegDecodeJob>();
    job->trap.damage_is_fatal = limits.refuse_damage;
    if (!ReadJpegHeader(*job, bytes, size)) {
        return Failure{std::string("cannot read JPEG: ") + job->trap.message};
    }
    const jpeg_decompress_struct& info = job->info;
    Metadata metadata;
    std::vector<std::string> notes;
    JpegMetadataCollector collector(metadata);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        collector.Add(static_cast<std::uint8_t>(marker->marker), marker->data, marker->data_length);
    }
    // libjpeg puts the ICC chunks together itself.
    collector.Finish(false, notes);
    if (job->icc != nullptr) {
        metadata.icc_profile.assign(job->icc, job->icc + job->icc_size);
    } else if (collector.saw_icc_chunks()) {
        notes.emplace_back("ICC profile chunks are incomplete or inconsistent; profile dropped");
    }
    if (info.saw_JFIF_marker) {
        metadata.resolution =
            ResolutionFromJfif({info.density_unit, info.X_density, info.Y_density});
    }

    // libjpeg itself refuses sides beyond 65,500 pixels, so both fit the int Create takes.
    Expected<Image> image =
        Image::Create(static_cast<std::int32_t>(info.output_width),
                      static_cast<std::int32_t>(info.output_height), false, limits);
    if (!image) {
        return Failure{image.reason()};
    }
    std::optional<CmykToRgb> converter;
    std::vector<std::uint8_t> cmyk_row;
    if (job->cmyk) {
        // Every writer that puts in Adobe's marker stores CMYK inverted, as Photoshop does.
        converter = CmykToRgb::Create(metadata.icc_profile,
                                      info.saw_Adobe_marker ? CmykInk::kInverted : CmykInk::kPlain);
        if (!converter->note().empty()) {
            notes.push_back(converter->note());
        }
        // The CMYK profile does not describe RGB colours: sRGB, or nothing for the formula.
        metadata.icc_profile = converter->output_profile();
        cmyk_row.resize(4 * static_cast<std::size_t>(info.output_width));
        job->cmyk_row = cmyk_row.data();
        job->converter = &*converter;
    }
    job->pixels = image->pixels();
    job->stride = image->stride();
    if (!ReadJpegPixels(*job)) {
        return Failure{std::string("cannot read JPEG: ") + job->trap.message};
    }
    if (job->trap.damage[0] != '\0') {
        notes.push_back(std::string("the JPEG data is damaged (") + job->trap.damage +
                        "); the missing part is filled in as libjpeg does");
    } else if (job->source.ran_dry) {
        if (limits.refuse_damage) {
            return Failure{"cannot read JPEG: the file ends without its end-of-image marker"};
        }
        notes.emplace_back(
            "the file ends without its JPEG end-of-image marker; every pixel was there");
    }
    image->set_grey(info.jpeg_color_space == JCS_GRAYSCALE);
    return DecodedPicture{std::move(*image), std::move(metadata), std::move(notes)};
}

}  // namespace

Expected<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits) {
    if (size > std::numeric_limits<unsigned long>::max()) {
        return Failure{"cannot read JPEG: file is too large for libjpeg"};
    }
    try {
        return DecodeJpegOrThrow(bytes, size, limits);
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory"};
    }
}

Status EncodeJpeg(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out) {
    auto job = std::make_unique<JpegEncodeJob>();
    try {
        job->image = &image;
        job->quality = options.quality;
        job->progressive = options.progressive;
        job->subsampling = options.subsampling;
        job->out = out;
        if (metadata.resolution) {
            job->density = JfifDensityFor(*metadata.resolution);
        }
        job->segments = JpegMetadataSegments(metadata);
        if (image.is_grey()) {
            job->grey_row.resize(static_cast<std::size_t>(image.width()));
        }
    } catch (const std::bad_alloc&) {
        return Failure{"cannot write JPEG: not enough memory"};
    }
    errno = 0;
    if (!RunJpegEncode(*job)) {
        // libjpeg guesses "out of disk space?" for any failed write; the system knows.
        const bool write_failed =
            job->trap.manager.msg_code == JERR_FILE_WRITE && job->trap.system_error != 0;
        return Failure{std::string("cannot write JPEG: ") +
                       (write_failed ? std::strerror(job->trap.system_error) : job->trap.message)};
    }
    return {};
}

}  // namespace filterhost
