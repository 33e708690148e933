#include "pipeline/picture_pipeline.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "codecs/system_codecs.h"
#include "pipeline/filter_image.h"
#include "pipeline/picture_cost.h"
#include "platform/native_path.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

// A worker keeps its input buffer for the next picture, outside any reservation; one grown past
// this for a large file is given back once the file is decoded, so that the budget holds.
constexpr std::size_t kMostKeptInputBytes = std::size_t{64} << 20;

void GiveBackLargeInput(InputBytes& input) {
    if (input.capacity() > kMostKeptInputBytes) {
        InputBytes().swap(input);
    }
}

struct LargeInputGivenBack {
    InputBytes& input;
    ~LargeInputGivenBack() { GiveBackLargeInput(input); }
};

PictureResult Failed(const std::string& file, Failure failure, ErrorKind kind) {
    PictureResult result;
    result.failure = FileFailure{file, WithKind(std::move(failure), kind)};
    return result;
}

// A picture's file as read, with what its content was recognised as (null: no format) and the
// memory set aside for it.
struct ReadPicture {
    const FormatInfo* format = nullptr;
    MemoryBudget::Reservation reservation;
};

// Reads `job.input` whole into `bytes`. The content is recognised once, from the first bytes that
// reach the host: a regular file's head, or a stream's first bytes as they are read. A regular
// file's memory is set aside before it is read, judged from its start and its size; a stream's
// once it has been read, when its size is known.
Expected<ReadPicture> ReadPictureFile(const PictureJob& job, const PictureContext& context,
                                      InputBytes& bytes) {
    ReadPicture read;
    if (context.budget != nullptr) {
        if (const std::optional<InputHead> head = PeekInputFile(job.input, kEstimateHeadBytes)) {
            read.format = FormatOfContent(head->bytes.data(), head->bytes.size());
            read.reservation = context.budget->Reserve(EstimatePictureMemory(
                read.format, head->bytes.data(), head->bytes.size(), head->size, job.format));
        }
    }
    const auto recognise = [&read](const std::uint8_t* start, std::size_t size) -> Status {
        Expected<const FormatInfo*> recognised = RecognisePicture(start, size);
        if (!recognised) {
            return recognised.failure();
        }
        read.format = *recognised;
        return {};
    };
    if (Status done = ReadInputFile(job.input, MaxInputBytes(context.settings.limits), bytes,
                                    {kPictureSignatureBytes, recognise});
        !done) {
        return done.failure();
    }
    // A stream shorter than a signature is recognised here; so is a regular file read without a
    // budget, and one that no longer starts as its head did.
    if (read.format == nullptr || read.format->signature == nullptr ||
        !read.format->signature(bytes.data(), bytes.size())) {
        read.format = FormatOfContent(bytes.data(), bytes.size());
    }
    if (context.budget != nullptr && read.reservation.bytes() == 0) {
        read.reservation = context.budget->Reserve(EstimatePictureMemory(
            read.format, bytes.data(), bytes.size(), bytes.size(), job.format));
    }
    return read;
}

}  // namespace

Expected<const FormatInfo*> OutputFormat(const std::string& output, const FormatInfo* forced) {
    const FormatInfo* format = forced != nullptr ? forced : FormatFromExtension(output);
    if (format == nullptr) {
        const std::string extension = NativeFromPath(PathFromNative(output).extension());
        return Failure{(extension.empty() ? std::string("no extension")
                                          : "unknown extension \"" + extension + "\"") +
                           " (use " + WrittenExtensions() + ", or --format)",
                       ErrorKind::kUsage};
    }
    // One the host itself never writes, whatever the build.
    if (!format->written && format->build_option == nullptr) {
        return Failure{std::string("filterhost reads ") + format->name + " but does not write it",
                       ErrorKind::kUsage};
    }
    if (!FormatWritable(*format)) {
        // A format this build leaves to the system's codecs: which one is missing.
        if (const std::string missing = SystemCodecMissing(*format);
            format->written && !missing.empty()) {
            return Failure{std::string("cannot write ") + format->name + ": " + missing,
                           ErrorKind::kUsage};
        }
        return Failure{std::string(format->name) + " output is not built into this filterhost",
                       ErrorKind::kUsage};
    }
    std::error_code error;
    if (output != kStandardStream && std::filesystem::is_directory(PathFromNative(output), error)) {
        return Failure{"is a directory", ErrorKind::kUsage};
    }
    return format;
}

PictureResult ProcessPicture(const PictureJob& job, ImageFilter& filter,
                             const PictureContext& context, PictureBuffers& buffers) {
    const PictureSettings& settings = context.settings;
    const LargeInputGivenBack give_back{buffers.input};
    Expected<ReadPicture> read = ReadPictureFile(job, context, buffers.input);
    if (!read) {
        return Failed(job.input, read.failure(), ErrorKind::kRead);
    }
    const InputBytes& bytes = buffers.input;
    Expected<DecodedPicture> input =
        DecodeImage(read->format, bytes.data(), bytes.size(), settings.limits);
    GiveBackLargeInput(buffers.input);
    if (!input) {
        return Failed(job.input, input.failure(), ErrorKind::kDecode);
    }
    if (Status prepared = PrepareInput(*input, settings); !prepared) {
        return Failed(job.input, prepared.failure(), ErrorKind::kResources);
    }
    if (context.note) {
        for (const std::string& note : input->notes) {
            context.note(job.input, note);
        }
    }
    PictureResult result;
    result.pixels = static_cast<std::uint64_t>(input->image.width()) *
                    static_cast<std::uint64_t>(input->image.height());
    Expected<Image> output = FilterImage(filter, input->image);
    if (!output) {
        return Failed(context.module_path, output.failure(), ErrorKind::kFilter);
    }
    {
        // The decoded pixels are not needed past the filter; the encoder may use their memory.
        const Image done = std::move(input->image);
    }
    std::optional<Animation> animation = std::move(input->animation);
    if (animation && !FormatAnimates(*job.format)) {
        if (context.note) {
            context.note(job.output, "the animation has " +
                                         std::to_string(animation->later_frames.size() + 1) +
                                         " frames; " + job.format->name +
                                         " holds one, so only the first was written");
        }
        animation.reset();
    }
    if (animation) {
        // Every frame is a whole canvas, so each is filtered alone, as the first was.
        for (Image& frame : animation->later_frames) {
            Expected<Image> filtered = FilterImage(filter, frame);
            if (!filtered) {
                return Failed(context.module_path, filtered.failure(), ErrorKind::kFilter);
            }
            frame = std::move(*filtered);
        }
    }
    if (Status written = WritePicture(*output, input->metadata, job.output, *job.format, context,
                                      animation ? &*animation : nullptr);
        !written) {
        return Failed(job.output, written.failure(), ErrorKind::kWrite);
    }
    return result;
}

Status WritePicture(Image& image, Metadata& metadata, const std::string& output,
                    const FormatInfo& format, const PictureContext& context,
                    const Animation* animation) {
    std::vector<std::string> notes;
    PrepareOutput(image, metadata, format, context.settings, notes);
    const auto& say = context.output_note ? context.output_note : context.note;
    if (say) {
        for (const std::string& note : notes) {
            say(output, note);
        }
    }
    Expected<OutputFile> file = OutputFile::Create(output);
    if (!file) {
        return WithKind(file.failure(), ErrorKind::kWrite);
    }
    const Status written =
        animation != nullptr
            ? EncodeAnimation(image, *animation, metadata, format, context.settings.encode,
                              file->stream())
            : EncodeImage(image, metadata, format, context.settings.encode, file->stream());
    if (!written) {
        return WithKind(written.failure(), ErrorKind::kWrite);
    }
    if (Status committed = file->Commit(); !committed) {
        return WithKind(committed.failure(), ErrorKind::kWrite);
    }
    return {};
}

}  // namespace filterhost
