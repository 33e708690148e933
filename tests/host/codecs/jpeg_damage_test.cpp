// JPEG files that libjpeg reads only with a warning: read as the common tools read them, each
// with a note, and refused when damage must not pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

Bytes Cut(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The offset of the first byte of coded data after the first SOS segment.
std::size_t ScanData(const Bytes& jpeg) {
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
        }
    }
    return jpeg.size();
}

struct DamageCase {
    const char* name;
    bool progressive;
    // Makes the damaged file from a whole one.
    Bytes (*damage)(const Bytes& whole);
    const char* note;       // a part of the note the default read gives
    bool pixels_are_whole;  // whether the default read equals the whole file's pixels
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const DamageCase kCases[] = {
    {"baseline_without_end_marker", false, [](const Bytes& w) { return Cut(w, w.size() - 2); },
     "ends without its JPEG end-of-image marker", true},
    {"progressive_without_end_marker", true, [](const Bytes& w) { return Cut(w, w.size() - 2); },
     "ends without its JPEG end-of-image marker", true},
    {"baseline_cut_in_the_scan", false,
     [](const Bytes& w) { return Cut(w, ScanData(w) + (w.size() - ScanData(w)) / 2); },
     "the JPEG data is damaged (", false},
    {"progressive_cut_in_a_scan", true, [](const Bytes& w) { return Cut(w, w.size() - 40); },
     "the JPEG data is damaged (", false},
    {"baseline_end_marker_inside_the_scan", false,
     [](const Bytes& w) {
         Bytes bytes = w;
         const std::size_t at = ScanData(w) + (w.size() - ScanData(w)) / 3;
         bytes[at] = 0xFF;
         bytes[at + 1] = 0xD9;
         return bytes;
     },
     "the JPEG data is damaged (", false},
};

class DamagedJpeg : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedJpeg, IsReadWithANote) {
    const DamageCase& c = GetParam();
    JpegKind kind;
    kind.progressive = c.progressive;
    const Bytes whole = WriteJpeg(PhotoPicture(64, 48), kind);
    const Bytes damaged = c.damage(whole);

    const Expected<DecodedPicture> read = DecodeImage(damaged.data(), damaged.size(), {});
    ASSERT_TRUE(read.ok()) << read.reason();
    ASSERT_EQ(read->notes.size(), 1u);
    EXPECT_NE(read->notes[0].find(c.note), std::string::npos)
        << "expected a note with \"" << c.note << "\", got \"" << read->notes[0] << "\"";
    const Expected<DecodedPicture> reference = DecodeImage(whole.data(), whole.size(), {});
    ASSERT_TRUE(reference.ok()) << reference.reason();
    EXPECT_TRUE(reference->notes.empty());
    EXPECT_EQ(SamePicture(FromImage(reference->image), FromImage(read->image)), c.pixels_are_whole);
}

TEST_P(DamagedJpeg, IsRefusedWhenDamageMustNotPass) {
    const DamageCase& c = GetParam();
    JpegKind kind;
    kind.progressive = c.progressive;
    const Bytes damaged = c.damage(WriteJpeg(PhotoPicture(64, 48), kind));
    ImageLimits limits;
    limits.refuse_damage = true;
    const Expected<DecodedPicture> read = DecodeImage(damaged.data(), damaged.size(), limits);
    ASSERT_FALSE(read.ok()) << "decoded with " << read->notes.size() << " notes";
    EXPECT_EQ(read.reason().rfind("cannot read JPEG: ", 0), 0u) << read.reason();
}

INSTANTIATE_TEST_SUITE_P(Jpeg, DamagedJpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// Through the program: the picture is written, the note is the one line on stderr, and
// --strict refuses the file and writes nothing.
TEST(DamagedJpegThroughFilterhost, WrittenWithANoteOrRefusedWithStrict) {
    TempDir dir;
    const Bytes whole = WriteJpeg(PhotoPicture(64, 48), {});
    const std::string input = dir / "noeoi.jpg";
    WriteFile(input, Cut(whole, whole.size() - 2));

    const RunResult lenient = RunFilterhost({input, dir / "out.png"});
    EXPECT_EQ(lenient.exit_code, 0) << lenient;
    EXPECT_EQ(std::count(lenient.err.begin(), lenient.err.end(), '\n'), 1) << lenient;
    EXPECT_NE(lenient.err.find("end-of-image marker"), std::string::npos) << lenient;
    EXPECT_TRUE(SamePicture(Rippled(Decode(whole)), DecodeFile(dir / "out.png")));

    const RunResult strict = RunFilterhost({"--strict", input, dir / "strict.png"});
    EXPECT_EQ(strict.exit_code, 1) << strict;
    EXPECT_NE(strict.err.find("cannot read JPEG: the file ends without its end-of-image marker"),
              std::string::npos)
        << strict;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"noeoi.jpg", "out.png"}));
}

}  // namespace
}  // namespace filterhost::test
