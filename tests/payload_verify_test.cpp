// Checking a whole recording: every problem found with its section, frame and
// file offset, and reading going on past each. The recordings are laid out
// record by record here, so every offset expected is known from the bytes.

#include "payload/Bmp.h"
#include "payload/Errors.h"
#include "payload/Ico.h"
#include "payload/SoundBlock.h"
#include "payload/Verify.h"
#include "payload/WordRle.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "support/audio_fixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Builds small recordings in memory, damages chosen bytes and compares the problems reported with
// offsets noted during building. Film appends frame records through Word and notes in its map
// where the parts begin; file() wraps the records into a section, and Verify writes the bytes to
// disk and has them checked. The map's offsets hold for a single section without sound that starts
// the file. The last test runs the command-line tool on such files and checks its text, JSON and
// exit status.
constexpr int kW = 40, kH = 30;

// The cast keeps the bit pattern of negative values, so an end mark of -3 goes out as 0xFFFFFFFD.
void Word(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    StoreU32(b, uint32_t(v));
    out.insert(out.end(), b, b + 4);
}

// A zlib-coded (coding 2) image of a w x h block of one colour.
std::vector<uint8_t> Image(int w, int h, uint32_t colour) {
    const auto rle = EncodeWordRle(EncodeBmp565(Bitmap(w, h, colour)));
    // compress2 takes n as the room available and hands it back as the bytes used, so the buffer
    // is sized for the worst case first and cut to 4 + n afterwards.
    uLongf n = compressBound(uLong(rle.size()));
    std::vector<uint8_t> out(4 + n);
    // This word holds the size of the run-length data before deflating, not the size of the
    // bitmap.
    StoreU32(out.data(), uint32_t(rle.size()));
    compress2(out.data() + 4, &n, rle.data(), uLong(rle.size()), 6);
    out.resize(4 + n);
    return out;
}

std::vector<uint8_t> Icon() {
    CursorIcon icon;
    icon.width = icon.height = 32;
    icon.color.assign(32 * 32, 0xFFFFFFFFu);
    icon.mask.assign(32 * 32, 0);
    return EncodeIco4(icon);
}

// Six frames with key points at 0 and 3. Where each part lies (file offsets;
// the section starts the file, its frame records at 4 + 160):
struct Film {
    std::vector<uint8_t> records;
    std::map<std::string, int64_t> at;  // "frame N", "image N", "end N", "icon N"
    std::vector<std::string> seekLines;

    // File offset where the next appended byte will land: 4 + 160 = 164 while records is empty. A
    // sound block would push the records further back, which is not counted here.
    int64_t here() const { return 4 + kStreamHeadSize + int64_t(records.size()); }
    // Starts a frame record. The third word is the length of the cursor image, and 0 means that
    // none follows. The noted offset is that of the length word, so the icon's own bytes begin 4
    // further on.
    void cursor(int n, bool icon) {
        Word(records, 5 * n);
        Word(records, 4 * n);
        if (!icon) return Word(records, 0);
        const auto ico = Icon();
        at["icon " + std::to_string(n)] = here();
        Word(records, int32_t(ico.size()));
        records.insert(records.end(), ico.begin(), ico.end());
    }
    void image(int n, const std::vector<uint8_t>& img) {
        at["image " + std::to_string(n)] = here();
        Word(records, int32_t(img.size()));
        records.insert(records.end(), img.begin(), img.end());
    }
    // Frame 3 closes with -3, frame 0 with a plain 0.
    void end(int n) {
        at["end " + std::to_string(n)] = here();
        Word(records, -n);
    }
    // The right and bottom edges are exclusive: 2, 2, 12, 9 gives an image of 10 x 7 pixels.
    void rect(int n, int l, int t, int r, int b, uint32_t colour) {
        Word(records, n);
        for (int v : {l, t, r, b}) Word(records, v);
        image(n, Image(r - l, b - t, colour));
    }

    // The order matters: here() depends on what has been appended, so an offset must be taken
    // before its part is written. Frame 0 carries a full picture with no rectangle ahead of it,
    // and frames 2 and 5 carry no picture, which leaves four images and two icons.
    Film() {
        at["frame 0"] = here();
        cursor(0, true);
        image(0, Image(kW, kH, 0xFF000000u));
        end(0);
        at["frame 1"] = here();
        cursor(1, false);
        rect(1, 2, 2, 12, 9, 0xFFFF0000u);
        end(1);
        at["frame 2"] = here();
        cursor(2, false);
        end(2);
        at["frame 3"] = here();
        cursor(3, true);
        rect(3, 0, 0, kW, kH, 0xFF00FF00u);
        end(3);
        at["frame 4"] = here();
        cursor(4, false);
        rect(4, 20, 10, 30, 20, 0xFF0000FFu);
        end(4);
        at["frame 5"] = here();
        cursor(5, false);
        end(5);
        // Pairs of lines, frame number and offset. These offsets count from byte 4 of the file, so
        // frame 0 at 164 is written as 160; hence the - 4 for frame 3.
        seekLines = {"0", std::to_string(kStreamHeadSize), "3",
                     std::to_string(at["frame 3"] - 4)};
    }

    std::vector<uint8_t> file(const SectionSpec& spec = PlainSpec(2)) const {
        return AssembleSection(spec, kW, kH, 6, records, seekLines, 0);
    }
};

// Overwrites the same file on each call, so a test can check intact bytes and then damaged ones in
// one directory.
VerifyReport Verify(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    WriteFile(dir.file("rec"), bytes);
    return VerifyRecording(dir.file("rec"));
}

TEST(Verify, IntactRecordingHasNoProblemsAndEverythingIsCounted) {
    TempDir dir;
    const Film film;
    const auto r = Verify(dir, film.file());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.sections, 1);
    EXPECT_EQ(r.frames, 6);
    EXPECT_EQ(r.images, 4);
    EXPECT_EQ(r.cursorImages, 2);
    EXPECT_EQ(r.soundBytes, 0);
}

TEST(Verify, FindsEachProblemWhereItLiesAndReadsOn) {
    struct Expected {
        int64_t frame;
        std::string offsetOf;  // a key of Film::at, or "" for no offset
        std::string text;
    };
    // Each damage keeps the file's length, so the offsets in Film::at still hold afterwards.
    // framesRead counts the frames read to their end: a wrong end mark in frame 2 leaves 0, 1, 3,
    // 4 and 5, while losing the place inside frame 1 also costs frame 2 and leaves four.
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const Film&)> damage;
        std::vector<Expected> problems;
        int64_t framesRead;
    } cases[] = {
        {"an image that does not inflate",
         [](auto& b, const Film& f) { b[size_t(f.at.at("image 1")) + 4 + 4 + 3] ^= 0xFF; },
         {{1, "image 1", "does not inflate"}}, 6},
        {"a cursor image that cannot be read",
         [](auto& b, const Film& f) { StoreU32(&b[size_t(f.at.at("icon 3")) + 4 + 2], 7); },
         {{3, "icon 3", "cursor image"}}, 6},
        {"a frame that ends wrongly: reading goes on at the next key point",
         [](auto& b, const Film& f) { StoreU32(&b[size_t(f.at.at("end 2"))], uint32_t(-7)); },
         {{2, "end 2", "frame 2 ends with -7"}}, 5},
        {"an image length past the records: frames up to the key point are lost",
         [](auto& b, const Film& f) { StoreU32(&b[size_t(f.at.at("image 1"))], 0x7FFFFFF0); },
         {{1, "image 1", "does not fit"}, {2, "", "frames 2 to 2 cannot be reached"}}, 4},
        {"a key point that points at another record",
         [](auto& b, const Film& f) {
             // The key point text "3\r\n<offset>" moved on to frame 4's record.
             const std::string old = std::to_string(f.at.at("frame 3") - 4);
             const std::string now = std::to_string(f.at.at("frame 4") - 4);
             // The new text must have as many digits as the old, or the copy would leave stale
             // digits or run over the bytes behind it.
             ASSERT_EQ(old.size(), now.size());
             const auto it = std::search(b.begin(), b.end(), old.begin(), old.end());
             std::copy(now.begin(), now.end(), it);
         },
         {{3, "frame 4", "key point 1 places frame 3 here"}}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Film film;
        auto bytes = film.file();
        c.damage(bytes, film);
        const auto r = Verify(dir, bytes);
        // Has to stop the test on a mismatch, because the loop indexes both lists by the same i.
        ASSERT_EQ(r.problems.size(), c.problems.size());
        for (size_t i = 0; i < c.problems.size(); ++i) {
            const auto& got = r.problems[i];
            const auto& want = c.problems[i];
            EXPECT_EQ(got.section, 0);
            EXPECT_EQ(got.frame, want.frame);
            // A problem with no place in the file, such as a range of unreachable frames, carries
            // offset -1.
            EXPECT_EQ(got.offset, want.offsetOf.empty() ? -1 : film.at.at(want.offsetOf)) << got.message;
            EXPECT_NE(got.message.find(want.text), std::string::npos) << got.message;
        }
        EXPECT_EQ(r.frames, c.framesRead);
    }
}

TEST(Verify, SoundIsReadInItsFormAndItsLengthChecked) {
    const auto wav = audio_test::MakeSpeechLikeWav(150000);
    for (int coding : {kSoundStored, kSoundZlibChunks, kSoundHuffman}) {
        SCOPED_TRACE(coding);
        TempDir dir;
        const Film film;
        SectionSpec spec = PlainSpec(2, true, coding);
        spec.wav = wav;
        auto bytes = film.file(spec);
        // The sound block starts at 4; VideoOffset relocates the records, so
        // only the sound is damaged below.
        const auto intact = Verify(dir, bytes);
        // The streamed message is evaluated only when the check fails, so problems[0] is not
        // touched for an intact recording.
        EXPECT_TRUE(intact.ok()) << intact.problems[0].message;
        EXPECT_EQ(intact.soundBytes, int64_t(wav.size()));
        EXPECT_EQ(intact.frames, 6);

        if (coding == kSoundStored) StoreU32(&bytes[4], uint32_t(wav.size() - 10));  // stored size cut short
        // Skips the file's first 4 bytes, the block's leading word and chunk 0's length word, then
        // goes 50 bytes into the deflated data.
        if (coding == kSoundZlibChunks) bytes[4 + 4 + 4 + 50] ^= 0xFF;                // chunk 0's data
        if (coding == kSoundHuffman) StoreU32(&bytes[4 + kHuffmanTableBytes], uint32_t(wav.size() - 3));
        const auto damaged = Verify(dir, bytes);
        ASSERT_EQ(damaged.problems.size(), 1u);
        const auto& p = damaged.problems[0];
        // Sound belongs to no frame, which is reported as -1.
        EXPECT_EQ(p.frame, -1);
        // A bad chunk is reported at its length word, 4 + 4 = 8. A wrong total is reported at the
        // start of the block, even for Huffman, where the altered word lies behind the table.
        EXPECT_EQ(p.offset, coding == kSoundZlibChunks ? 8 : 4);
        EXPECT_NE(p.message.find(coding == kSoundZlibChunks ? "a sound chunk does not inflate" : "announces"), std::string::npos)
            << p.message;
        EXPECT_EQ(damaged.frames, 6);  // the pictures are read all the same
    }
}

TEST(Verify, DamagedSectionDoesNotHideTheOthers) {
    TempDir dir;
    const Film film;
    const auto whole = film.file();
    const std::vector<uint8_t> first(whole.begin(), whole.end() - 10);  // its footer is cut
    const auto joined = JoinStoredSections(FakeProgram(300), {{"a", first}, {"b", film.file()}});
    const auto r = Verify(dir, joined);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].section, 0);
    // The section with the cut footer is still counted, though it adds no frames.
    EXPECT_EQ(r.sections, 2);
    EXPECT_EQ(r.frames, 6);  // section 1, all of it
}

// The command as a user runs it: a line per problem, a summary, the exit status.
TEST(Verify, CommandReportsInTextAndJsonWithItsExitStatus) {
    TempDir dir;
    const Film film;
    WriteFile(dir.file("good"), film.file());
    auto bytes = film.file();
    bytes[size_t(film.at.at("image 1")) + 4 + 4 + 3] ^= 0xFF;
    // No key point follows frame 3, so losing the place at the end of frame 4 also loses frame 5.
    // That makes three problems from two damaged spots.
    StoreU32(&bytes[size_t(film.at.at("end 4"))], uint32_t(-99));
    WriteFile(dir.file("bad"), bytes);

    auto good = RunProgram(CAPSULE_TOOL_PATH, {"verify", dir.file("good")}, dir.file("err"));
    EXPECT_EQ(good.status, 0);
    // Compared as a whole, so the singular "1 section" and the closing newline count too.
    EXPECT_EQ(good.out, dir.file("good") + ": ok (1 section, 6 frames, 4 images, 2 cursor images, 0 bytes of sound read)\n");

    auto bad = RunProgram(CAPSULE_TOOL_PATH, {"verify", dir.file("bad")}, dir.file("err"));
    EXPECT_EQ(bad.status, 65);
    const std::string where = dir.file("bad") + ": section 0, frame ";
    EXPECT_NE(bad.out.find(where + "1, offset " + HexOffset(film.at.at("image 1")) + ": the image data does not inflate"),
              std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(where + "4, offset " + HexOffset(film.at.at("end 4")) + ": frame 4 ends with -99 instead of -4"),
              std::string::npos) << bad.out;
    // No offset appears between the frame number and the colon, since an unreachable frame has no
    // known place.
    EXPECT_NE(bad.out.find(where + "5: frames 5 to 5 cannot be reached"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(dir.file("bad") + ": damaged, 3 problems ("), std::string::npos) << bad.out;

    auto json = RunProgram(CAPSULE_TOOL_PATH, {"verify", dir.file("bad"), "--json"}, dir.file("err"));
    EXPECT_EQ(json.status, 65);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["ok"], false);
    ASSERT_EQ(j["problems"].size(), 3u);
    EXPECT_EQ(j["problems"][1]["frame"], 4);
    // JSON gives the offset as a plain number, where the text output uses the HexOffset form.
    EXPECT_EQ(j["problems"][1]["offset"], film.at.at("end 4"));

    auto missing = RunProgram(CAPSULE_TOOL_PATH, {"verify", dir.file("none")}, dir.file("err"));
    // A file that cannot be found is told apart from a damaged one: 66 against 65.
    EXPECT_EQ(missing.status, 66);
}

}  // namespace
}  // namespace capsule::testing
