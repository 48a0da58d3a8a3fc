// What the player and the sound commands do with recordings that claim too
// much, hold damage or a sound track nobody can play: the real binaries, as a
// hostile or careless user would run them, each under a time limit.

#include "demo/DemoRecording.h"
#include "payload/FileSource.h"
#include "payload/Playhead.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// FakeProgram() is 1000 bytes: the one section starts there, its VideoOffset
// word first, then (with sound) the stored track's size word, else the
// stream head.
constexpr int64_t kSectionStart = 1000;
constexpr int64_t kSoundSizeWord = kSectionStart + 4;

const char* const kHeadless = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy";

ProcessResult Run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                  const std::string& env = "") {
    std::vector<std::string> words{"-k", "3", "30", program};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("timeout", words, dir.file("stderr"), env);
}

// Black, then two white squares, then the same again: frame 0 is the only key frame.
std::vector<uint8_t> Squares(int32_t interval, std::vector<uint8_t> wav = {}) {
    SectionSpec spec = PlainSpec(2, false, wav.empty() ? 0 : kSoundStored);
    spec.wav = std::move(wav);
    spec.frameInterval = interval;
    SectionWriter w(spec, 170, 80);
    Bitmap picture(170, 80, kBlack);
    w.addFrame(picture, 0, 0);
    for (int y = 5; y < 65; ++y)
        for (int x = 0; x < 60; ++x) picture.at(5 + x, y) = picture.at(100 + x, y + 10) = kWhite;
    w.addFrame(picture, 0, 0);
    w.addFrame(picture, 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    return BuildRecordingFile(FakeProgram(), sections);
}

void PutWord(std::vector<uint8_t>& bytes, int64_t at, uint32_t v) { StoreU32(bytes.data() + at, v); }

bool IsEnglish(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A frame interval or a section length no recorder makes is damage for every
// command that reads the section, with the place of the word that says it.
TEST(RecordingLimits, AnIntervalOrALengthBeyondThemIsDamageEverywhere) {
    TempDir dir;
    const int64_t head = kSectionStart + 4;  // no sound: the stream head follows the VideoOffset word
    const struct {
        const char* name;
        int32_t interval;
        int32_t claimedFrames;  // 0: as written (3)
        const char* says;       // null: intact
        int64_t at;
    } cases[] = {
        {"a minute a frame", 60000, 0, nullptr, 0},
        {"a minute and a millisecond", 60001, 0, "the frame interval of 60001 ms is longer than 60 s", head + 20},
        {"2^31 - 1 ms", INT32_MAX, 0, "the frame interval of 2147483647 ms is longer than 60 s", head + 20},
        {"a day and a minute", 60000, 24 * 60 + 1, "1441 frames of 60000 ms would last longer than 24 hours",
         head + 12},
        {"2^31 - 1 frames of 1 ms", 1, INT32_MAX, "2147483647 frames of 1 ms would last longer than 24 hours",
         head + 12},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = Squares(c.interval);
        if (c.claimedFrames) PutWord(bytes, head + 12, uint32_t(c.claimedFrames));
        const std::string file = dir.file("rec");
        WriteFile(file, bytes);
        const ProcessResult verify = Tool(dir, {"verify", file});
        const ProcessResult info = Tool(dir, {"info", file});
        if (!c.says) {
            EXPECT_EQ(verify.status, 0) << c.name << ": " << verify.out;
            EXPECT_EQ(info.status, 0) << c.name << ": " << info.err;
            continue;
        }
        EXPECT_EQ(verify.status, 65) << c.name;
        EXPECT_TRUE(Has(verify.out, "offset " + HexOffset(c.at) + ": section 0: " + c.says)) << c.name << ": "
                                                                                              << verify.out;
        EXPECT_EQ(info.status, 65) << c.name;
        EXPECT_TRUE(Has(info.err, c.says)) << c.name << ": " << info.err;
        const ProcessResult exported = Tool(dir, {"export", file, "-o", dir.file("v.mkv")});
        EXPECT_EQ(exported.status, 65) << c.name << ": " << exported.err;
        EXPECT_TRUE(Has(exported.err, c.says)) << c.name << ": " << exported.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("v.mkv"))) << c.name;
        const ProcessResult played = Tool(dir, {"play", file}, kHeadless);
        EXPECT_EQ(played.status, 65) << c.name << ": " << played.err;
        EXPECT_TRUE(Has(played.err, c.says)) << c.name << ": " << played.err;
        EXPECT_TRUE(IsEnglish(played.err)) << c.name << ": " << played.err;
    }
    // pack writes no such recording either.
    const std::string frames = dir.file("frames");
    std::filesystem::create_directory(frames);
    WriteFile(dir.file("rec"), Squares(100));
    ASSERT_EQ(Tool(dir, {"frame", dir.file("rec"), "--frame", "0", "-o", frames + "/0.png"}).status, 0);
    const std::string manifest = R"({"frame_interval": 60001})";
    WriteFile(dir.file("m.json"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const ProcessResult pack = Tool(dir, {"pack", frames, "-o", dir.file("p"), "--manifest", dir.file("m.json")});
    EXPECT_EQ(pack.status, 64) << pack.err;
    EXPECT_TRUE(Has(pack.err, "frame_interval must be 1 to 60000 ms")) << pack.err;
}

// What the player meets while it plays reaches a terminal as one English line
// per message, naming the file and the place; the boxes' own texts (Chinese,
// "failed2", "error1") do not. Damage, even damage it plays on after, ends it
// with 65; a sound it cannot use does not.
TEST(PlayerTerminal, EachProblemIsOneEnglishLineWithItsPlace) {
    TempDir dir;
    const std::vector<uint8_t> plain = Squares(20);
    int64_t rect = 0;  // frame 1's first rectangle
    {
        WriteFile(dir.file("probe"), plain);
        auto rec = OpenFile(dir.file("probe"));
        Playhead reader(rec->file(), rec->section(0), {});
        Bitmap b(170, 80);
        CursorState c;
        reader.next(b, c);
        rect = reader.offset();
    }
    // Someone else's folder where the sound would go (or, when we cannot give
    // it away, one open to everyone).
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir((runtime + "/capsule").c_str(), 0700);
    const bool givenAway = ::geteuid() == 0 && ::chown((runtime + "/capsule").c_str(), 65534, 65534) == 0;
    if (!givenAway) ::chmod((runtime + "/capsule").c_str(), 0777);
    const std::string notOurs = runtime + "/capsule " + (givenAway ? "belongs to another user" : "is open to other users");
    const std::string soundAt = " XDG_RUNTIME_DIR=" + runtime;
    const std::vector<uint8_t> tone = demo::MakeToneWav(0.2, 8000);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string env;
        int status;
        std::vector<std::string> says;  // in the one line
    } cases[] = {
        // The rectangle's left, top, right, bottom, its image's length word, RawLength, then the zlib stream.
        {"an image that does not inflate",
         [&] {
             auto b = plain;
             b[size_t(rect) + 24 + 4] = b[size_t(rect) + 24 + 5] = 0xFF;
             return b;
         }(),
         "", 65, {"section 0, frame 1, offset " + HexOffset(rect + 20) + ": the image data does not inflate"}},
        {"no frame interval", Squares(0), "", 65, {"frame interval 0 ms: the recording cannot be timed"}},
        {"a sound folder of someone else", Squares(20, tone), soundAt, 0,
         {"the sound track cannot be extracted", notOurs, "plays silently"}},
        {"a sound track that runs past its block",
         [&] {
             auto b = Squares(20, tone);
             PutWord(b, kSoundSizeWord, 0x7FFFFFFF);
             return b;
         }(),
         "", 65, {"section 0, offset " + HexOffset(kSoundSizeWord) + ": the sound track is damaged", "plays silently"}},
        // It plays what there is, and says what verify says.
        {"a sound track shorter than its header",
         [&] {
             auto wav = tone;
             StoreU32(wav.data() + 4, LoadU32(wav.data() + 4) + 1);
             return Squares(20, wav);
         }(),
         "", 65,
         {"section 0, offset " + HexOffset(kSoundSizeWord) + ": the sound track is damaged: the track ends after " +
          std::to_string(tone.size()) + " of the " + std::to_string(tone.size() + 1) + " bytes"}},
    };
    for (const auto& c : cases) {
        const std::string file = dir.file("rec");
        WriteFile(file, c.bytes);
        const ProcessResult r = Tool(dir, {"play", file}, std::string(kHeadless) + c.env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_TRUE(Has(r.out, "stopped after frame 3 of 3") || c.status == 65) << c.name << ": " << r.out;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << c.name << ": " << r.err;
        EXPECT_EQ(lines[0].rfind("capsule: " + file + ": ", 0), 0u) << c.name << ": " << lines[0];
        for (const std::string& part : c.says) EXPECT_TRUE(Has(lines[0], part)) << c.name << ": " << lines[0];
        EXPECT_TRUE(IsEnglish(r.err)) << c.name << ": " << r.err;
    }
}

// Words the player does not act on are named, whether or not a range was
// read before them; a range plays frames a to b - 1 with b below the frame
// count (the recording has 3 frames).
TEST(PlayerTerminal, WordsNotUnderstoodAreNamed) {
    TempDir dir;
    WriteFile(dir.file("rec"), Squares(20));
    const struct {
        std::vector<std::string> words;
        const char* stoppedAfter;
        const char* line;  // null: nothing said
    } cases[] = {
        {{"playfromto(1,2)"}, "stopped after frame 2 of 3", nullptr},
        {{"playfromto(1,2)", "loud", "now"}, "stopped after frame 2 of 3",
         "\"loud now\" not understood (after playfromto(1,2)); frames 1 to 1 play"},
        {{"PlayFromTo(0,2)x"}, "stopped after frame 2 of 3",
         "\"x\" not understood (after PlayFromTo(0,2)); frames 0 to 1 play"},
        {{"playfromto(2,3)"}, "stopped after frame 3 of 3", nullptr},  // the last frame alone
        {{"playfromto(2,4)"}, "stopped after frame 3 of 3", "\"playfromto(2,4)\" not understood"},
        {{"nowav", "please"}, "stopped after frame 3 of 3", "\"nowav please\" not understood"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"play", dir.file("rec")};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ProcessResult r = Tool(dir, args, kHeadless);
        EXPECT_EQ(r.status, 0) << c.words[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.out, c.stoppedAfter)) << c.words[0] << ": " << r.out;
        const std::vector<std::string> lines = Lines(r.err);
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.words[0] << ": " << r.err;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.words[0] << ": " << r.err;
        EXPECT_TRUE(Has(lines[0], std::string("capsule: ") + c.line)) << lines[0];
    }
}

// A track stored whole but shorter than its own header says is damage to
// audio as it is to verify; the bytes are written as stored all the same.
TEST(AudioTrack, ATrackShorterThanItsHeaderIsDamage) {
    TempDir dir;
    std::vector<uint8_t> wav = demo::MakeToneWav(0.2, 8000);
    const uint32_t riff = LoadU32(wav.data() + 4);
    StoreU32(wav.data() + 4, riff + 1);  // one byte more than there is
    const std::vector<uint8_t> bytes = Squares(20, wav);
    WriteFile(dir.file("rec"), bytes);
    const std::string says = "the track ends after " + std::to_string(wav.size()) + " of the " +
                             std::to_string(wav.size() + 1) + " bytes its WAV header announces";
    const ProcessResult verify = Tool(dir, {"verify", dir.file("rec")});
    EXPECT_EQ(verify.status, 65);
    EXPECT_TRUE(Has(verify.out, says)) << verify.out;
    const ProcessResult audio = Tool(dir, {"audio", dir.file("rec"), "-o", dir.file("a.wav")});
    EXPECT_EQ(audio.status, 65) << audio.err;
    EXPECT_TRUE(Has(audio.err, "section 0, offset " + HexOffset(kSoundSizeWord) + ": damaged: " + says)) << audio.err;
    EXPECT_EQ(ReadFile(dir.file("a.wav")), wav);
    // Intact, the same track is written with 0.
    WriteFile(dir.file("good"), Squares(20, demo::MakeToneWav(0.2, 8000)));
    const ProcessResult good = Tool(dir, {"audio", dir.file("good"), "-o", dir.file("g.wav")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(ReadFile(dir.file("g.wav")), demo::MakeToneWav(0.2, 8000));
}

// A WAV of `channels` x `bits` with format tag `tag` and a block of `align`
// bytes, holding `frames` blocks of silence; `extra` follows the 16 bytes of
// the format chunk.
std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t align, uint32_t frames = 800,
                         std::vector<uint8_t> extra = {}) {
    const uint32_t fmtSize = uint32_t(16 + extra.size()), data = frames * align;
    std::vector<uint8_t> b(12 + 8 + fmtSize + 8 + data, 0);
    std::memcpy(b.data(), "RIFFxxxxWAVEfmt ", 16);
    StoreU32(&b[4], uint32_t(b.size() - 8));
    StoreU32(&b[16], fmtSize);
    StoreU16(&b[20], tag);
    StoreU16(&b[22], channels);
    StoreU32(&b[24], 8000);
    StoreU32(&b[28], 8000u * align);
    StoreU16(&b[32], align);
    StoreU16(&b[34], bits);
    std::copy(extra.begin(), extra.end(), b.begin() + 36);
    std::memcpy(&b[36 + extra.size()], "data", 4);
    StoreU32(&b[40 + extra.size()], data);
    return b;
}

// The extensible form: the coding is the first two bytes of its sub-format.
std::vector<uint8_t> Extensible(uint16_t coding, uint16_t channels, uint16_t bits, uint16_t align) {
    std::vector<uint8_t> extra(24, 0);
    StoreU16(&extra[0], 22);
    StoreU16(&extra[2], bits);
    StoreU16(&extra[8], coding);
    static const uint8_t kGuidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(&extra[10], kGuidTail, sizeof kGuidTail);
    return Wav(0xFFFE, channels, bits, align, 800, extra);
}

// pack stores a sound track only when the player can play it; what it takes,
// verify, export and play take as well.
TEST(PackSound, OnlyATrackThePlayerCanPlayIsStored) {
    TempDir dir;
    const std::string frames = dir.file("frames");
    std::filesystem::create_directory(frames);
    WriteFile(dir.file("rec"), Squares(40));
    ASSERT_EQ(Tool(dir, {"frame", dir.file("rec"), "--frame", "1", "-o", frames + "/0.png"}).status, 0);
    std::vector<uint8_t> cut = Wav(1, 1, 16, 2);
    StoreU32(&cut[4], uint32_t(cut.size() - 8 + 2));
    const struct {
        const char* name;
        std::vector<uint8_t> wav;
        const char* refused;  // null: taken
    } cases[] = {
        {"16-bit PCM", Wav(1, 2, 16, 4), nullptr},
        {"8-bit PCM", Wav(1, 1, 8, 1), nullptr},
        {"24-bit PCM", Wav(1, 2, 24, 6), nullptr},
        {"12-bit PCM in 2 bytes", Wav(1, 1, 12, 2), nullptr},
        {"32-bit float", Wav(3, 1, 32, 4), nullptr},
        {"64-bit float", Wav(3, 1, 64, 8), nullptr},
        {"µ-law", Wav(7, 1, 8, 1), nullptr},
        {"extensible 16-bit PCM", Extensible(1, 2, 16, 4), nullptr},
        {"float of 16 bits", Wav(3, 1, 16, 2), "tagged as float samples of 16 bits"},
        {"extensible float of 16 bits", Extensible(3, 1, 16, 2), "tagged as float samples of 16 bits"},
        {"7-bit PCM in blocks of 0 bytes", Wav(1, 1, 7, 0), "block size 0 does not fit 1 sample of PCM of 7 bits (1 byte)"},
        {"16-bit PCM in blocks of 1 byte", Wav(1, 1, 16, 1), "block size 1 does not fit 1 sample of PCM of 16 bits (2 bytes)"},
        {"64-bit PCM", Wav(1, 1, 64, 8), "PCM of 64 bits"},
        {"A-law of 16 bits", Wav(6, 1, 16, 2), "A-law samples of 16 bits"},
        {"MPEG layer 3", Wav(0x55, 1, 0, 1), "coding 0x0055 cannot be played"},
        {"9 channels", Wav(1, 9, 16, 18), "9 channels"},
        {"a header that announces more than there is", cut, "announces"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("t.wav"), c.wav);
        const std::string out = dir.file("p");
        std::filesystem::remove(out);
        const ProcessResult pack = Tool(dir, {"pack", frames, "-o", out, "--wav", dir.file("t.wav")});
        if (c.refused) {
            EXPECT_EQ(pack.status, 66) << c.name << ": " << pack.err;
            EXPECT_TRUE(Has(pack.err, "cannot use the sound track " + dir.file("t.wav") + ": ")) << c.name << ": "
                                                                                                 << pack.err;
            EXPECT_TRUE(Has(pack.err, c.refused)) << c.name << ": " << pack.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
            continue;
        }
        ASSERT_EQ(pack.status, 0) << c.name << ": " << pack.err;
        EXPECT_EQ(Tool(dir, {"verify", out}).status, 0) << c.name;
        const ProcessResult played = Tool(dir, {"play", out}, kHeadless);
        EXPECT_EQ(played.status, 0) << c.name << ": " << played.err;
        EXPECT_EQ(played.err, "") << c.name;
    }
    // A recording made elsewhere with such a track is damaged to verify.
    std::vector<uint8_t> bytes = Squares(40, Wav(3, 1, 16, 2));
    WriteFile(dir.file("f16"), bytes);
    const ProcessResult verify = Tool(dir, {"verify", dir.file("f16")});
    EXPECT_EQ(verify.status, 65);
    EXPECT_TRUE(Has(verify.out, "sound: the track cannot be played: the WAV is tagged as float samples of 16 bits"))
        << verify.out;
}

}  // namespace
}  // namespace capsule::testing
