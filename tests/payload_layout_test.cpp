// The container layout: texts, the section table, section tails, the
// relocation of the video stream, and refusing damaged layouts.

#include "demo/Scene.h"
#include "payload/Errors.h"
#include "payload/Layout.h"
#include "payload/Playhead.h"
#include "payload/Text.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using Lines = std::vector<std::string>;

// A CR, an LF or a CR LF pair each ends one line, so "\n\r" counts as two ends and leaves an empty
// second line. A break at the very end adds no further line, and the first NUL ends the text
// whatever follows it. The cases holding a NUL pass an explicit length, because a plain literal
// would stop at that NUL.
TEST(TailText, SplitsLinesLikeTheRecorderWroteThem) {
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"0\r\n160\r\n", {"0", "160"}},
        {"0\r\n160", {"0", "160"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r", {"a", ""}},
        {std::string("12\r\n34\0garbage\r\n99", 19), {"12", "34"}},
        {std::string("\0\r\n1", 4), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << '"' << c.text << '"';
}

// A field needs no terminator: the length passed in bounds the read, and bytes after the first NUL
// are ignored even when the NUL comes first.
TEST(TailText, FixedFieldsEndAtTheirFirstNulOrFillTheField) {
    const uint8_t garbageAfterNul[8] = {0, 'x', 'y', 'z', 1, 2, 3, 4};
    EXPECT_EQ(FixedText(garbageAfterNul, 8), "");
    const uint8_t full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FixedText(full, 4), "abcd");
    const uint8_t cut[6] = {'a', 'b', 0, 'd', 'e', 'f'};
    EXPECT_EQ(FixedText(cut, 6), "ab");

    EXPECT_EQ(GbkToUtf8(Utf8ToGbk("演示 Demo")), "演示 Demo");
    // GBK takes two bytes for each of these two characters, where UTF-8 takes three.
    EXPECT_EQ(Utf8ToGbk("宋体").size(), 4u);
    // The incomplete character becomes U+FFFD, whose UTF-8 form is EF BF BD, instead of vanishing
    // or throwing.
    EXPECT_EQ(GbkToUtf8("\xC8"), "\xEF\xBF\xBD");  // a lead byte cut short

    // Surrounding blanks are accepted, but a stray letter or an empty text gives no value at all,
    // which callers can tell apart from a parsed 0.
    EXPECT_EQ(ParseDecimal(" 160 "), 160);
    EXPECT_EQ(ParseDecimal("-3"), -3);
    EXPECT_FALSE(ParseDecimal("16x"));
    EXPECT_FALSE(ParseDecimal(""));
    // 2354 frames of 333 ms make 783882 ms, or 783 whole seconds: 13 minutes and 3 seconds. The
    // seconds are not padded to two digits.
    EXPECT_EQ(FormatPlayTime(2354, 333), "13:3");
    EXPECT_EQ(FormatPlayTime(0, 333), "0:0");
}

TEST(Layout, VideoStartIsRelocatedForCopiedSections) {
    // The stored offset counts from where the section was first written, so the result is section
    // start + offset - original start: 0x5000 + 0x1000 - 0x800 = 0x5800.
    EXPECT_EQ(ComputeVideoStart(0x5000, 0x1000, 0x800), 0x5800);
    EXPECT_EQ(ComputeVideoStart(0x800, 0x1000, 0x800), 0x1000);  // single recording
    // An offset of 0 is not relocated; the video then follows the four-byte offset word that opens
    // the section.
    EXPECT_EQ(ComputeVideoStart(0x5000, 0, 0x800), 0x5004);       // no sound block
}

// Writes a recording of `sections` sections, some with sound, and returns its bytes.
std::vector<uint8_t> SmallRecording(int sections, bool sound, int clicks = 1) {
    std::vector<SectionWriter> writers;
    for (int i = 0; i < sections; ++i) {
        // With sound the third argument cycles through 1, 2 and 3 from section to section; 0 goes
        // with leaving spec.wav unset.
        SectionSpec spec = PlainSpec(2, true, sound ? 1 + i % 3 : 0);
        spec.name = "第" + std::to_string(i + 1) + "节";
        spec.settings.Title = "标题" + std::to_string(i);
        spec.settings.HasClickList = clicks;
        spec.caption.Text = "说明";
        spec.caption.FontName = "宋体";
        spec.caption.Bold = 1;
        if (sound) spec.wav = std::vector<uint8_t>(5000 + 1000 * size_t(i), uint8_t(i));
        // Names, titles, sound lengths and frame counts (12, 13, 14) differ by section, so a
        // reader that mixes sections up is noticed.
        writers.push_back(demo::MakeSceneSection(spec, 48, 32, 12 + i, uint32_t(i + 1)));
    }
    // The 777 bytes of program in front are why the tests below expect the first section to start
    // at 777.
    return BuildRecordingFile(FakeProgram(777), writers);
}

TEST(Layout, ReadsSingleAndMultiSectionFiles) {
    TempDir dir;
    for (int count : {1, 2, 3}) {
        const auto bytes = SmallRecording(count, true);
        WriteFile(dir.file("r"), bytes);
        auto rec = OpenFile(dir.file("r"));
        EXPECT_EQ(rec->table().multi, count > 1);
        ASSERT_EQ(rec->table().sections.size(), size_t(count));
        EXPECT_EQ(rec->table().sections[0].start, 777);
        // A single recording runs to the end of the file. With several, the last section stops
        // before the table of 80 bytes per section and the 68-byte trailer: three sections leave
        // 240 + 68 = 308 bytes behind it.
        EXPECT_EQ(rec->table().sections.back().end, count == 1 ? int64_t(bytes.size())
                                                            : int64_t(bytes.size()) - 68 - 80 * count);
        for (int i = 0; i < count; ++i) {
            const Section s = rec->section(i);
            EXPECT_EQ(s.footer.PayloadStart, 777);  // every section was written stand-alone there
            EXPECT_TRUE(s.hasSound());
            // For the first section start and PayloadStart are both 777 and cancel out; only later
            // sections show whether the relocation is done.
            EXPECT_EQ(s.videoStart, s.entry.start + int64_t(s.videoOffset) - 777);
            EXPECT_EQ(s.header.FrameCount(), 12 + i);
            EXPECT_EQ(GbkToUtf8(s.settings.Title), "标题" + std::to_string(i));
            EXPECT_EQ(GbkToUtf8(s.caption.Text), "说明");
            EXPECT_EQ(s.caption.Bold, 1);
            if (count > 1) {
                EXPECT_EQ(GbkToUtf8(s.entry.name), "第" + std::to_string(i + 1) + "节");
            }
            // These few frames need just one key point, stored as two lines: frame 0 and its
            // offset 160.
            EXPECT_EQ(s.seekLines, (Lines{"0", "160"}));
            EXPECT_EQ(s.clickLines.size() % 8, 0u);
            // The frame records end exactly where the tail texts begin.
            int64_t frames = 0;
            DecodeSequentially(*rec, s, {}, [&](int64_t, const Bitmap&, const CursorState&) {
                ++frames;
                return true;
            });
            EXPECT_EQ(frames, 12 + i);
        }
    }
}

TEST(Layout, MagicOtherThanMultiMeansSingle) {
    TempDir dir;
    auto bytes = SmallRecording(1, false, 0);
    for (const char* magic : {"vekrottlx", "", "vekrotedx", "VEKROTEDJ"}) {
        // The same buffer is patched in every round, so the field is cleared first; otherwise the
        // empty magic would leave the previous one standing.
        std::memset(bytes.data() + bytes.size() - 12, 0, 12);
        std::memcpy(bytes.data() + bytes.size() - 12, magic, std::strlen(magic));
        WriteFile(dir.file("r"), bytes);
        auto rec = OpenFile(dir.file("r"));
        EXPECT_FALSE(rec->table().multi) << magic;
        EXPECT_EQ(rec->table().sections[0].start, 777);
        // Without a click list the records end where the key point text begins.
        const Section s = rec->section(0);
        EXPECT_TRUE(s.clickLines.empty());
        EXPECT_EQ(s.recordsEnd, int64_t(bytes.size()) - 228 - int64_t(JoinLines(s.seekLines).size()));
    }
}

TEST(Layout, TitleFillingItsFieldIsTakenWhole) {
    TempDir dir;
    SectionSpec spec = PlainSpec(1);
    spec.settings.Title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 bytes: stored cut to 24
    spec.settings.ImageCoding = 1;
    std::vector<SectionWriter> w;
    w.push_back(demo::MakeSceneSection(spec, 32, 32, 2));
    auto bytes = BuildRecordingFile({}, w);
    // Put a non-NUL byte right after the field: the reader must stop at 24 bytes.
    bytes[bytes.size() - 224 + 80] = 'Q';
    WriteFile(dir.file("r"), bytes);
    // The 'Q' lands on the image coding word, the one the "image coding 7" case below damages.
    // Reading settings(0) alone keeps this test about the title, as section(0) is where a bad
    // coding would matter.
    const PlaySettings settings = OpenFile(dir.file("r"))->settings(0);
    EXPECT_EQ(settings.Title, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

// Each case damages a good recording and names the words it expects in the error.
TEST(Layout, DamagedLayoutsAreRefusedWithAReason) {
    TempDir dir;
    const auto good = SmallRecording(2, true);
    const size_t n = good.size();
    // Two table entries of 80 bytes stand before the 68-byte trailer.
    const size_t tableAt = n - 68 - 160;
    auto put = [](std::vector<uint8_t>& b, size_t at, int32_t v) { StoreU32(b.data() + at, uint32_t(v)); };
    // The comma operator writes the file before it is opened. The undamaged recording supplies the
    // offsets that the cases aim at.
    auto probe = (WriteFile(dir.file("probe"), good), OpenFile(dir.file("probe")));
    const Section s0 = probe->section(0);
    const size_t end0 = size_t(s0.entry.end);

    // Offsets used below: the section count is at trailer + 12, the first entry's end at table +
    // 56, the key text length at section end - 228 and the image coding at section end - 224 + 80.
    // The section's first word is the video offset; width, height and frame count are at video
    // start + 4, + 8 and + 12.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* expect;
    } cases[] = {
        {"51 sections", [&](auto& b) { put(b, n - 68 + 12, 51); }, "51 sections"},
        {"0 sections", [&](auto& b) { put(b, n - 68 + 12, 0); }, "0 sections"},
        {"negative sections", [&](auto& b) { put(b, n - 68 + 12, -2); }, "-2 sections"},
        {"section past the file", [&](auto& b) { put(b, tableAt + 56, int32_t(n + 10)); }, "outside the file"},
        {"section end before start", [&](auto& b) { put(b, tableAt + 56, 100); }, "outside the file"},
        {"key text length negative", [&](auto& b) { put(b, end0 - 228, -5); }, "key point text length -5"},
        {"key text length too large", [&](auto& b) { put(b, end0 - 228, 0x7fffffff); }, "does not fit"},
        {"video offset outside", [&](auto& b) { put(b, size_t(s0.entry.start), 0x7ffffff0); }, "outside the section"},
        {"frame width 0", [&](auto& b) { put(b, size_t(s0.videoStart) + 4, 0); }, "frame size 0 x 32"},
        {"frame height huge", [&](auto& b) { put(b, size_t(s0.videoStart) + 8, 1 << 30); }, "is not usable"},
        {"frame count 0", [&](auto& b) { put(b, size_t(s0.videoStart) + 12, 0); }, "0 frames"},
        {"image coding 7", [&](auto& b) { put(b, end0 - 224 + 80, 7); }, "image coding 7"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so damages do not add up and the message belongs to
        // one cause.
        auto bytes = good;
        c.damage(bytes);
        WriteFile(dir.file("r"), bytes);
        try {
            auto rec = OpenFile(dir.file("r"));
            // Some damage may only show when the section is read, so both calls stand inside the
            // try.
            rec->section(0);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const PayloadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(Layout, KeyPointTextMustHoldNumbersWithinTheRecords) {
    TempDir dir;
    SectionSpec spec = PlainSpec(1);
    std::vector<SectionWriter> w;
    w.push_back(demo::MakeSceneSection(spec, 32, 32, 3));
    const auto good = BuildRecordingFile({}, w);
    // The key point text is the last thing before its length word at End - 228.
    const int32_t length = LoadI32(good.data() + good.size() - 228);
    // The patches below overwrite exactly 8 bytes and leave the length word alone, so the original
    // text must have that length.
    ASSERT_EQ(length, 8);  // "0\r\n160\r\n"
    // In turn: an offset that is no number, one before the first record at 160, and one past the
    // records of this tiny film.
    for (const char* text : {"0\r\nabc\r\n", "0\r\n99\r\n\r\n", "0\r\n9999\r\n"}) {
        auto bytes = good;
        std::memcpy(bytes.data() + bytes.size() - 228 - 8, text, 8);
        WriteFile(dir.file("r"), bytes);
        EXPECT_THROW(OpenFile(dir.file("r"))->section(0), PayloadError) << text;
    }
}

TEST(Layout, TruncatedFilesNeverCrash) {
    TempDir dir;
    const auto good = SmallRecording(2, true);
    int refused = 0;
    // Steps of 97 bytes start with an empty file and let the cuts fall in the middle of fields as
    // well as between them.
    for (size_t cut = 0; cut < good.size(); cut += 97) {
        WriteFile(dir.file("r"), std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        try {
            // A cut file that still opens has its sections decoded to the end. Being accepted is
            // no failure here; an exception other than the two caught below is.
            auto rec = OpenFile(dir.file("r"));
            for (size_t i = 0; i < rec->table().sections.size(); ++i)
                DecodeSequentially(*rec, rec->section(int(i)), {}, [](int64_t, const Bitmap&, const CursorState&) { return true; });
        } catch (const PayloadError&) {
            ++refused;
        } catch (const NoRecordingError&) {
            ++refused;  // cut before its end, a file loses the mark that says it holds a recording
        }
    }
    // Guards against a loop that passes without having met a single refusal.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace capsule::testing
