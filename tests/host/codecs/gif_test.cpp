// GIF through giflib: the first frame as a viewer shows it, with its transparency, from
// interlaced files and local colour tables, later frames left out with a note, comments kept,
// and damaged files a reason. The files are written here with giflib's encoder. GIF writing
// through libimagequant: few colours exactly, many closely, clear pixels kept clear.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// The cases fill this by position, so the field order matters: GifFrame{0, 0, 23, 17, false,
// false, 3} is a frame of 23 x 17 with neither interlacing nor its own table, whose index 3 is
// clear.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    bool local_map = false;  // its own colour table, else the global one
    // Negative means that WriteGif puts no control block before the frame. 0 is a real choice, as
    // the interlaced_transparent case uses it.
    int transparent = -1;    // the colour index that is clear, from a graphic control block
};

// The defaults make the plainest file: one frame that covers the whole screen, so that the
// expected picture has no alpha.
struct GifKind {
    int width = 23;
    int height = 17;
    bool global_map = true;
    std::vector<GifFrame> frames = {GifFrame{0, 0, 23, 17}};
    std::vector<std::string> comments;
};

// 16 colours; the local table has others, so that a frame drawn with the wrong one shows.
GifColorType MapColour(int index, bool local) {
    // Index 3 is (48, 210, 21) in the global table and, as i becomes 12, (195, 75, 84) in the
    // local one. Global reds are multiples of 16 and local reds are 3 above one, so the tables
    // share no colour. The largest value is 255, so nothing wraps in a byte.
    const int i = local ? 15 - index : index;
    return GifColorType{static_cast<GifByteType>(i * 16 + (local ? 3 : 0)),
                        static_cast<GifByteType>(255 - i * 15), static_cast<GifByteType>(i * 7)};
}

// x and y count from the frame's own corner, not the screen's. Pixel (3, 2) of frame 1 gets (3 + 4
// + 5) % 16 = 12, while frame 0 has 7 there, so a decoder that returns the wrong frame is noticed.
int Index(int x, int y, int frame) { return (x + 2 * y + 5 * frame) % 16; }

// The caller owns the map and frees it with GifFreeMapObject. giflib copies the colours, so the
// vector may go away, and it accepts only a power of two as the count. The 16 entries take 48
// bytes in the file, a size GifBadFiles counts on.
ColorMapObject* MakeMap(bool local) {
    std::vector<GifColorType> colours;
    for (int i = 0; i < 16; ++i) {
        colours.push_back(MapColour(i, local));
    }
    return GifMakeMapObject(16, colours.data());
}

// Writes the file, and the picture the host should make of its first frame.
Bytes WriteGif(const GifKind& kind, Picture* expected = nullptr) {
    TempDir dir;
    const std::string path = dir / "in.gif";
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    EXPECT_NE(gif, nullptr) << GifErrorString(error);
    if (gif == nullptr) {
        return {};
    }
    // The version has to be set before the screen descriptor, since that call writes the
    // signature. Comments and graphic control blocks belong to GIF89a.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = kind.global_map ? MakeMap(false) : nullptr;
    EXPECT_EQ(EGifPutScreenDesc(gif, kind.width, kind.height, 8, 0, global), GIF_OK);
    for (const std::string& comment : kind.comments) {
        EXPECT_EQ(EGifPutComment(gif, comment.c_str()), GIF_OK);
    }
    for (std::size_t f = 0; f < kind.frames.size(); ++f) {
        const GifFrame& frame = kind.frames[f];
        // A graphic control block applies to the image that follows it, so it has to be written
        // before the image descriptor.
        if (frame.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, frame.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        }
        ColorMapObject* local = frame.local_map ? MakeMap(true) : nullptr;
        EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                                   frame.interlaced, local),
                  GIF_OK);
        // giflib keeps its own copy of the map, so this one can go at once. Freeing null, for a
        // frame without a local table, does nothing.
        GifFreeMapObject(local);
        // The encoder takes rows in the order they are stored: an interlaced file's passes.
        std::vector<int> order;
        // For 17 rows the passes store 0, 8, 16, then 4, 12, then 2, 6, 10, 14, then the eight odd
        // rows: each row once. A frame that is not interlaced takes a single pass from row 0 in
        // steps of 1.
        const int starts[] = {0, 4, 2, 1};
        const int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (frame.interlaced ? 4 : 1); ++pass) {
            for (int y = frame.interlaced ? starts[pass] : 0; y < frame.height;
                 y += frame.interlaced ? steps[pass] : 1) {
                order.push_back(y);
            }
        }
        for (int y : order) {
            std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
            for (int x = 0; x < frame.width; ++x) {
                line[static_cast<std::size_t>(x)] =
                    static_cast<GifPixelType>(Index(x, y, static_cast<int>(f)));
            }
            EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
        }
    }
    // Closing writes the trailer and flushes the file, so it must come before the file is read
    // back below.
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);

    // Callers that need only the bytes pass null. That matters for the 60000 x 60000 screen in
    // GifBadFiles, whose expected picture would take 10.8 billion bytes of colour.
    if (expected != nullptr) {
        const GifFrame& first = kind.frames.front();
        // A frame that reaches past the screen widens the picture instead of being clipped: a 10 x
        // 6 frame at (4, 2) on an 8 x 5 screen gives 14 x 8.
        const int width = std::max(kind.width, first.left + first.width);
        const int height = std::max(kind.height, first.top + first.height);
        *expected = Picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
        const bool covers =
            first.left == 0 && first.top == 0 && first.width == width && first.height == height;
        // Alpha exists only if something can be clear: a part of the picture outside the frame, or
        // a transparent index. It starts at 0, so whatever the frame does not reach stays clear.
        if (!covers || first.transparent >= 0) {
            expected->alpha.assign(static_cast<std::size_t>(width) * height, 0);
        }
        for (int y = 0; y < first.height; ++y) {
            for (int x = 0; x < first.width; ++x) {
                const int index = Index(x, y, 0);
                const int px = first.left + x;
                const int py = first.top + y;
                if (expected->has_alpha()) {
                    expected->alpha[static_cast<std::size_t>(py) * width + px] =
                        index == first.transparent ? 0 : 255;
                }
                // Under a clear pixel the colour stays at the zero the picture was created with.
                if (index != first.transparent) {
                    const GifColorType c = MapColour(index, first.local_map);
                    std::uint8_t* p = expected->Rgb(px, py);
                    p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
                }
            }
        }
    }
    return ReadFile(path);
}

struct GifCase {
    const char* name;
    GifKind kind;
    const char* note = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in GifCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const GifCase& c, std::ostream* os) { *os << c.name; }

class GifKinds : public ::testing::TestWithParam<GifCase> {};

// WriteGif makes both the file and the picture expected of it from the same GifKind, so a new case
// needs only a new description.
TEST_P(GifKinds, DecodeTheFirstFrameAsShown) {
    const GifCase& c = GetParam();
    Picture expected;
    Expected<DecodedPicture> decoded = DecodeBytes(WriteGif(c.kind, &expected));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
    if (c.note != nullptr) {
        EXPECT_EQ(decoded->notes, std::vector<std::string>{c.note});
    } else {
        // The message indexes the notes only when the check fails, which means there is at least
        // one.
        EXPECT_TRUE(decoded->notes.empty()) << decoded->notes[0];
    }
    EXPECT_EQ(decoded->metadata.comments, c.kind.comments);
    // The later frames come along; animation_test.cpp looks at them.
    const std::size_t later = decoded->animation ? decoded->animation->later_frames.size() : 0;
    // A file of one frame may come without an animation, which counts as 0 later frames;
    // three_frames must give 2.
    EXPECT_EQ(later, c.kind.frames.size() - 1);
}

GifKind Frames(std::vector<GifFrame> frames, int width = 23, int height = 17) {
    GifKind kind;
    kind.width = width;
    kind.height = height;
    kind.frames = std::move(frames);
    return kind;
}

// Two comments, so that a lost one or a changed order shows.
GifKind WithComments() {
    GifKind kind;
    kind.comments = {"made by the test", "a second comment"};
    return kind;
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifKinds,
    ::testing::Values(GifCase{"whole_screen", GifKind{}},
                      GifCase{"transparent", Frames({GifFrame{0, 0, 23, 17, false, false, 3}})},
                      GifCase{"interlaced", Frames({GifFrame{0, 0, 23, 17, true}})},
                      GifCase{"interlaced_transparent",
                              Frames({GifFrame{0, 0, 23, 17, true, false, 0}})},
                      GifCase{"local_colour_table", Frames({GifFrame{0, 0, 23, 17, false, true}})},
                      GifCase{"frame_inside_screen", Frames({GifFrame{5, 3, 10, 6}})},
                      GifCase{"frame_past_screen", Frames({GifFrame{4, 2, 10, 6}}, 8, 5)},
                      GifCase{"three_frames",
                              Frames({GifFrame{0, 0, 23, 17}, GifFrame{2, 2, 5, 5, false, false, 1},
                                      GifFrame{0, 0, 23, 17, true, true}})},
                      GifCase{"comments", WithComments()}),
    [](const ::testing::TestParamInfo<GifCase>& info) { return std::string(info.param.name); });

// A file whose first frame is whole but whose end is missing is read, with a note.
TEST(GifDamage, EndMissingAfterTheFirstFrameIsANote) {
    GifKind kind = Frames({GifFrame{0, 0, 23, 17}, GifFrame{0, 0, 23, 17}});
    Picture expected;
    const Bytes whole = WriteGif(kind, &expected);
    // Both files begin alike, and this one is a single trailer byte longer than their common part.
    // Adding 12 therefore leaves 13 bytes of the second frame: its 10-byte descriptor, the code
    // size, a block length and one byte of pixel data.
    const Bytes first_only = WriteGif(Frames({GifFrame{0, 0, 23, 17}}));
    // Cut inside the second frame: the first file's bytes without its trailer, and a little.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(first_only.size()) + 12);
    Expected<DecodedPicture> decoded = DecodeBytes(cut);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
    ASSERT_EQ(decoded->notes.size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the cause in the brackets open.
    EXPECT_EQ(decoded->notes[0].rfind("GIF is damaged after frame 1 (", 0), 0u)
        << decoded->notes[0];
}

// Through the program: the first frame rippled, its transparency kept, the note on stderr.
TEST(GifEndToEnd, ReadByFilterhost) {
    // The first frame is interlaced and has a clear index, and a second one follows, so a single
    // run covers row order, transparency and the animation note.
    TempDir dir;
    Picture expected;
    WriteFile(
        dir / "in.gif",
        WriteGif(Frames({GifFrame{0, 0, 50, 40, true, false, 7}, GifFrame{0, 0, 50, 40}}, 50, 40),
                 &expected));
    const RunResult result = RunFilterhost({dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_NE(result.err.find("the animation has 2 frames; PNG holds one, so only the first was "
                              "written"),
              std::string::npos)
        << result;
    EXPECT_TRUE(SamePicture(Rippled(expected), DecodeFile(dir / "out.png")));

    const RunResult refused = RunFilterhost({dir / "in.png", dir / "out.gif"});
    EXPECT_NE(refused.exit_code, 0);
}

Bytes EncodeGifBytes(const Picture& picture, const Metadata& metadata = {}) {
    return EncodeWith(ToImage(picture), metadata, kGifFormat, EncodeOptions{});
}

TEST(GifWrite, FewColoursExactlyManyClosely) {
    // 256 fills the largest table GIF has. 17 is just past a power of two, so its table has to
    // grow to 32 entries.
    for (const int colours : {2, 17, 256}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        const Picture picture = PalettePicture(41, 29, colours);
        // The encoded bytes are gone once the lambda returns, so the checks below work on a
        // decoded picture that has to stand without them.
        Expected<DecodedPicture> decoded = [&] {
            const Bytes file = EncodeGifBytes(picture);
            return DecodeImage(file.data(), file.size(), ImageLimits{});
        }();
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_FALSE(decoded->image.has_alpha());
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
    }
    // A photo: dithered onto 256 colours.
    const Picture photo = PhotoPicture(64, 48);
    EXPECT_TRUE(ClosePicture(photo, Decode(EncodeGifBytes(photo)), 4.0));
}

TEST(GifWrite, ClearPixelsStayClearAndTheOthersOpaque) {
    // With 100 colours the 256-entry table has room left for a clear index, so the opaque pixels
    // can be expected back exactly.
    Picture picture = PalettePicture(40, 30, 100);
    picture.alpha = PatternPicture(40, 30, true).alpha;
    const Bytes file = EncodeGifBytes(picture);
    Expected<DecodedPicture> decoded = DecodeImage(file.data(), file.size(), ImageLimits{});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    const Picture actual = FromImage(decoded->image);
    ASSERT_TRUE(actual.has_alpha());
    Picture expected = picture;
    for (std::size_t i = 0; i < expected.alpha.size(); ++i) {
        // GIF has no partial transparency, so alpha is split at the middle: 127 becomes clear and
        // 128 becomes opaque.
        expected.alpha[i] = picture.alpha[i] >= 128 ? 255 : 0;
        if (expected.alpha[i] == 0) {
            // The colour under a clear pixel is not kept; only that it is clear.
            std::copy(actual.rgb.begin() + 3 * static_cast<long>(i),
                      actual.rgb.begin() + 3 * static_cast<long>(i) + 3,
                      expected.rgb.begin() + 3 * static_cast<long>(i));
        }
    }
    EXPECT_TRUE(SamePicture(expected, actual));
}

TEST(GifWrite, CommentsAreKept) {
    Metadata metadata;
    // A GIF data sub-block holds at most 255 bytes, so 600 characters must be split, as 255 + 255
    // + 90, and joined again on reading.
    metadata.comments = {"first", std::string(600, 'x')};
    const Bytes file = EncodeGifBytes(PalettePicture(8, 8, 4), metadata);
    Expected<DecodedPicture> decoded = DecodeImage(file.data(), file.size(), ImageLimits{});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_EQ(decoded->metadata.comments, metadata.comments);
}

TEST(GifWrite, ThroughFilterhostAndReadByImageMagick) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const Picture picture = PalettePicture(50, 40, 60);
    WriteFile(dir / "in.png", Encode(picture, kPngFormat));
    const RunResult result = RunFilterhost({dir / "in.png", dir / "out.gif"});
    ASSERT_EQ(result.exit_code, 0) << result;
    // An empty stderr means that the conversion gave no note, so nothing was reported as lost.
    EXPECT_EQ(result.err, "");
    // ImageMagick reads it as the rippled picture.
    ToolOutput("convert '" + (dir / "out.gif") + "' '" + (dir / "back.png") + "'");
    EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / "back.png")));
}

// GIF stores its sides in 16 bits, so 70000 cannot be expressed. A height of 1 keeps the picture
// at 210000 bytes.
TEST(GifWrite, TooWideIsAReason) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const Picture wide{70000, 1, Bytes(3 * 70000, 9), {}};
    const Status status = EncodeImage(ToImage(wide), Metadata{}, kGifFormat, EncodeOptions{}, file);
    // Closed before the assertions, because a failing ASSERT returns from the test at once.
    std::fclose(file);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.reason(),
              "cannot write GIF: the picture is 70000 x 1 pixels; GIF holds at most 65535 a side");
}

}  // namespace

// This sits outside the unnamed namespace so that other test sources can link to it. The offsets
// rest on the layout WriteGif gives: 6 bytes of signature and 7 of screen descriptor make 13, and
// 48 bytes of colours end at 61.
FormatBadFiles GifBadFiles() {
    const Bytes good = WriteGif(GifKind{});
    // The screen's colour table taken out, and its flag with it.
    Bytes no_map(good.begin(), good.begin() + 13);
    // Byte 10 holds the screen's flags, and its top bit announces the global table. Were it left
    // set, a reader would take the next 48 bytes, frame data included, for colours.
    no_map[10] &= 0x7F;
    no_map.insert(no_map.end(), good.begin() + 13 + 48, good.end());
    const std::string reason = "cannot read GIF: ";
    // Some entries give only the common start of the reason, others the whole text. The oversized
    // file is itself small: its frame is 10 x 10, and only the screen claims 3.6 billion pixels.
    return {
        .damaged =
            {
                {"signature only", Bytes(good.begin(), good.begin() + 8), reason},
                {"cut inside the screen's colour table", Bytes(good.begin(), good.begin() + 30),
                 reason},
                {"cut inside the first frame", Bytes(good.begin(), good.end() - 40), reason},
                {"no colour table", no_map, "cannot read GIF: frame 1 has no colour table"},
                {"no image",
                 [&] {
                     // The first 61 bytes are a complete header with its colours, so with the
                     // trailer added the file is well formed and lacks only an image.
                     Bytes b(good.begin(), good.begin() + 13 + 48);  // header, screen, colours
                     b.push_back(0x3B);                              // trailer
                     return b;
                 }(),
                 "cannot read GIF: the file holds no image"},
            },
        .too_large = {{"a screen of 60000 x 60000",
                       WriteGif(Frames({GifFrame{0, 0, 10, 10}}, 60000, 60000)),
                       {}}},
        .runs = {{"bad.gif", Bytes(good.begin(), good.end() - 40), "out.png", reason}},
    };
}

}  // namespace filterhost::test
