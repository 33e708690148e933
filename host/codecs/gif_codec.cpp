#include "codecs/gif_codec.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

namespace {

// Reaches the read callback through giflib's UserData. The bytes are borrowed, and `position`
// never passes `size`, so the callback's subtraction cannot wrap.
struct MemoryReader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* to, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    // A negative length counts as 0 before the conversion, which would otherwise make it huge. At
    // the end of the data the count falls short, and giflib reports that as a failed read.
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(length, 0)), reader->size - reader->position);
    std::memcpy(to, reader->bytes + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    // A deleter has nowhere to report an error, so the close's result is dropped.
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::string GifError(int code) {
    // The bytes are in memory, so giflib's read failures all mean the file ended early.
    switch (code) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            return "file ends early";
        case D_GIF_ERR_NO_SCRN_DSCR:
            return "the header or its colour table is cut short";
        default:
            break;
    }
    // giflib returns null for a code it has no text for, and the number then stands in.
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

Failure ReadFailure(const std::string& why) { return Failure{"cannot read GIF: " + why}; }

// What the file says outside the images: comments, and the graphic control block that governs
// the next image.
struct Extensions {
    // Borrowed from the caller, and appended to in file order.
    std::vector<std::string>* comments;
    // Holds for one image: DecodeGif clears it after each image, drawn or skipped.
    std::optional<GraphicsControlBlock> control;
    std::optional<int> loop_count;  // from the NETSCAPE2.0 block, as stored
};

// Reads one extension with all its sub-blocks. giflib hands each over as a length byte followed by
// the data, and null after the last. On an error a comment read so far is dropped.
int ReadExtension(GifFileType* gif, Extensions& extensions) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
        return GIF_ERROR;
    }
    std::string comment;
    bool first = true;
    bool looping = false;  // the application block names the loop count's
    while (block != nullptr) {
        if (code == COMMENT_EXT_FUNC_CODE) {
            // A sub-block holds 255 bytes at most, so a longer comment arrives in pieces and is
            // joined here.
            comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
        } else if (code == GRAPHICS_EXT_FUNC_CODE && first) {
            GraphicsControlBlock control;
            // A block of the wrong length is refused, and an earlier control block then stays in
            // force.
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                extensions.control = control;
            }
        } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
            // The length is tested first, so the comparison stays inside the sub-block.
            looping = block[0] == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                         std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        } else if (looping && block[0] >= 3 && block[1] == 1) {
            // The count is stored low byte first: after the leading 1, the bytes 2C 01 give 300.
            extensions.loop_count = block[2] | (block[3] << 8);
        }
        // The application's name is in the first sub-block and the loop count in a later one,
        // which is why `looping` is kept across turns.
        first = false;
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            return GIF_ERROR;
        }
    }
    if (code == COMMENT_EXT_FUNC_CODE) {
        extensions.comments->push_back(std::move(comment));
    }
    return GIF_OK;
}

// Steps over the compressed data without decoding it, which leaves giflib at the next record.
int SkipImage(GifFileType* gif) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) != GIF_OK) {
        return GIF_ERROR;
    }
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) {
            return GIF_ERROR;
        }
    }
    return GIF_OK;
}

// The rows of an interlaced image in the order they are stored: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
    // Gives each row once, whatever the height. Ten interlaced rows come as 0, 8, 4, 2, 6, 1, 3,
    // 5, 7, 9. The height must not be negative, since it is converted to an unsigned size.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// The logical screen as frames are drawn onto it, RGBA.
struct Canvas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;  // clear where nothing was drawn

    // Does no bounds check, so callers clip first. The factors are widened before they are
    // multiplied, which keeps the offset of a large canvas from overflowing 32 bits.
    std::uint8_t* At(std::int64_t x, std::int64_t y) {
        return rgba.data() + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x));
    }
};

// Draws the image just described onto the canvas at its place; what falls outside the canvas
// is left out, and the frame's clear pixels leave the canvas as it was.
Status DrawImage(GifFileType* gif, const std::optional<GraphicsControlBlock>& control,
                 std::size_t frame, Canvas& canvas) {
    // This is the descriptor DGifGetImageDesc has just filled in, and the pixel data must not have
    // been read yet.
    const GifImageDesc& desc = gif->Image;
    // An image's own colour table goes before the screen's.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        return ReadFailure("frame " + std::to_string(frame) + " has no colour table");
    }
    // Pixels are unsigned bytes, so -1 matches none of them.
    const int transparent = control && control->TransparentColor != NO_TRANSPARENT_COLOR
                                ? control->TransparentColor
                                : -1;
    std::vector<GifPixelType> line;
    std::vector<int> order;
    try {
        line.resize(static_cast<std::size_t>(desc.Width));
        order = StoredRowOrder(desc.Height, desc.Interlace);
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    // giflib delivers rows as stored, and y says where each belongs. Rows below the canvas are
    // decoded too, because the following ones can be reached only through them.
    for (int y : order) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            return ReadFailure(GifError(gif->Error));
        }
        const std::int64_t row = std::int64_t{desc.Top} + y;
        for (int x = 0; x < desc.Width; ++x) {
            const int index = line[static_cast<std::size_t>(x)];
            // Tested before the table's range, so the clear index may lie past the end of the
            // colour table.
            if (index == transparent) {
                continue;
            }
            if (index >= map->ColorCount) {
                return ReadFailure("a pixel's colour " + std::to_string(index) +
                                   " is past the colour table's " +
                                   std::to_string(map->ColorCount));
            }
            const std::int64_t column = std::int64_t{desc.Left} + x;
            // The caller has turned away negative places, so the right and bottom edges are all
            // that is left to test.
            if (row >= canvas.height || column >= canvas.width) {
                continue;
            }
            const GifColorType& colour = map->Colors[index];
            std::uint8_t* to = canvas.At(column, row);
            to[0] = colour.Red;
            to[1] = colour.Green;
            to[2] = colour.Blue;
            to[3] = 255;
        }
    }
    return {};
}

// After a frame is shown: its area cleared, or the canvas as it was before it, or left.
void Dispose(const GifImageDesc& desc, int disposal, const std::vector<std::uint8_t>& before,
             Canvas& canvas) {
    // `before` is filled only for this disposal, and an empty one means there is nothing to go
    // back to.
    if (disposal == DISPOSE_PREVIOUS && !before.empty()) {
        canvas.rgba = before;
        return;
    }
    // The remaining modes leave the drawn pixels for the next frame to build on.
    if (disposal != DISPOSE_BACKGROUND) {
        return;
    }
    // Viewers show the background as clear, whatever colour the screen names.
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{desc.Left} + desc.Width, canvas.width);
    // Clipping the far edges keeps At inside the canvas. An image that lies wholly outside gives
    // an empty range and clears nothing.
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{desc.Top} + desc.Height, canvas.height);
    for (std::int64_t y = desc.Top; y < bottom; ++y) {
        for (std::int64_t x = desc.Left; x < right; ++x) {
            std::memset(canvas.At(x, y), 0, 4);
        }
    }
}

// A snapshot of the canvas as a picture, with alpha or without.
Expected<Image> Snapshot(const Canvas& canvas, bool alpha, const ImageLimits& limits) {
    // Create applies the limits, and its failure goes back unchanged.
    Expected<Image> image = Image::Create(canvas.width, canvas.height, alpha, limits);
    if (!image) {
        return image;
    }
    // The canvas is packed without gaps and is read straight through, while the picture's rows are
    // asked for one by one. Without alpha the fourth byte is dropped, so a pixel that was never
    // drawn would come out black.
    const std::uint8_t* from = canvas.rgba.data();
    for (std::int32_t y = 0; y < canvas.height; ++y) {
        std::uint8_t* to = image->Row(y);
        std::uint8_t* a = alpha ? image->AlphaRow(y) : nullptr;
        for (std::int32_t x = 0; x < canvas.width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            if (a != nullptr) {
                a[x] = from[3];
            }
        }
    }
    return image;
}

// The frames read so far, each RGBA as shown on the canvas, with its delay.
struct ShownFrames {
    Canvas canvas;
    std::vector<std::vector<std::uint8_t>> rgba;
    std::vector<int> delays_ms;
    // The first frame's alpha is kept only where the file can have clear pixels, as a still GIF
    // is read.
    bool first_may_be_clear = false;
    bool fit = true;  // false once a frame was left for the pixel limit
};

// The canvas the first frame is drawn on: the screen, grown to hold a first frame that reaches
// past it, as viewers do.
Status StartCanvas(const GifFileType* gif, const ImageLimits& limits, Canvas& canvas) {
    const GifImageDesc& desc = gif->Image;
    const std::int64_t width =
        std::max<std::int64_t>(gif->SWidth, std::int64_t{desc.Left} + desc.Width);
    const std::int64_t height =
        std::max<std::int64_t>(gif->SHeight, std::int64_t{desc.Top} + desc.Height);
    if (Status checked = CheckImageSize(width, height, limits); !checked) {
        return checked;
    }
    canvas.width = static_cast<std::int32_t>(width);
    canvas.height = static_cast<std::int32_t>(height);
    try {
        canvas.rgba.assign(4 * static_cast<std::size_t>(width * height), 0);
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    return {};
}

// Whether the first frame can leave pixels clear: it covers less than the canvas, or has a
// transparent colour.
bool MayBeClear(const GifImageDesc& desc, const Canvas& canvas,
                const std::optional<GraphicsControlBlock>& control) {
    const bool covers = desc.Left == 0 && desc.Top == 0 && desc.Width == canvas.width &&
                        desc.Height == canvas.height;
    return !covers || (control && control->TransparentColor != NO_TRANSPARENT_COLOR);
}

// Draws the image just described, keeps the canvas as it then shows, and disposes of the image
// as its control block says. Memory running out throws std::bad_alloc.
Status ShowImage(GifFileType* gif, const std::optional<GraphicsControlBlock>& control,
                 ShownFrames& frames) {
    const int disposal = control ? control->DisposalMode : DISPOSAL_UNSPECIFIED;
    std::vector<std::uint8_t> before;
    if (disposal == DISPOSE_PREVIOUS) {
        before = frames.canvas.rgba;
    }
    if (Status drawn = DrawImage(gif, control, frames.rgba.size() + 1, frames.canvas); !drawn) {
        return drawn;
    }
    frames.rgba.push_back(frames.canvas.rgba);
    frames.delays_ms.push_back(control ? 10 * control->DelayTime : 0);
    Dispose(gif->Image, disposal, before, frames.canvas);
    return {};
}

// Whether any frame is clear anywhere: every frame then has alpha.
bool AnyClear(const ShownFrames& frames) {
    bool clear = frames.first_may_be_clear;
    for (std::size_t f = 1; f < frames.rgba.size() && !clear; ++f) {
        for (std::size_t i = 3; i < frames.rgba[f].size(); i += 4) {
            if (frames.rgba[f][i] != 255) {
                clear = true;
                break;
            }
        }
    }
    return clear;
}

// The frames after the first as the picture's animation, with their delays and loop count.
Status AddAnimation(ShownFrames& frames, bool clear, std::optional<int> loop_count,
                    const ImageLimits& limits, DecodedPicture& picture) {
    const Canvas& canvas = frames.canvas;
    Animation animation;
    for (std::size_t f = 1; f < frames.rgba.size(); ++f) {
        Expected<Image> frame =
            Snapshot({canvas.width, canvas.height, std::move(frames.rgba[f])}, clear, limits);
        if (!frame) {
            return frame.failure();
        }
        animation.later_frames.push_back(std::move(*frame));
    }
    animation.delays_ms = std::move(frames.delays_ms);
    // The looping block counts the plays after the first, 0 for ever; without it a GIF plays
    // once.
    const int repeats = loop_count.value_or(-1);
    animation.loop_count = repeats == 0 ? 0 : repeats + 1;
    picture.animation = std::move(animation);
    return {};
}

}  // namespace

Expected<DecodedPicture> DecodeGif(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits) {
    MemoryReader reader{bytes, size};
    int error = 0;
    GifHandle gif(DGifOpen(&reader, ReadGifBytes, &error));
    if (gif == nullptr) {
        return ReadFailure(GifError(error));
    }
    std::vector<std::string> comments;
    Extensions extensions{&comments, std::nullopt, std::nullopt};
    ShownFrames frames;
    std::vector<std::string> notes;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        int status = DGifGetRecordType(gif.get(), &record);
        if (status == GIF_OK && record == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (status == GIF_OK && record == EXTENSION_RECORD_TYPE) {
            status = ReadExtension(gif.get(), extensions);
        } else if (status == GIF_OK && record == IMAGE_DESC_RECORD_TYPE) {
            status = DGifGetImageDesc(gif.get());
            const GifImageDesc& desc = gif->Image;
            if (status == GIF_OK &&
                (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0)) {
                if (frames.rgba.empty()) {
                    return ReadFailure("the first image's place is damaged");
                }
                status = GIF_ERROR;
            }
            if (status == GIF_OK && frames.rgba.empty()) {
                if (Status started = StartCanvas(gif.get(), limits, frames.canvas); !started) {
                    return started.failure();
                }
                frames.first_may_be_clear = MayBeClear(desc, frames.canvas, extensions.control);
            }
            const std::uint64_t frame_pixels = static_cast<std::uint64_t>(frames.canvas.width) *
                                               static_cast<std::uint64_t>(frames.canvas.height);
            if (status == GIF_OK && !frames.rgba.empty() &&
                (!frames.fit || frame_pixels * (frames.rgba.size() + 1) > limits.max_pixels)) {
                // Every frame is a whole picture in memory: past the limit, the rest is left.
                frames.fit = false;
                status = SkipImage(gif.get());
            } else if (status == GIF_OK) {
                try {
                    if (Status shown = ShowImage(gif.get(), extensions.control, frames); !shown) {
                        if (frames.rgba.empty()) {
                            return shown.failure();
                        }
                        status = GIF_ERROR;
                    }
                } catch (const std::bad_alloc&) {
                    return ReadFailure("not enough memory");
                }
            }
            extensions.control.reset();
        } else if (status == GIF_OK) {
            status = GIF_ERROR;
            gif->Error = D_GIF_ERR_WRONG_RECORD;
        }
        if (status != GIF_OK) {
            if (frames.rgba.empty()) {
                return ReadFailure(GifError(gif->Error));
            }
            // The frames read so far are whole; the rest is left.
            notes.push_back("GIF is damaged after frame " + std::to_string(frames.rgba.size()) +
                            " (" + GifError(gif->Error) + "); the rest was not read");
            break;
        }
    }
    if (frames.rgba.empty()) {
        return ReadFailure("the file holds no image");
    }
    if (!frames.fit) {
        notes.push_back("GIF animation's frames together pass --max-pixels; only the first " +
                        std::to_string(frames.rgba.size()) + " were read");
    }
    const bool clear = AnyClear(frames);
    const Canvas& canvas = frames.canvas;
    Expected<Image> first =
        Snapshot({canvas.width, canvas.height, std::move(frames.rgba[0])}, clear, limits);
    if (!first) {
        return first.failure();
    }
    DecodedPicture picture{std::move(*first), {}, std::move(notes)};
    picture.metadata.comments = std::move(comments);
    if (frames.rgba.size() > 1) {
        if (Status added = AddAnimation(frames, clear, extensions.loop_count, limits, picture);
            !added) {
            return added.failure();
        }
    }
    return picture;
}

namespace {

// This and the next two deleters let Quantise return at any step without leaking what
// libimagequant handed out.
struct AttrDestroy {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDestroy {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDestroy {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

Failure WriteFailure(const std::string& why) { return Failure{"cannot write GIF: " + why}; }

// Alpha at or above this is opaque in a GIF, below it clear.
constexpr std::uint8_t kOpaqueFrom = 128;

// A picture's pixels as one palette: the indices, row by row, and the colours, with the index
// of the clear colour when there is one.
struct Indexed {
    std::vector<GifByteType> indices;
    std::vector<GifColorType> colours;
    // An index into `colours`, or giflib's value for none when no palette entry is clear.
    int transparent = NO_TRANSPARENT_COLOR;
};

// Reduces alpha to clear or opaque first, then has libimagequant choose the palette and map the
// pixels to it. An allocation or library failure comes back as a write failure.
Expected<Indexed> Quantise(const Image& image) {
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    std::vector<std::uint8_t> rgba;
    Indexed indexed;
    try {
        rgba.resize(4 * width * height);
        indexed.indices.resize(width * height);
    } catch (const std::bad_alloc&) {
        return WriteFailure("not enough memory");
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* from = image.Row(static_cast<std::int32_t>(y));
        const std::uint8_t* alpha =
            image.has_alpha() ? image.AlphaRow(static_cast<std::int32_t>(y)) : nullptr;
        std::uint8_t* to = rgba.data() + 4 * width * y;
        for (std::size_t x = 0; x < width; ++x, from += 3, to += 4) {
            // Alpha 127 is clear and 128 opaque. A picture without alpha is opaque throughout.
            const bool clear = alpha != nullptr && alpha[x] < kOpaqueFrom;
            // Every clear pixel the same colour, so that they share one palette entry.
            to[0] = clear ? 0 : from[0];
            to[1] = clear ? 0 : from[1];
            to[2] = clear ? 0 : from[2];
            to[3] = clear ? 0 : 255;
        }
    }
    std::unique_ptr<liq_attr, AttrDestroy> attr(liq_attr_create());
    if (attr == nullptr) {
        return WriteFailure("not enough memory");
    }
    // A pixel's index is one byte, so 256 colours are the most a frame can use.
    liq_set_max_colors(attr.get(), 256);
    // libimagequant reads from `rgba` without taking a copy, so the buffer has to stay unchanged
    // until the remapping is done. It is declared ahead of the handles and so outlives them.
    std::unique_ptr<liq_image, LiqImageDestroy> input(
        liq_image_create_rgba(attr.get(), rgba.data(), image.width(), image.height(), 0));
    if (input == nullptr) {
        return WriteFailure("libimagequant refused the picture");
    }
    liq_result* result_raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &result_raw) != LIQ_OK) {
        return WriteFailure("libimagequant found no palette");
    }
    // Takes ownership right after the call succeeds, so the later returns free the result.
    std::unique_ptr<liq_result, ResultDestroy> result(result_raw);
    // Set before the remapping, which is the step that applies the dithering.
    liq_set_dithering_level(result.get(), 1.0f);
    if (liq_write_remapped_image(result.get(), input.get(), indexed.indices.data(),
                                 indexed.indices.size()) != LIQ_OK) {
        return WriteFailure("libimagequant could not map the picture to its palette");
    }
    // Asked for after the remapping, since libimagequant may still adjust the palette during it.
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        indexed.colours.push_back(GifColorType{colour.r, colour.g, colour.b});
        // The GIF colour has no room for alpha, so the clear entry is noted here before that
        // information is lost. The first one found is taken.
        if (colour.a < kOpaqueFrom && indexed.transparent == NO_TRANSPARENT_COLOR) {
            indexed.transparent = static_cast<int>(i);
        }
    }
    return indexed;
}

// An exception must not pass through giflib's C code, so running out of memory is reported as 0
// bytes written, which giflib turns into a write error.
int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

// Serves the early returns. The successful path closes the file itself, to see whether that
// worked.
struct EncoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct ColourMapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

namespace {

// Writes the frames, every one a whole canvas with a palette of its own (the first one's is
// the screen's). With alpha each frame replaces the one before (disposal to background), so
// that nothing shows through its clear pixels.
Status EncodeFrames(const std::vector<const Image*>& frames, const std::vector<int>& delays_ms,
                    int loop_count, const Metadata& metadata, std::FILE* out) {
    // Relies on at least one frame, which both callers give.
    const Image& first = *frames[0];
    // GIF stores each side in 16 bits, so a larger one is refused before anything is encoded.
    if (first.width() > 0xFFFF || first.height() > 0xFFFF) {
        return WriteFailure("the picture is " + std::to_string(first.width()) + " x " +
                            std::to_string(first.height()) +
                            " pixels; GIF holds at most 65535 a side");
    }
    // Declared before the handle, because closing it on an early return may still write into this
    // buffer.
    std::vector<std::uint8_t> bytes;
    int error = 0;
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&bytes, WriteGifBytes, &error));
    if (gif == nullptr) {
        return WriteFailure(GifError(error));
    }
    // Selects GIF89a, which the control, looping and comment extensions need. It has to come
    // before the screen descriptor, since the version is written at the very start.
    EGifSetGifVersion(gif.get(), true);
    // Reads the handle's error when called, so it belongs directly after the failing call and
    // cannot be used once the handle is released.
    const auto failed = [&gif] { return WriteFailure(GifError(gif->Error)); };
    const bool animated = frames.size() > 1;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Image& image = *frames[f];
        Expected<Indexed> indexed = Quantise(image);
        if (!indexed) {
            return indexed.failure();
        }
        // giflib's colour tables have a power of two entries, 2 at least.
        int entries = 2;
        // 200 colours give 256 entries and 3 give 4.
        while (entries < static_cast<int>(indexed->colours.size())) {
            entries *= 2;
        }
        // The padding is black, and no pixel refers to it.
        indexed->colours.resize(static_cast<std::size_t>(entries), GifColorType{0, 0, 0});
        std::unique_ptr<ColorMapObject, ColourMapFree> map(
            GifMakeMapObject(entries, indexed->colours.data()));
        if (map == nullptr) {
            return WriteFailure("not enough memory");
        }
        // The screen, the looping block and the comments are written once, ahead of the first
        // image.
        if (f == 0) {
            if (EGifPutScreenDesc(gif.get(), image.width(), image.height(), 8, 0, map.get()) !=
                GIF_OK) {
                return failed();
            }
            // Playing once is expressed by leaving the block out, and a still never has one.
            if (animated && loop_count != 1) {
                // The looping block: how many times to play after the first, 0 for ever.
                const int repeats = loop_count <= 0 ? 0 : std::min(loop_count - 1, 0xFFFF);
                // The count goes low byte first: a loop count of 301 means 300 repeats, stored as
                // 2C 01 after the leading 1.
                const GifByteType loop[] = {1, static_cast<GifByteType>(repeats & 0xFF),
                                            static_cast<GifByteType>((repeats >> 8) & 0xFF)};
                if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
                    EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") != GIF_OK ||
                    EGifPutExtensionBlock(gif.get(), 3, loop) != GIF_OK ||
                    EGifPutExtensionTrailer(gif.get()) != GIF_OK) {
                    return failed();
                }
            }
            for (const std::string& comment : metadata.comments) {
                // Empty comments are left out. The text is passed as a C string, so a null
                // character inside it would end it early.
                if (!comment.empty() && EGifPutComment(gif.get(), comment.c_str()) != GIF_OK) {
                    return failed();
                }
            }
        }
        // A still without clear pixels needs no control block. An animation writes one for each
        // frame, to carry its delay.
        if (indexed->transparent != NO_TRANSPARENT_COLOR || animated) {
            // Milliseconds become hundredths, rounded down: 125 gives 12. A frame without a delay
            // in the list gets 0, and the clamp fits the result to its 16-bit field.
            const int delay = f < delays_ms.size() ? std::clamp(delays_ms[f] / 10, 0, 0xFFFF) : 0;
            GraphicsControlBlock control{
                animated && image.has_alpha() ? DISPOSE_BACKGROUND : DISPOSAL_UNSPECIFIED, false,
                delay, indexed->transparent};
            GifByteType block[4];
            const std::size_t length = EGifGCBToExtension(&control, block);
            // The block governs the image that follows it, so it is written directly before that
            // image's descriptor.
            if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                                 block) != GIF_OK) {
                return failed();
            }
        }
        // Null writes no local table, so the first frame falls back on the screen's, which was
        // made from the same palette.
        if (EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false,
                             f == 0 ? nullptr : map.get()) != GIF_OK) {
            return failed();
        }
        const std::size_t width = static_cast<std::size_t>(image.width());
        // The rows go out from top to bottom, which matches the `false` for interlacing passed
        // above.
        for (std::int32_t y = 0; y < image.height(); ++y) {
            if (EGifPutLine(gif.get(),
                            indexed->indices.data() + width * static_cast<std::size_t>(y),
                            image.width()) != GIF_OK) {
                return failed();
            }
        }
    }
    // Ownership leaves the deleter, so that the file is closed once and the error can be seen.
    // Closing writes the terminator, and without it the file would be incomplete.
    GifFileType* closing = gif.release();
    if (EGifCloseFile(closing, &error) != GIF_OK) {
        return WriteFailure(GifError(error));
    }
    // Cleared so that a reason left by some earlier call is not reported for this write.
    errno = 0;
    // Up to here nothing has gone to `out`, so an encoding failure leaves the output untouched.
    // Flushing the stream is left to the caller.
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        // The system's reason, such as a full disk, where it gives one.
        return WriteFailure(errno != 0 ? std::strerror(errno) : "the output could not be written");
    }
    return {};
}

}  // namespace

// GIF has no options to take: its palette is chosen for the picture.
Status EncodeGif(const Image& image, const Metadata& metadata, const EncodeOptions&,
                 std::FILE* out) {
    // No delays and a loop count of 1 make a plain still, without a looping block.
    return EncodeFrames({&image}, {}, 1, metadata, out);
}

Status EncodeGifAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                          const EncodeOptions&, std::FILE* out) {
    // Holds pointers and copies no pixels, so the pictures have to stay in place until
    // EncodeFrames returns.
    std::vector<const Image*> frames{&first};
    for (const Image& frame : animation.later_frames) {
        frames.push_back(&frame);
    }
    return EncodeFrames(frames, animation.delays_ms, animation.loop_count, metadata, out);
}

}  // namespace filterhost
