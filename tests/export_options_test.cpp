// capsule export at another speed, with idle stretches shortened, and the
// chapters of a file of several sections: the files it writes as ffprobe and
// ffmpeg see them, against lengths, times and names worked out by hand.

#include "demo/DemoRecording.h"
#include "export/Player.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr int kRate = 8000;

// A 16-bit mono WAV file of a 440 Hz sine whose amplitude (full scale 1) at
// t seconds is `level(t)`.
std::vector<uint8_t> SineWav(double seconds, const std::function<double(double)>& level) {
    const size_t frames = size_t(seconds * kRate);
    std::vector<uint8_t> wav(44 + frames * 2);
    uint8_t* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    StoreU32(h + 4, uint32_t(wav.size() - 8));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    StoreU32(h + 16, 16);
    StoreU16(h + 20, 1);
    StoreU16(h + 22, 1);
    StoreU32(h + 24, kRate);
    StoreU32(h + 28, kRate * 2);
    StoreU16(h + 32, 2);
    StoreU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    StoreU32(h + 40, uint32_t(frames * 2));
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double v = level(t) * std::sin(2 * std::numbers::pi * 440 * t);
        StoreU16(h + 44 + i * 2, uint16_t(int16_t(std::lround(v * 32767))));
    }
    return wav;
}

// Levels as amplitudes of the sine: RMS = amplitude / sqrt 2.
const double kQuiet = std::sqrt(2.0) * std::pow(10.0, -55 / 20.0);  // -55 dBFS, below the idle level
const double kLoud = std::sqrt(2.0) * std::pow(10.0, -20 / 20.0);   // -20 dBFS

// Two seconds, 20 frames of 100 ms, a moving block, the 440 Hz tone throughout.
std::string WriteToneFilm(const TempDir& dir) {
    SectionSpec spec = WindowSpec(100);
    spec.settings.SoundCoding = kSoundStored;
    spec.wav = SineWav(2, [](double) { return 0.5; });
    Film film;
    film.frames = 20;
    film.paint = MovingBlock;
    return WriteFilm(dir, spec, film, "tone");
}

// Ten seconds, 100 frames of 100 ms. The cursor never moves and nothing is
// clicked; the screen changes at frame 40 only (a blue pixel at 40, 5); the
// sound is quiet but for a loud second from 7 s to 8 s. Idle are frames
// 1..39, 41..69 and 80..99.
SectionSpec IdleSpec(const char* name = "") {
    SectionSpec spec = WindowSpec(100);
    spec.name = name;
    spec.settings.SoundCoding = kSoundStored;
    spec.wav = SineWav(10, [](double t) { return t >= 7 && t < 8 ? kLoud : kQuiet; });
    return spec;
}

Film IdleFilm() {
    Film film;
    film.frames = 100;
    film.cursor = [](int) { return std::pair{10, 10}; };
    film.paint = [](int i, Bitmap& b) {
        if (i == 40) b.at(40, 5) = kBlue;
    };
    return film;
}

// The idle film twice, as a file of two sections named A and B.
std::string WriteTwoIdleSections(const TempDir& dir) {
    std::vector<SectionWriter> sections;
    for (const char* name : {"A", "B"}) {
        const Film film = IdleFilm();
        SectionWriter w(IdleSpec(name), film.width, film.height);
        Bitmap picture(film.width, film.height, kGrey);
        for (int i = 0; i < film.frames; ++i) {
            film.paint(i, picture);
            w.addFrame(picture, 10, 10, i == 0 ? MarkIcon() : nullptr);
        }
        sections.push_back(std::move(w));
    }
    WriteFile(dir.file("two"), BuildRecordingFile(FakeProgram(), sections));
    return dir.file("two");
}

// ffprobe's length of the file's video and audio streams, in ms (-1: no such stream).
std::pair<int64_t, int64_t> StreamLengths(const TempDir& dir, const std::string& file) {
    const ProcessResult r = RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration",
                                                   "-of", "json", file},
                                       dir.file("ffprobe-stderr"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::pair<int64_t, int64_t> lengths{-1, -1};
    for (const auto& s : nlohmann::json::parse(r.out, nullptr, false).value("streams", nlohmann::json::array())) {
        const int64_t ms = std::llround(std::stod(s.value("duration", "-0.001")) * 1000);
        if (s.value("codec_type", "") == "video") lengths.first = ms;
        if (s.value("codec_type", "") == "audio") lengths.second = ms;
    }
    return lengths;
}

// The file's sound as ffmpeg decodes it, mono at kRate.
std::vector<int16_t> DecodedSound(const TempDir& dir, const std::string& file) {
    const ProcessResult r = RunProgram("ffmpeg", {"-v", "error", "-i", file, "-vn", "-f", "s16le", "-ac", "1", "-ar",
                                                  std::to_string(kRate), "-"},
                                       dir.file("ffmpeg-stderr"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> samples(r.out.size() / 2);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

// The pitch of a steady tone: upward zero crossings a second, counted over
// the middle of the samples (the ends may fade in and out).
double Pitch(const std::vector<int16_t>& s) {
    const size_t from = s.size() / 5, to = s.size() - s.size() / 5;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
    return crossings * double(kRate) / double(to - from);
}

// The first and the last 20 ms window louder than -30 dBFS, in ms from the start ({-1, -1}: none).
std::pair<int64_t, int64_t> LoudPart(const std::vector<int16_t>& s) {
    constexpr size_t kWindow = kRate / 50;
    std::pair<int64_t, int64_t> part{-1, -1};
    for (size_t w = 0; (w + 1) * kWindow <= s.size(); ++w) {
        double sum = 0;
        for (size_t i = w * kWindow; i < (w + 1) * kWindow; ++i) sum += double(s[i]) * s[i];
        if (10 * std::log10(sum / kWindow / (32768.0 * 32768.0) + 1e-12) < -30) continue;
        if (part.first < 0) part.first = int64_t(w) * 20;
        part.second = int64_t(w + 1) * 20;
    }
    return part;
}

class ExportTimeLine : public ::testing::Test {
protected:
    TempDir dir_;
};

// The tone film (2 s) at the player's speeds, the chained stages included:
// both streams last 2 s / S (within a picture of 40 ms), and the 440 Hz
// tone is still 440 Hz, where merely playing it faster would raise it.
TEST_F(ExportTimeLine, SpeedDividesTheLengthAndKeepsThePitch) {
    const std::string film = WriteToneFilm(dir_);
    for (const char* speed : {"0.25", "0.5", "2", "4"}) {
        const std::string out = dir_.file(std::string("tone-") + speed + ".mp4");
        const ProcessResult r = Tool(dir_, {"export", film, "-o", out, "--speed", speed});
        ASSERT_EQ(r.status, 0) << r.err;
        const double wantMs = 2000 / std::stod(speed);
        const auto [video, audio] = StreamLengths(dir_, out);
        EXPECT_NEAR(double(video), wantMs, 40) << speed;
        EXPECT_NEAR(double(audio), wantMs, 40) << speed;
        EXPECT_NEAR(Pitch(DecodedSound(dir_, out)), 440, 440 * 0.03) << speed;
    }
}

// Idle spans by hand: with a limit of 2 s each keeps 20 frames, so [21, 40)
// and [61, 70) are dropped and [80, 100) (exactly 2 s) stays: 10 s - 2.8 s.
// With 1 s each keeps 10: [11, 40), [51, 70) and [90, 100) go: 10 s - 5.8 s.
// The loud second (7 s to 8 s) then comes at 7 s less what went before it:
// 4.2 s with the 2 s limit, 2.2 s with 1 s; at twice the speed, half that.
TEST_F(ExportTimeLine, SkipIdleShortensPicturesAndSoundAlike) {
    const std::string film = WriteFilm(dir_, IdleSpec(), IdleFilm(), "idle");
    const struct {
        std::vector<std::string> options;
        int64_t lengthMs, loudFromMs, loudToMs;
    } cases[] = {
        {{"--skip-idle"}, 7200, 4200, 5200},
        {{"--skip-idle=1"}, 4200, 2200, 3200},
        {{"--skip-idle", "--speed", "2"}, 3600, 2100, 2600},
        {{}, 10000, 7000, 8000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", film, "-o", dir_.file("idle.mp4")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Tool(dir_, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string what = c.options.empty() ? "whole" : c.options[0] + (c.options.size() > 1 ? " x2" : "");
        const auto [video, audio] = StreamLengths(dir_, dir_.file("idle.mp4"));
        EXPECT_NEAR(double(video), double(c.lengthMs), 40) << what;
        EXPECT_NEAR(double(audio), double(video), 40) << what;
        const auto [from, to] = LoudPart(DecodedSound(dir_, dir_.file("idle.mp4")));
        EXPECT_NEAR(double(from), double(c.loudFromMs), 40) << what;
        EXPECT_NEAR(double(to), double(c.loudToMs), 40) << what;
    }
}

// One picture per frame: the frames kept are shown at the times the cut
// leaves them, and frame 40's change comes right after the last kept frame
// of the span before it (frame 20, at 2 s).
TEST_F(ExportTimeLine, PicturesOfTheFramesKeptComeAtTheirShortenedTimes) {
    EnsureQtApp();
    const std::string film = WriteFilm(dir_, IdleSpec(), IdleFilm(), "idle");
    auto rec = OpenFile(film);
    const ExportPlan plan = MakeExportPlan(*rec, std::nullopt, std::nullopt, {.speed = 2, .idleLimitMs = 2000});
    ASSERT_EQ(plan.pieces.size(), 1u);
    EXPECT_EQ(plan.pieces[0].dropped, (std::vector<FrameRange>{{21, 40, 2100, 4000}, {61, 70, 6100, 7000}}));
    EXPECT_EQ(plan.durationMs, 3600);
    EXPECT_EQ(plan.frames, 72);
    ExportTiming perFrame;
    perFrame.perFrame = true;
    std::vector<int64_t> times, lengths;
    int64_t changeAt = -1;
    ExportPlayer player(*rec, {.cursor = false, .clicks = false, .caption = false, .time = false}, {});
    player.run(plan, perFrame, [&](const ExportPicture& p) {
        times.push_back(p.ms);
        lengths.push_back(p.lengthMs);
        if (changeAt < 0 && p.image.at(40, 5) == As565(kBlue)) changeAt = p.ms;
    });
    std::vector<int64_t> want;
    for (int n = 0; n < 72; ++n) want.push_back(50 * n);  // 72 frames kept, 50 ms each at twice the speed
    EXPECT_EQ(times, want);
    EXPECT_EQ(lengths, std::vector<int64_t>(72, 50));
    EXPECT_EQ(changeAt, 1050);  // frames 0..20, then 40
}

// The chapters as ffprobe lists them: title, start and end in ms.
struct Chapter {
    std::string title;
    int64_t startMs, endMs;
    bool operator==(const Chapter&) const = default;
};

void PrintTo(const Chapter& c, std::ostream* os) { *os << c.title << " " << c.startMs << ".." << c.endMs; }

std::vector<Chapter> Chapters(const TempDir& dir, const std::string& file) {
    const ProcessResult r =
        RunProgram("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", file}, dir.file("ffprobe-stderr"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Chapter> chapters;
    for (const auto& c : nlohmann::json::parse(r.out, nullptr, false).value("chapters", nlohmann::json::array()))
        chapters.push_back({c.value("tags", nlohmann::json::object()).value("title", ""), std::llround(std::stod(c.value("start_time", "-1")) * 1000),
                            std::llround(std::stod(c.value("end_time", "-1")) * 1000)});
    return chapters;
}

// The demo's sections: 75, 60 and 60 frames of 200 ms (15 s, 12 s, 12 s),
// titled as the player's section menu shows them. The two idle sections
// last 7.2 s each with idle spans shortened to 2 s.
TEST_F(ExportTimeLine, EachSectionIsAChapter) {
    EnsureQtApp();  // the demo is drawn with Qt
    WriteFile(dir_.file("demo"), demo::MakeDemoRecording(FakeProgram(4096)));
    const std::string two = WriteTwoIdleSections(dir_);
    const std::vector<Chapter> demo = {
        {"1. 第一节 写字", 0, 15000}, {"2. 第二节 窗口", 15000, 27000}, {"3. 第三节 安静", 27000, 39000}};
    const std::vector<Chapter> demoTwice = {
        {"1. 第一节 写字", 0, 7500}, {"2. 第二节 窗口", 7500, 13500}, {"3. 第三节 安静", 13500, 19500}};
    const struct {
        std::string file, out;
        std::vector<std::string> options;
        std::vector<Chapter> chapters;
    } cases[] = {
        {dir_.file("demo"), "demo.mp4", {"--fps", "5"}, demo},
        {dir_.file("demo"), "demo.mkv", {"--fps", "5"}, demo},
        {dir_.file("demo"), "demo.webm", {"--fps", "5"}, demo},
        {dir_.file("demo"), "twice.mp4", {"--vfr", "--speed", "2"}, demoTwice},
        {two, "idle.mkv", {"--skip-idle", "--fps", "5"}, {{"1. A", 0, 7200}, {"2. B", 7200, 14400}}},
        {dir_.file("demo"), "one.mp4", {"--section", "1", "--fps", "5"}, {}},
        {dir_.file("demo"), "one.mkv", {"--section", "2", "--fps", "5"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", c.file, "-o", dir_.file(c.out)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Tool(dir_, args);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        EXPECT_EQ(Chapters(dir_, dir_.file(c.out)), c.chapters) << c.out;
    }
}

TEST_F(ExportTimeLine, BadSpeedsAndLimitsAreRefusedByName) {
    const std::string film = WriteToneFilm(dir_);
    const std::string speeds = "0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4";
    const struct {
        std::vector<std::string> options;
        std::string says;
    } cases[] = {
        {{"--speed", "5"}, "--speed 5 is not offered; the speeds are " + speeds},
        {{"--speed", "0.3"}, "--speed 0.3 is not offered; the speeds are " + speeds},
        {{"--speed", "fast"}, "--speed fast is not offered"},
        {{"--speed", "2", "--speed", "3"}, "--speed is given twice"},
        {{"--skip-idle=soon"}, "--skip-idle=SECONDS needs a number of seconds"},
        {{"--skip-idle=-1"}, "--skip-idle=SECONDS needs a number of seconds"},
        {{"--skip-idle=1.2345"}, "--skip-idle=SECONDS needs a number of seconds"},
        {{"--skip-idle="}, "--skip-idle= needs a number of seconds"},
        {{"--skip-idle", "--skip-idle=3"}, "--skip-idle is given twice"},
        {{"--threads", "0"}, "--threads needs a number from 1 to 64, not \"0\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", film, "-o", dir_.file("bad.mp4")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Tool(dir_, args);
        EXPECT_EQ(r.status, 64) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.file("bad.mp4"))) << c.says;
    }
}

}  // namespace
}  // namespace capsule::testing
