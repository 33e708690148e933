#include "codecs/gif_codec.h"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

namespace {

struct MemoryReader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* to, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(length, 0)), reader->size - reader->position);
    std::memcpy(to, reader->bytes + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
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
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

Failure ReadFailure(const std::string& why) { return Failure{"cannot read GIF: " + why}; }

// What the file says outside the images: comments, and the graphic control block that governs
// the next image.
struct Extensions {
    std::vector<std::string>* comments;
    std::optional<GraphicsControlBlock> control;
};

int ReadExtension(GifFileType* gif, Extensions& extensions) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
        return GIF_ERROR;
    }
    std::string comment;
    bool first = true;
    while (block != nullptr) {
        if (code == COMMENT_EXT_FUNC_CODE) {
            comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
        } else if (code == GRAPHICS_EXT_FUNC_CODE && first) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                extensions.control = control;
            }
        }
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

// Draws the image just described onto `picture` at its place.
Status DrawFirstImage(GifFileType* gif, const std::optional<GraphicsControlBlock>& control,
                      Image& image) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        return ReadFailure("the first image has no colour table");
    }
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
    for (int y : order) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            return ReadFailure(GifError(gif->Error));
        }
        std::uint8_t* rgb = image.Row(desc.Top + y) + 3 * static_cast<std::size_t>(desc.Left);
        std::uint8_t* alpha =
            image.has_alpha() ? image.AlphaRow(desc.Top + y) + desc.Left : nullptr;
        for (int x = 0; x < desc.Width; ++x, rgb += 3) {
            const int index = line[static_cast<std::size_t>(x)];
            if (index == transparent) {
                rgb[0] = rgb[1] = rgb[2] = 0;
                alpha[x] = 0;
                continue;
            }
            if (index >= map->ColorCount) {
                return ReadFailure("a pixel's colour " + std::to_string(index) +
                                   " is past the colour table's " +
                                   std::to_string(map->ColorCount));
            }
            const GifColorType& colour = map->Colors[index];
            rgb[0] = colour.Red;
            rgb[1] = colour.Green;
            rgb[2] = colour.Blue;
            if (alpha != nullptr) {
                alpha[x] = 255;
            }
        }
    }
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
    Extensions extensions{&comments, std::nullopt};
    std::optional<Image> image;
    std::vector<std::string> notes;
    int later_frames = 0;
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
            if (status == GIF_OK && image) {
                status = SkipImage(gif.get());
                later_frames += status == GIF_OK ? 1 : 0;
            } else if (status == GIF_OK) {
                const GifImageDesc& desc = gif->Image;
                if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
                    return ReadFailure("the first image's place is damaged");
                }
                // The screen grows to hold a frame that reaches past it, as viewers do.
                const std::int64_t width =
                    std::max<std::int64_t>(gif->SWidth, std::int64_t{desc.Left} + desc.Width);
                const std::int64_t height =
                    std::max<std::int64_t>(gif->SHeight, std::int64_t{desc.Top} + desc.Height);
                if (Status checked = CheckImageSize(width, height, limits); !checked) {
                    return checked.failure();
                }
                const bool covers =
                    desc.Left == 0 && desc.Top == 0 && desc.Width == width && desc.Height == height;
                const bool transparent =
                    extensions.control &&
                    extensions.control->TransparentColor != NO_TRANSPARENT_COLOR;
                Expected<Image> created = Image::Create(static_cast<std::int32_t>(width),
                                                        static_cast<std::int32_t>(height),
                                                        !covers || transparent, limits);
                if (!created) {
                    return created.failure();
                }
                if (!covers) {
                    // Where the frame does not reach, the screen is clear.
                    for (std::int32_t y = 0; y < created->height(); ++y) {
                        std::memset(created->Row(y), 0, 3 * static_cast<std::size_t>(width));
                        std::memset(created->AlphaRow(y), 0, static_cast<std::size_t>(width));
                    }
                }
                if (Status drawn = DrawFirstImage(gif.get(), extensions.control, *created);
                    !drawn) {
                    return drawn.failure();
                }
                image.emplace(std::move(*created));
            }
            extensions.control.reset();
        } else if (status == GIF_OK) {
            status = GIF_ERROR;
            gif->Error = D_GIF_ERR_WRONG_RECORD;
        }
        if (status != GIF_OK) {
            if (!image) {
                return ReadFailure(GifError(gif->Error));
            }
            // The picture is whole; what follows it is not shown anyway.
            notes.push_back("GIF is damaged after its first frame (" + GifError(gif->Error) +
                            "); the rest was not read");
            break;
        }
    }
    if (!image) {
        return ReadFailure("the file holds no image");
    }
    if (later_frames > 0) {
        notes.push_back("GIF has " + std::to_string(later_frames + 1) +
                        " frames; only the first was read");
    }
    DecodedPicture picture{std::move(*image), {}, std::move(notes)};
    picture.metadata.comments = std::move(comments);
    return picture;
}

namespace {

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
    int transparent = NO_TRANSPARENT_COLOR;
};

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
    liq_set_max_colors(attr.get(), 256);
    std::unique_ptr<liq_image, LiqImageDestroy> input(
        liq_image_create_rgba(attr.get(), rgba.data(), image.width(), image.height(), 0));
    if (input == nullptr) {
        return WriteFailure("libimagequant refused the picture");
    }
    liq_result* result_raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &result_raw) != LIQ_OK) {
        return WriteFailure("libimagequant found no palette");
    }
    std::unique_ptr<liq_result, ResultDestroy> result(result_raw);
    liq_set_dithering_level(result.get(), 1.0f);
    if (liq_write_remapped_image(result.get(), input.get(), indexed.indices.data(),
                                 indexed.indices.size()) != LIQ_OK) {
        return WriteFailure("libimagequant could not map the picture to its palette");
    }
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        indexed.colours.push_back(GifColorType{colour.r, colour.g, colour.b});
        if (colour.a < kOpaqueFrom && indexed.transparent == NO_TRANSPARENT_COLOR) {
            indexed.transparent = static_cast<int>(i);
        }
    }
    return indexed;
}

int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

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

Status EncodeGif(const Image& image, const Metadata& metadata, std::FILE* out) {
    if (image.width() > 0xFFFF || image.height() > 0xFFFF) {
        return WriteFailure("the picture is " + std::to_string(image.width()) + " x " +
                            std::to_string(image.height()) +
                            " pixels; GIF holds at most 65535 a side");
    }
    Expected<Indexed> indexed = Quantise(image);
    if (!indexed) {
        return indexed.failure();
    }
    // giflib's colour tables have a power of two entries, 2 at least.
    int entries = 2;
    while (entries < static_cast<int>(indexed->colours.size())) {
        entries *= 2;
    }
    indexed->colours.resize(static_cast<std::size_t>(entries), GifColorType{0, 0, 0});
    std::unique_ptr<ColorMapObject, ColourMapFree> map(
        GifMakeMapObject(entries, indexed->colours.data()));
    if (map == nullptr) {
        return WriteFailure("not enough memory");
    }

    std::vector<std::uint8_t> bytes;
    int error = 0;
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&bytes, WriteGifBytes, &error));
    if (gif == nullptr) {
        return WriteFailure(GifError(error));
    }
    EGifSetGifVersion(gif.get(), true);
    const auto failed = [&gif] { return WriteFailure(GifError(gif->Error)); };
    if (EGifPutScreenDesc(gif.get(), image.width(), image.height(), 8, 0, map.get()) != GIF_OK) {
        return failed();
    }
    for (const std::string& comment : metadata.comments) {
        if (!comment.empty() && EGifPutComment(gif.get(), comment.c_str()) != GIF_OK) {
            return failed();
        }
    }
    if (indexed->transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, indexed->transparent};
        GifByteType block[4];
        const std::size_t length = EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) !=
            GIF_OK) {
            return failed();
        }
    }
    if (EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false, nullptr) !=
        GIF_OK) {
        return failed();
    }
    const std::size_t width = static_cast<std::size_t>(image.width());
    for (std::int32_t y = 0; y < image.height(); ++y) {
        if (EGifPutLine(gif.get(), indexed->indices.data() + width * static_cast<std::size_t>(y),
                        image.width()) != GIF_OK) {
            return failed();
        }
    }
    GifFileType* closing = gif.release();
    if (EGifCloseFile(closing, &error) != GIF_OK) {
        return WriteFailure(GifError(error));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        return WriteFailure("the output could not be written");
    }
    return {};
}

}  // namespace filterhost
