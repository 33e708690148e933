// One picture of a run, from its input file to its output: read, decode, prepare, filter,
// prepare for the output format, encode with the metadata, replace the output. The batch runner
// calls it once a picture; the codecs and the pipeline's steps plug in below it.

#ifndef RIPPLE_HOST_PICTURE_PIPELINE_H
#define RIPPLE_HOST_PICTURE_PIPELINE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "codecs/image_codec.h"
#include "image_filter.h"
#include "picture/expected.h"
#include "pipeline/memory_budget.h"
#include "pipeline/picture_preparation.h"
#include "platform/input_file.h"

namespace filterhost {

struct PictureJob {
    std::string input;   // a file, or "-" for standard input
    std::string output;  // a file, or "-" for standard output
    const FormatInfo* format = nullptr;
};

// A failure with the file it is about: the input, the output, or the module.
struct FileFailure {
    std::string file;
    Failure failure;
};

struct PictureResult {
    std::optional<FileFailure> failure;
    std::uint64_t pixels = 0;  // the picture's, once decoded
};

// What every picture of a run shares.
struct PictureContext {
    PictureSettings settings;
    std::string module_path;         // named by a failure of the filter
    MemoryBudget* budget = nullptr;  // null: no bound
    // Called with each note a decoder or the pipeline leaves on a picture (a dropped profile,
    // frames left out); may be called from several threads at once.
    std::function<void(const std::string& file, const std::string& note)> note;
    // Called instead of `note` with the notes of preparing a picture for its output's format
    // (PrepareOutput: what the format cannot hold of it), which read the same for every picture
    // they are said of; null: they go to `note` too.
    std::function<void(const std::string& file, const std::string& note)> output_note;
};

// Buffers a worker keeps from one picture to the next.
struct PictureBuffers {
    InputBytes input;
};

PictureResult ProcessPicture(const PictureJob& job, ImageFilter& filter,
                             const PictureContext& context, PictureBuffers& buffers);

// The last steps of every picture, read from a file or built in: prepares `image` and
// `metadata` for `format` (the notes go to `context.note`), encodes them and replaces
// `output`, which keeps what it held when anything fails (kWrite).
// `animation`, when given, holds the later frames of an animation `image` starts, filtered as
// it was, for a format that animates.
Status WritePicture(Image& image, Metadata& metadata, const std::string& output,
                    const FormatInfo& format, const PictureContext& context,
                    const Animation* animation = nullptr);

// The format `output` is written in: `forced` (--format) or the one its extension names. Fails
// (kUsage: found before anything runs) for a format this build cannot write, a name without a
// known extension, or a folder.
Expected<const FormatInfo*> OutputFormat(const std::string& output, const FormatInfo* forced);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_PIPELINE_H
