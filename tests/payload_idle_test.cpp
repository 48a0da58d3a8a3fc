// Idle spans: small recordings whose still, silent stretches are known by
// hand, how skipping shortens them, and damaged records and sound.

#include "payload/IdleSpans.h"
#include "payload/SoundBlock.h"
#include "support/Films.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <ostream>

namespace capsule {

void PrintTo(const FrameRange& r, std::ostream* os) {
    *os << "frames [" << r.firstFrame << ", " << r.endFrame << ") " << r.startMs << ".." << r.endMs << " ms";
}

namespace testing {
namespace CAPSULE_TEST_FILE {

// Every film here: 50 frames of 100 ms, 5 s. Its sound runs at 8000 Hz, so a
// frame is 800 samples and five 20 ms windows of 160: windows never straddle
// two frames, and sound that starts on a frame starts on a window.
constexpr int kFrames = 50, kInterval = 100, kRate = 8000;

// Levels as amplitudes of a 440 Hz sine (full scale 1): RMS = amplitude / sqrt 2.
const double kQuiet = std::sqrt(2.0) * std::pow(10.0, -55 / 20.0);  // -55 dBFS
const double kLoud = std::sqrt(2.0) * std::pow(10.0, -20 / 20.0);   // -20 dBFS

// The amplitude of channel c at time t (s).
using Level = std::function<double(double t, int c)>;

Level Everywhere(double amplitude) {
    return [=](double, int) { return amplitude; };
}
// Loud from `from` to `to` seconds, `rest` elsewhere.
Level LoudBetween(double from, double to, double rest) {
    return [=](double t, int) { return t >= from && t < to ? kLoud : rest; };
}

enum class Coding { S16, U8, F32, MuLaw, ImaAdpcm };

// A WAV file of `seconds` at kRate. MuLaw is silence (0xFF) where the level is
// 0 and a full-scale square wave elsewhere; ImaAdpcm is only its header and
// zero bytes.
std::vector<uint8_t> Wav(Coding coding, double seconds, const Level& level, int channels = 1) {
    const uint16_t tag = coding == Coding::F32 ? 3 : coding == Coding::MuLaw ? 7 : coding == Coding::ImaAdpcm ? 0x11 : 1;
    const int bytes = coding == Coding::F32 ? 4 : coding == Coding::S16 ? 2 : 1;
    const size_t frames = size_t(seconds * kRate);
    const size_t dataBytes = frames * size_t(channels * bytes);
    std::vector<uint8_t> wav(44 + dataBytes);
    uint8_t* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    StoreU32(h + 4, uint32_t(wav.size() - 8));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    StoreU32(h + 16, 16);
    StoreU16(h + 20, tag);
    StoreU16(h + 22, uint16_t(channels));
    StoreU32(h + 24, kRate);
    StoreU32(h + 28, uint32_t(kRate * channels * bytes));
    StoreU16(h + 32, uint16_t(channels * bytes));
    StoreU16(h + 34, uint16_t(coding == Coding::ImaAdpcm ? 4 : bytes * 8));
    std::memcpy(h + 36, "data", 4);
    StoreU32(h + 40, uint32_t(dataBytes));
    if (coding == Coding::ImaAdpcm) return wav;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        for (int c = 0; c < channels; ++c) {
            const double a = level(t, c);
            const double v = a * std::sin(2 * std::numbers::pi * 440 * t);
            uint8_t* s = h + 44 + (i * size_t(channels) + size_t(c)) * size_t(bytes);
            switch (coding) {
                case Coding::S16: StoreU16(s, uint16_t(int16_t(std::lround(v * 32767)))); break;
                case Coding::U8: *s = uint8_t(128 + std::lround(v * 127)); break;
                case Coding::F32: {
                    const float f = float(v);
                    std::memcpy(s, &f, 4);
                    break;
                }
                case Coding::MuLaw: *s = a == 0 ? 0xFF : i % 2 ? 0x80 : 0x00; break;
                case Coding::ImaAdpcm: break;
            }
        }
    }
    return wav;
}

struct Recipe {
    bool cursorData = true;
    std::function<void(int, Bitmap&)> paint = [](int, Bitmap&) {};
    std::function<std::pair<int, int>(int)> cursor = [](int) { return std::pair{10, 10}; };
    std::function<std::shared_ptr<const CursorIcon>(int)> icon = [](int) { return nullptr; };
    std::vector<int64_t> clicks = {};
    std::vector<uint8_t> wav = {};
    int soundCoding = kSoundStored;
    int frames = kFrames;
};

std::string Write(const TempDir& dir, const Recipe& r, const char* name = "r") {
    SectionSpec spec = PlainSpec(2, r.cursorData, r.soundCoding);
    spec.frameInterval = kInterval;
    spec.settings.HasClickList = 1;
    for (int64_t f : r.clicks) spec.clicks.push_back({f, 10, 10, 1});
    spec.wav = r.wav;
    Film film;
    film.frames = r.frames;
    film.paint = r.paint;
    film.cursor = r.cursor;
    film.icon = r.icon;
    return WriteFilm(dir, spec, film, name);
}

// A block painted on the frames listed, the screen still on all others.
std::function<void(int, Bitmap&)> ChangesAt(std::vector<int> frames) {
    return [frames](int i, Bitmap& b) {
        for (int f : frames)
            if (f == i) b.at(i % b.width, 5) = kBlue;
    };
}

using Spans = std::vector<std::pair<int64_t, int64_t>>;  // [first, end) frames

std::vector<FrameRange> Ranges(const Spans& spans, int64_t interval = kInterval) {
    std::vector<FrameRange> out;
    for (auto [a, b] : spans) out.push_back({a, b, a * interval, b * interval});
    return out;
}

IdleSpans Find(const std::string& path, const IdleOptions& options = {}) {
    auto rec = OpenFile(path);
    return FindIdleSpans(*rec, rec->section(0), options);
}

TEST(IdleSpans, AreTheStillSilentRunsOfFrames) {
    const struct {
        const char* name;
        Recipe recipe;
        Spans spans;
        bool problem = false;
    } cases[] = {
        // Frame 0 paints the first picture; after it nothing happens to the end.
        {"nothing changes", {}, {{1, 50}}},
        {"no cursor track", {.cursorData = false}, {{1, 50}}},
        {"the cursor moves on every frame", {.cursor = [](int i) { return std::pair{4 + i, 6 + i}; }}, {}},
        // Frame 30 moves it, and frame 29 shows the glide toward frame 30's place.
        {"the cursor moves at frame 30 only",
         {.cursor = [](int i) { return i < 30 ? std::pair{10, 10} : std::pair{20, 10}; }},
         {{1, 29}, {31, 50}}},
        {"a new cursor image at frame 25",
         {.icon = [](int i) { return i == 25 ? MarkIcon() : nullptr; }},
         {{1, 25}, {26, 50}}},
        {"the screen changes at frames 10 and 40", {.paint = ChangesAt({10, 40})}, {{1, 10}, {11, 40}, {41, 50}}},
        {"a click at frame 25", {.clicks = {25}}, {{1, 25}, {26, 50}}},
        {"quiet sound throughout", {.wav = Wav(Coding::S16, 5, Everywhere(kQuiet))}, {{1, 50}}},
        {"loud sound throughout", {.wav = Wav(Coding::S16, 5, Everywhere(kLoud))}, {}},
        // Samples 16000 to 24000: frames 20 to 29.
        {"loud sound from 2 s to 3 s, zlib chunks",
         {.wav = Wav(Coding::S16, 5, LoudBetween(2, 3, kQuiet)), .soundCoding = kSoundZlibChunks},
         {{1, 20}, {30, 50}}},
        // Past the end of the sound nothing is heard.
        {"loud sound for 1 s, Huffman-coded, then none",
         {.wav = Wav(Coding::S16, 1, Everywhere(kLoud)), .soundCoding = kSoundHuffman},
         {{10, 50}}},
        {"8-bit silence, loud from 2 s to 3 s", {.wav = Wav(Coding::U8, 5, LoudBetween(2, 3, 0))}, {{1, 20}, {30, 50}}},
        {"float stereo, the right channel loud from 2 s to 3 s",
         {.wav = Wav(Coding::F32, 5, [](double t, int c) { return c == 1 && t >= 2 && t < 3 ? kLoud : kQuiet; }, 2)},
         {{1, 20}, {30, 50}}},
        {"mu-law silence, loud from 2 s to 3 s", {.wav = Wav(Coding::MuLaw, 5, LoudBetween(2, 3, 0))}, {{1, 20}, {30, 50}}},
        // Sound that cannot be measured may be heard anywhere.
        {"IMA ADPCM sound", {.wav = Wav(Coding::ImaAdpcm, 5, Everywhere(0))}, {}, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IdleSpans idle = Find(Write(dir, c.recipe));
        EXPECT_EQ(idle.frameCount, kFrames);
        EXPECT_EQ(idle.frameInterval, kInterval);
        EXPECT_EQ(idle.spans, Ranges(c.spans));
        EXPECT_EQ(!idle.problems.empty(), c.problem) << (idle.problems.empty() ? "" : idle.problems[0]);
    }
}

TEST(IdleSpans, SoundIsNotListenedToWhenItIsNotPlayed) {
    TempDir dir;
    const std::string path = Write(dir, {.wav = Wav(Coding::S16, 5, Everywhere(kLoud))});
    EXPECT_EQ(Find(path, {.withSound = false}).spans, Ranges({{1, 50}}));
}

TEST(IdleSpans, MeasureTheSoundTheyAreGiven) {
    // Stored loud throughout, but the sound at hand is loud from 2 s to 3 s only.
    TempDir dir;
    const std::string path = Write(dir, {.wav = Wav(Coding::S16, 5, Everywhere(kLoud))});
    const std::vector<uint8_t> heard = Wav(Coding::S16, 5, LoudBetween(2, 3, kQuiet));
    EXPECT_EQ(Find(path, {.wav = heard}).spans, Ranges({{1, 20}, {30, 50}}));
}

TEST(SkipPlan, ShortensEachSpanToTheLimit) {
    const struct {
        const char* name;
        int64_t frames, interval, limit;
        Spans spans, dropped;
        int64_t lengthMs;
    } cases[] = {
        // 30 frames, 3 s: the first 20 stay.
        {"a 3 s span", 60, 100, 2000, {{10, 40}}, {{30, 40}}, 6000 - 1000},
        {"a span exactly at the limit", 60, 100, 2000, {{1, 21}}, {}, 6000},
        {"one frame over the limit", 60, 100, 2000, {{1, 22}}, {{21, 22}}, 6000 - 100},
        // 2000 / 333 rounds up to 7 frames (2331 ms) kept of each.
        {"333 ms frames, one span at the end", 200, 333, 2000, {{1, 50}, {100, 130}, {190, 200}},
         {{8, 50}, {107, 130}, {197, 200}}, (200 - 42 - 23 - 3) * 333},
        {"a limit of 0 drops every span whole", 60, 100, 0, {{5, 10}, {20, 22}}, {{5, 10}, {20, 22}}, 6000 - 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleSpans idle;
        idle.frameCount = c.frames;
        idle.frameInterval = c.interval;
        idle.spans = Ranges(c.spans, c.interval);
        const SkipPlan plan = PlanSkips(idle, c.limit);
        EXPECT_EQ(plan.dropped, Ranges(c.dropped, c.interval));
        EXPECT_EQ(plan.fullMs, c.frames * c.interval);
        EXPECT_EQ(plan.lengthMs, c.lengthMs);
    }
}

TEST(SkipPlan, TellsWhichFrameComesNextAndHowMuchTimeWentBefore) {
    IdleSpans idle;
    idle.frameCount = 60;
    idle.frameInterval = 100;
    idle.spans = Ranges({{10, 40}, {45, 60}});
    const SkipPlan plan = PlanSkips(idle);  // 2000 ms: drops [30, 40); [45, 60) is 1500 ms
    ASSERT_EQ(plan.dropped, Ranges({{30, 40}}));
    const struct {
        int64_t frame, shown, droppedBefore;
    } cases[] = {{0, 0, 0}, {29, 29, 0}, {30, 40, 0}, {35, 40, 500}, {39, 40, 900}, {40, 40, 1000}, {59, 59, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(plan.nextShown(c.frame), c.shown);
        EXPECT_EQ(plan.droppedBefore(c.frame), c.droppedBefore);
    }
}

TEST(SkipPlan, ShortensARecordingToTheLengthWorkedOutByHand) {
    // 100 frames, 10 s; the screen changes at frame 40 and in quiet sound a
    // loud second runs from 7 s to 8 s: idle are 1..39, 41..69 and 80..99.
    // With 2 s kept of each: [21, 40), [61, 70) and none of the last (exactly 2 s).
    TempDir dir;
    const std::string path = Write(
        dir, {.paint = ChangesAt({40}), .wav = Wav(Coding::S16, 10, LoudBetween(7, 8, kQuiet)), .frames = 100});
    const IdleSpans idle = Find(path);
    ASSERT_EQ(idle.spans, Ranges({{1, 40}, {41, 70}, {80, 100}}));
    const SkipPlan plan = PlanSkips(idle);
    EXPECT_EQ(plan.dropped, Ranges({{21, 40}, {61, 70}}));
    EXPECT_EQ(plan.lengthMs, 10000 - 1900 - 900);
}

// The file offset of record n of the recording at path.
int64_t RecordOffset(const std::string& path, int64_t n) {
    auto rec = OpenFile(path);
    auto playhead = rec->playhead(rec->section(0));
    Bitmap b;
    CursorState cursor;
    EXPECT_TRUE(playhead->RenderToFrame(n - 1, b, cursor));
    return playhead->offset();
}

int64_t SoundStart(const std::string& path) {
    auto rec = OpenFile(path);
    return rec->section(0).soundStart();
}

TEST(IdleSpans, DamageNeverWidensASpan) {
    const struct {
        const char* name;
        Recipe recipe;
        std::function<void(const std::string& path, std::vector<uint8_t>&)> damage;
        Spans spans;
    } cases[] = {
        // Record 30 is x, y, icon length 0, frame end: what follows it is not
        // read, and frame 29 may show a glide toward it.
        {"frame 30 ends with the wrong number", {},
         [](const std::string& path, std::vector<uint8_t>& b) { StoreU32(&b[size_t(RecordOffset(path, 30)) + 12], 7); },
         {{1, 29}}},
        {"frame 30's cursor image runs past the end", {},
         [](const std::string& path, std::vector<uint8_t>& b) {
             StoreU32(&b[size_t(RecordOffset(path, 30)) + 8], 0x7FFFFFFF);
         },
         {{1, 29}}},
        {"the stored sound's size runs past its block", {.wav = Wav(Coding::S16, 5, Everywhere(kQuiet))},
         [](const std::string& path, std::vector<uint8_t>& b) { StoreU32(&b[size_t(SoundStart(path))], 0x7FFFFFFF); },
         {}},
        // The writer cuts zlib sound into chunks of 64000 bytes: the first holds
        // the 44-byte header and 31978 samples, 3997 ms; frame 38 is the last
        // heard whole before the second chunk, which does not inflate.
        {"the second zlib sound chunk is broken",
         {.wav = Wav(Coding::S16, 5, Everywhere(kQuiet)), .soundCoding = kSoundZlibChunks},
         [](const std::string& path, std::vector<uint8_t>& b) {
             const size_t block = size_t(SoundStart(path));
             const size_t second = block + 8 + LoadU32(&b[block + 4]);  // its length word
             b[second + 4] = b[second + 5] = 0xFF;
         },
         {{1, 39}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(dir, c.recipe);
        std::vector<uint8_t> bytes = ReadFile(path);
        c.damage(path, bytes);
        WriteFile(path, bytes);
        const IdleSpans idle = Find(path);
        EXPECT_EQ(idle.spans, Ranges(c.spans));
        ASSERT_EQ(idle.problems.size(), 1u);
        EXPECT_NE(idle.problems[0].find("0x"), std::string::npos) << idle.problems[0];
    }
}

TEST(IdleSpans, SurviveAnyByteDamaged) {
    // Bytes of the records and of the sound block of a recording with a cursor
    // image, a click and Huffman sound, each in turn set to 0xFF: the search
    // ends with spans or problems, never reading outside the file (run under
    // the sanitizers). The steps are odd, so words are hit at each of their bytes.
    TempDir dir;
    const std::string path = Write(dir, {.paint = ChangesAt({20}),
                                         .icon = [](int i) { return i == 30 ? MarkIcon() : nullptr; },
                                         .clicks = {40},
                                         .wav = Wav(Coding::S16, 0.5, Everywhere(kQuiet)),
                                         .soundCoding = kSoundHuffman});
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<size_t> places;
    {
        auto rec = OpenFile(path);
        const Section s = rec->section(0);
        for (int64_t at = s.videoStart; at < s.recordsEnd; at += 19) places.push_back(size_t(at));
        for (int64_t at = s.soundStart(); at < s.videoStart; at += 199) places.push_back(size_t(at));
    }
    for (const size_t at : places) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] = 0xFF;
        WriteFile(path, damaged);
        auto rec = OpenFile(path);
        Section s;
        try {
            s = rec->section(0);
        } catch (const Error&) {
            continue;  // the section's tail or head: it is refused before any search
        }
        const IdleSpans idle = FindIdleSpans(*rec, s);
        for (const FrameRange& r : idle.spans) EXPECT_LT(r.firstFrame, r.endFrame) << "byte " << at;
    }
}

TEST(IdleSpans, StopsWhenAsked) {
    TempDir dir;
    const std::string path = Write(dir, {.wav = Wav(Coding::S16, 5, Everywhere(kQuiet))});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Find(path, {.stop = stop.get_token()}), IdleSearchStopped);
}

}  // namespace
}  // namespace testing
}  // namespace capsule
