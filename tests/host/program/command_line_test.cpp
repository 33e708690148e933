// The command line in-process: every option row stores its value where the run reads it, in
// either spelling; bad values are refused with the words users and scripts have seen; the
// defaults --help states are the ones that apply.

#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace filterhost::test {
namespace {

// Hands lists of words to ParseCommandLine inside the test process and compares the Options, or
// the refusal, with tables of expected text. Parse builds the argument array, and an OptionsField
// pairs a label with a function that turns one setting into a string, so that numbers, enums,
// colours and paths fit the same kind of table. Two tests read settings through these fields, one
// walks OptionTable itself, and the last checks the wording and the kind of refusals. The tests
// share no mutable state, and the file names in them are just words: no file is created.
Expected<Options> Parse(std::vector<std::string> words) {
    // The program's name takes index 0, as in main. This must come before the pointers are
    // collected, because inserting can move the strings and leave earlier pointers dangling.
    words.insert(words.begin(), "filterhost");
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        // The pointers lead into words, which lives until Parse returns. Unlike main's argv, the
        // array has no null pointer after the last word, so the parser has to stop by the count.
        argv.push_back(word.c_str());
    }
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Builds the text for failure messages: {"--quality", "0", "in.png"} gives "--quality 0 in.png".
// Nothing is quoted, so an empty word shows up merely as an extra space.
std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
    }
    return line;
}

// Writes lower-case digits whatever case the option was given in, so A0b0C0 is expected back as
// #a0b0c0.
std::string Colour(const Rgb& colour) {
    // Exactly enough for '#', three pairs of hex digits and the closing null: 1 + 6 + 1 = 8.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

// Returns the words --png-compression takes, so the same text serves the option table and the
// stated default.
const char* EffortName(PngEffort effort) {
    switch (effort) {
        case PngEffort::kFast:
            return "fast";
        case PngEffort::kDefault:
            return "default";
        case PngEffort::kSmall:
            return "small";
    }
    // Reached for a value that is none of the enumerators. No row expects "?", so such a value
    // fails the comparison instead of passing for a real setting.
    return "?";
}

// What a run reads of each option, as text, so that a mismatch prints both values.
struct OptionsField {
    const char* name;
    // A plain function pointer, so the lambdas given for it must capture nothing and must return
    // std::string exactly.
    std::string (*read)(const Options& options);
};

const OptionsField kQuality{
    "quality", [](const Options& o) { return std::to_string(o.settings.encode.quality); }};
// std::to_string has no overload for bool, which is promoted to int, so a flag reads as "0" or "1"
// and not as "false" or "true".
const OptionsField kLossless{
    "lossless", [](const Options& o) { return std::to_string(o.settings.encode.lossless); }};
// The return type is spelled out because the body returns a const char*. A lambda deduced to
// return that would not convert to the pointer type of read.
const OptionsField kEffort{"png effort", [](const Options& o) -> std::string {
                               return EffortName(o.settings.encode.png_effort);
                           }};
// The kinds of metadata kept, as "icc exif ..." in --keep's words.
const OptionsField kKeep{
    "keep", [](const Options& o) {
        const KeptMetadata& k = o.settings.keep;
        std::string kept;
        // The order of this list fixes the order of the text, whatever order the user typed:
        // "--keep resolution,icc,comment" reads back as "icc comment resolution".
        for (const auto& [name, on] :
             {std::pair{"icc", k.icc}, std::pair{"exif", k.exif}, std::pair{"xmp", k.xmp},
              std::pair{"iptc", k.iptc}, std::pair{"comment", k.comment},
              std::pair{"resolution", k.resolution}}) {
            if (on) {
                kept += kept.empty() ? name : std::string(" ") + name;
            }
        }
        // With no kind kept the text is "none", which lets --strip and "--keep none" be checked
        // against the same word.
        return kept.empty() ? std::string("none") : kept;
    }};
const OptionsField kProgressive{
    "progressive", [](const Options& o) { return std::to_string(o.settings.encode.progressive); }};
const OptionsField kSubsampling{"subsampling", [](const Options& o) -> std::string {
                                    switch (o.settings.encode.subsampling) {
                                        case ChromaSubsampling::k444:
                                            return "444";
                                        case ChromaSubsampling::k422:
                                            return "422";
                                        case ChromaSubsampling::k420:
                                            return "420";
                                    }
                                    return "?";
                                }};
// As with the other enums, a new compression needs its case here, or rows that use it read "?" and
// fail.
const OptionsField kCompression{"compression", [](const Options& o) -> std::string {
                                    switch (o.settings.encode.tiff_compression) {
                                        case TiffCompression::kNone:
                                            return "none";
                                        case TiffCompression::kLzw:
                                            return "lzw";
                                        case TiffCompression::kDeflate:
                                            return "deflate";
                                        case TiffCompression::kJpeg:
                                            return "jpeg";
                                    }
                                    return "?";
                                }};
const OptionsField kRecursive{"recursive",
                              [](const Options& o) { return std::to_string(o.recursive); }};
const OptionsField kOverwrite{"overwrite",
                              [](const Options& o) { return std::to_string(o.overwrite); }};
const OptionsField kAutoOrient{
    "auto orient", [](const Options& o) { return std::to_string(o.settings.auto_orient); }};
const OptionsField kBackground{"background",
                               [](const Options& o) { return Colour(o.settings.background); }};
// The limit is printed in full, so the largest 64-bit value, 18446744073709551615, can be compared
// without loss.
const OptionsField kMaxPixels{
    "max pixels", [](const Options& o) { return std::to_string(o.settings.limits.max_pixels); }};
const OptionsField kModule{"module", [](const Options& o) { return o.module_path; }};
// format is empty until --format is given, so it is tested before its name is read. The name is
// the format's own and not the word typed: both "TIF" and "tif" stand for TIFF.
const OptionsField kFormat{
    "format", [](const Options& o) -> std::string { return o.format ? o.format->name : "none"; }};
// "0" is what a run without the option reads. It cannot be confused with a request, since the
// parser refuses 0 for -j and --jobs.
const OptionsField kJobs{"jobs", [](const Options& o) { return std::to_string(o.jobs); }};
// Reads in bytes, with the suffix already applied: 1G is 1024 * 1024 * 1024 = 1073741824. As with
// jobs, 0 means that no value was given.
const OptionsField kMaxMemory{"max memory",
                              [](const Options& o) { return std::to_string(o.max_memory); }};
const OptionsField kQuiet{"quiet", [](const Options& o) { return std::to_string(o.quiet); }};

// One command line and the one setting to look at afterwards. Other settings the line might change
// are not checked by that row.
struct StoreCase {
    std::vector<std::string> options;  // before "in.png out"
    OptionsField field;
    std::string expected;
};

TEST(OptionRows, StoreTheirValueWhereTheRunReadsIt) {
    // A row with no options pins the default, and the rows after it move the setting away from
    // that default, so an option that stores nothing is noticed. Long options appear with the
    // value as the next word and after '=', and -j also with its value attached, as in -j7.
    const StoreCase cases[] = {
        {{}, kQuality, "90"},
        {{"--quality", "55"}, kQuality, "55"},
        {{"--quality=1"}, kQuality, "1"},
        {{}, kLossless, "0"},
        {{"--lossless"}, kLossless, "1"},
        {{}, kEffort, "default"},
        {{"--png-compression", "small"}, kEffort, "small"},
        {{"--png-compression=fast"}, kEffort, "fast"},
        {{}, kKeep, "icc exif xmp iptc comment resolution"},
        {{"--strip"}, kKeep, "none"},
        {{"--keep", "none"}, kKeep, "none"},
        {{"--keep=icc"}, kKeep, "icc"},
        {{"--keep", "resolution,icc,comment"}, kKeep, "icc comment resolution"},
        {{"--keep", "exif,xmp,iptc"}, kKeep, "exif xmp iptc"},
        {{}, kProgressive, "0"},
        {{"--progressive"}, kProgressive, "1"},
        {{}, kSubsampling, "420"},
        {{"--subsampling", "444"}, kSubsampling, "444"},
        {{"--subsampling=422"}, kSubsampling, "422"},
        {{}, kCompression, "deflate"},
        {{"--compression", "none"}, kCompression, "none"},
        {{"--compression=lzw"}, kCompression, "lzw"},
        {{"--compression", "jpeg"}, kCompression, "jpeg"},
        {{}, kRecursive, "0"},
        {{"-r"}, kRecursive, "1"},
        {{"--recursive"}, kRecursive, "1"},
        {{}, kOverwrite, "0"},
        {{"--overwrite"}, kOverwrite, "1"},
        {{}, kAutoOrient, "1"},
        {{"--no-auto-orient"}, kAutoOrient, "0"},
        {{}, kBackground, "#ffffff"},
        {{"--background", "#102030"}, kBackground, "#102030"},
        {{"--background=A0b0C0"}, kBackground, "#a0b0c0"},
        {{}, kMaxPixels, "400000000"},
        {{"--max-pixels", "1234"}, kMaxPixels, "1234"},
        {{"--max-pixels=18446744073709551615"}, kMaxPixels, "18446744073709551615"},
        {{}, kModule, ""},
        {{"--module", "m.so"}, kModule, "m.so"},
        {{"--module=dir/m.so"}, kModule, "dir/m.so"},
        {{}, kFormat, "none"},
        {{"--format", "TIF"}, kFormat, "TIFF"},
        {{"--format=jpg"}, kFormat, "JPEG"},
        {{}, kJobs, "0"},
        {{"-j", "3"}, kJobs, "3"},
        {{"-j7"}, kJobs, "7"},
        {{"--jobs=4096"}, kJobs, "4096"},
        {{}, kMaxMemory, "0"},
        {{"--max-memory", "1G"}, kMaxMemory, "1073741824"},
        {{}, kQuiet, "0"},
        {{"--quiet"}, kQuiet, "1"},
        {{"-q"}, kQuiet, "1"},
        // The last of an option given twice wins.
        {{"--quality", "20", "--quality", "30"}, kQuality, "30"},
    };
    for (const StoreCase& c : cases) {
        // Copied because the file names are appended, while the table's rows are const.
        std::vector<std::string> words = c.options;
        // No extension, which --format would have to agree with.
        words.insert(words.end(), {"in.png", "out"});
        const Expected<Options> parsed = Parse(words);
        // Must stop the test on a refusal, since the next statement reads the value that a refused
        // line does not have.
        ASSERT_TRUE(parsed.ok()) << Joined(words) << ": " << parsed.reason();
        EXPECT_EQ(c.field.read(parsed.value()), c.expected)
            << Joined(words) << ": " << c.field.name;
    }
}

// The defaults --help shows are those a run without the option gets.
TEST(OptionRows, HelpStatesTheDefaultsThatApply) {
    // Two file names and no option, so the settings that come back are purely the defaults.
    const Expected<Options> plain = Parse({"in.png", "out.png"});
    ASSERT_TRUE(plain.ok()) << plain.reason();
    const struct {
        const char* option;
        OptionsField field;
    } stated[] = {{"--quality", kQuality},         {"--png-compression", kEffort},
                  {"--subsampling", kSubsampling}, {"--compression", kCompression},
                  {"--background", kBackground},   {"--max-pixels", kMaxPixels}};
    // Compares three sources in effect: the text in the option table, the parsed default, and,
    // through the same fields, the defaults pinned in the test above.
    for (const auto& [option, field] : stated) {
        // Stays null both when the option is missing from the table and when its row has no
        // default text. Either way the assertion after the loop reports it.
        const char* text = nullptr;
        for (const OptionInfo& row : OptionTable()) {
            // Turned into a std::string so that the characters are compared and not two pointers.
            if (std::string(row.name) == option) {
                text = row.default_text;
            }
        }
        ASSERT_NE(text, nullptr) << option << " states no default";
        // An exact match of text, so the table must spell a default as the field does: "400000000"
        // for --max-pixels, with no separators or unit.
        EXPECT_EQ(field.read(plain.value()), text) << option;
    }
}

// A short form stands for one option only, and no name is in the table twice.
TEST(OptionRows, EveryNameAndShortFormIsOneOption) {
    // Long and short names go into the same set, so a clash is found between two rows and also
    // between a name and a short form.
    std::set<std::string> names;
    for (const OptionInfo& row : OptionTable()) {
        // insert returns false in second when the name was there already.
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " is in the table twice";
        // A null short_name means that the option has no short form. It must be skipped, as a
        // std::string cannot be made from null.
        if (row.short_name != nullptr) {
            EXPECT_TRUE(names.insert(row.short_name).second)
                << row.short_name << " (" << row.name << ") is in the table twice";
            // A dash and one character, such as "-j".
            EXPECT_EQ(std::string(row.short_name).size(), 2u) << row.short_name;
        }
        EXPECT_NE(row.store, nullptr) << row.name << " stores nothing";
    }
    // The loop above finds duplicates but not absences. This makes sure that these four short
    // forms are in the table at all.
    for (const char* short_form : {"-o", "-j", "-q", "-h"}) {
        EXPECT_EQ(names.count(short_form), 1u) << short_form;
    }
}

// The words stand without the input, and mostly without the output, which the loop adds. The
// message is the entire reason and not a part of it.
struct RefusalCase {
    std::vector<std::string> words;
    const char* message;
};

// Scripts and users match these words; they are the ones filterhost has always printed.
TEST(OptionRows, RefuseBadValuesInTheirOwnWords) {
    // A message names the option in the spelling the user chose and repeats the value as typed:
    // "-j0" is answered with "-j must be ... not '0'", and "--jobs=5000" with "--jobs must be ...
    // not '5000'".
    const RefusalCase cases[] = {
        {{"--quality", "0"}, "--quality must be a whole number from 1 to 100, not '0'"},
        {{"--quality=101"}, "--quality must be a whole number from 1 to 100, not '101'"},
        {{"--quality", "high"}, "--quality must be a whole number from 1 to 100, not 'high'"},
        {{"-j", "0"}, "-j must be a whole number from 1 to 4096, not '0'"},
        {{"-j0"}, "-j must be a whole number from 1 to 4096, not '0'"},
        {{"--jobs=5000"}, "--jobs must be a whole number from 1 to 4096, not '5000'"},
        {{"--max-memory", "0"}, "--max-memory must be a positive size such as 512M or 4G, not '0'"},
        {{"--max-memory=1.5G"},
         "--max-memory must be a positive size such as 512M or 4G, not '1.5G'"},
        {{"--format", "xcf"},
         "--format must be png, jpeg, bmp, tiff, gif, webp, pnm, pgm, ppm, pam, heic, avif, jxl, "
         "jp2 "
         "or j2k, "
         "not 'xcf'"},
        {{"--format="},
         "--format must be png, jpeg, bmp, tiff, gif, webp, pnm, pgm, ppm, pam, heic, avif, jxl, "
         "jp2 "
         "or j2k, "
         "not ''"},
        {{"--background", "#12345"}, "--background must be a colour as #rrggbb, not '#12345'"},
        {{"--background=#gg0000"}, "--background must be a colour as #rrggbb, not '#gg0000'"},
        {{"--png-compression", "max"},
         "--png-compression must be fast, default or small, not 'max'"},
        {{"--max-pixels", "0"}, "--max-pixels must be a positive whole number, not '0'"},
        {{"--max-pixels", "-5"}, "--max-pixels must be a positive whole number, not '-5'"},
        {{"--module="}, "option --module needs a path"},
        {{"--output="}, "option --output needs a pattern"},
        {{"-o", "a/%s.png", "-o", "b/%s.png"}, "option -o given twice"},
        {{"--strip=yes"}, "option --strip takes no value"},
        {{"--keep", "gps"},
         "--keep must be none or a list of icc, exif, xmp, iptc, comment and resolution, not "
         "'gps'"},
        {{"--keep", "icc,"},
         "--keep must be none or a list of icc, exif, xmp, iptc, comment and resolution, not "
         "'icc,'"},
        {{"--keep", "none,icc"},
         "--keep must be none or a list of icc, exif, xmp, iptc, comment and resolution, not "
         "'none,icc'"},
        {{"--keep="},
         "--keep must be none or a list of icc, exif, xmp, iptc, comment and resolution, not "
         "''"},
        {{"--keep", "icc", "--strip"},
         "--keep and --strip cannot be combined: --strip writes no metadata at all"},
        {{"--strip", "--keep", "xmp"},
         "--keep and --strip cannot be combined: --strip writes no metadata at all"},
        {{"--subsampling", "411"}, "--subsampling must be 444, 422 or 420, not '411'"},
        {{"--compression", "zip"}, "--compression must be none, lzw, deflate or jpeg, not 'zip'"},
        {{"--format", "png"}, "--format PNG disagrees with OUTPUT out.jpg, which names JPEG"},
        {{"--format=tif", "-o", "out/%s.jpeg"},
         "--format TIFF disagrees with -o out/%s.jpeg, which names JPEG"},
        {{"-hx"}, "option -h takes no value"},
        {{"-qx"}, "option -q takes no value"},
        {{"--quiet=1"}, "option --quiet takes no value"},
        {{"--frob"}, "unknown option --frob"},
        {{"-x"}, "unknown option -x"},
    };
    for (const RefusalCase& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"in.png"});
        // A pattern given with -o takes the place of OUTPUT, so a second file name is added only
        // without one. The name out.jpg matters: it is what "--format png" disagrees with. The
        // search is for the exact word "-o", so the "--output=" row still gets out.jpg.
        if (std::find(words.begin(), words.end(), "-o") == words.end()) {
            words.push_back("out.jpg");
        }
        const Expected<Options> parsed = Parse(words);
        ASSERT_FALSE(parsed.ok()) << Joined(words);
        EXPECT_EQ(parsed.reason(), c.message) << Joined(words);
        // The kind matters beyond the words, because the exit status is derived from it: usage
        // errors give 2.
        EXPECT_EQ(parsed.kind(), ErrorKind::kUsage) << Joined(words);
    }
    // Cannot be a row of the table: the loop would append in.png, and --quality would take that as
    // its value. Here the option is the last word, with nothing after it.
    const Expected<Options> last = Parse({"in.png", "out.png", "--quality"});
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.reason(), "option --quality needs a value");
}

}  // namespace
}  // namespace filterhost::test
