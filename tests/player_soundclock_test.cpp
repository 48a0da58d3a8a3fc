// The sound as the clock: with a device that tells where it is, each frame is
// shown when the sound reaches it, whether the device plays a little slow or
// fast, stalls, runs dry or ends before the pictures.

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Films.h"
#include "support/Process.h"
#include "support/VirtualScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr int32_t kInterval = 100;  // ms per frame
constexpr int kFrames = 100;        // ten seconds of pictures

std::string Recording(const TempDir& dir, double soundSeconds) {
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = kInterval;
    spec.wav = demo::MakeToneWav(soundSeconds, 8000);
    std::vector<SectionWriter> writers;
    writers.push_back(demo::MakeSceneSection(spec, 48, 32, kFrames, 7));
    const std::string path = dir.file("r");
    WriteFile(path, BuildRecordingFile(FakeProgram(), writers));
    return path;
}

// A sound device on a fake clock: from the latest play command on, it plays
// `rate` ms of the file per ms of the clock, except while `stalled` says so.
struct Device {
    RecordedSound& sound;
    int64_t soundMs;
    double rate = 1.0;
    std::function<bool(int64_t)> stalled = [](int64_t) { return false; };
    double position = 0;
    size_t commandsSeen = 0;

    // The clock moved on by `ms`; the device reads new commands first.
    void advance(int64_t now, int64_t ms) {
        for (; commandsSeen < sound.commands.size(); ++commandsSeen) {
            const std::string& c = sound.commands[commandsSeen];
            if (c.rfind("play ", 0) == 0) position = double(std::stoll(c.substr(5)));
        }
        if (!stalled(now)) position += ms * rate;
        sound.heard = position < double(soundMs) ? std::optional<int64_t>(int64_t(position)) : std::nullopt;
    }
};

struct Played {
    std::vector<int32_t> shown;        // frames in the order shown
    std::vector<int64_t> shownAt;      // when (fake ms)
    // How far the sound heard is from the span of the frame shown, at each
    // frame: 0 while the sound is within the frame's own time.
    std::vector<double> gaps;
    std::vector<int64_t> heardAtShow;  // the heard position at each frame (-1: none)
};

// Plays until the engine asks to close (or `limitMs` of fake time). Time
// moves 10 ms at a time, or less to reach the frame timer's next tick,
// which comes when the timer was set to tick first and a period apart
// after that; `at` runs at every step, before the tick due then.
Played Play(EngineRig& rig, Device& device, int64_t limitMs, const std::function<void(int64_t)>& at = {}) {
    Played run;
    int64_t now = 0;
    rig.onStep = [&](int32_t frame) {
        run.shown.push_back(frame);
        run.shownAt.push_back(now);
        if (rig.sound.heard) {
            const double heard = double(*rig.sound.heard), start = double(frame) * kInterval;
            run.gaps.push_back(std::max({0.0, start - heard, heard - (start + kInterval)}));
        }
        run.heardAtShow.push_back(rig.sound.heard.value_or(-1));
    };
    uint32_t timer = 0;
    int64_t due = 0;
    // A timer set anew ticks first at its own time from now.
    const auto follow = [&] {
        const uint32_t id = EngineProbe(*rig.engine).FrameTimer();
        if (id == timer) return;
        timer = id;
        due = now + rig.timers.first(id);
    };
    follow();
    while (rig.closeRequests == 0 && now < limitMs) {
        const int64_t step = std::min<int64_t>(10 - now % 10, due - now);
        now += step;
        device.advance(now, step);
        if (at) at(now);
        follow();
        if (now < due) continue;
        const uint32_t ticked = timer;
        rig.tick();
        if (EngineProbe(*rig.engine).FrameTimer() == ticked) due += rig.timers.period(ticked);
        follow();
    }
    rig.onStep = nullptr;
    return run;
}

double MaxAbs(const std::vector<double>& values) {
    double m = 0;
    for (double v : values) m = std::max(m, std::abs(v));
    return m;
}

TEST(SoundClock, EveryFrameIsShownWithTheSoundItBelongsTo) {
    TempDir dir;
    const std::string path = Recording(dir, 10.0);
    const struct {
        const char* name;
        double rate;
        int minShown, maxShown;  // frames shown of the 99 after the first
        int64_t endBefore;       // the fake time by which the recording ended
    } cases[] = {
        // 2 % slow: every frame is shown, each a little later; the end comes about 0.2 s late.
        {"slow", 0.98, 99, 99, 10'300},
        // 2 % fast: the polls catch every frame, each a little earlier.
        {"fast", 1.02, 99, 99, 9'800},
        {"exact", 1.0, 99, 99, 10'100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.sound.tells = true;
        rig.soundPath = dir.file("wumb.wav");
        rig.open(path);
        // The frame timer ticks once a frame, the first when the sound reaches frame 1.
        ASSERT_TRUE(rig.engine->clock().soundLeads());
        ASSERT_EQ(rig.timers.period(EngineProbe(*rig.engine).FrameTimer()), kInterval);
        ASSERT_EQ(rig.timers.first(EngineProbe(*rig.engine).FrameTimer()), kInterval);
        Device device{rig.sound, 10'000, c.rate};
        const Played run = Play(rig, device, 20'000);
        EXPECT_EQ(rig.closeRequests, 1);
        EXPECT_GE(int(run.shown.size()), c.minShown);
        EXPECT_LE(int(run.shown.size()), c.maxShown);
        EXPECT_LE(run.shownAt.back(), c.endBefore);
        EXPECT_LT(MaxAbs(run.gaps), 40.0);
        // The frames always go forward, the last is always shown.
        EXPECT_TRUE(std::is_sorted(run.shown.begin(), run.shown.end()));
        EXPECT_EQ(run.shown.back(), kFrames - 1);
    }
}

TEST(SoundClock, PicturesWaitOutAStallCatchUpOnAJumpAndFollowARestartAfterTheOutputRanDry) {
    TempDir dir;
    const std::string path = Recording(dir, 10.0);
    EngineRig rig;
    rig.sound.tells = true;
    rig.soundPath = dir.file("wumb.wav");
    rig.open(path);
    Device device{rig.sound, 10'000};
    device.stalled = [](int64_t now) { return now > 3000 && now <= 3300; };
    size_t playsBefore = 0;
    int32_t afterJump = -1;
    const Played run = Play(rig, device, 20'000, [&](int64_t now) {
        // At 8 s (7.7 s of sound, after the stall) the sound leaps 350 ms
        // ahead, as when the GUI was held up: the frames it passed are
        // applied without being shown.
        if (now == 8000) {
            device.position += 350;
            rig.sound.heard = int64_t(device.position);
        }
        if (now == 8010) {
            afterJump = rig.engine->play().counter() - 1;
            demo::Scene scene(48, 32, 7);
            const Bitmap* expected = nullptr;
            for (int32_t i = 0; i <= afterJump; ++i) expected = scene.next().picture;
            EXPECT_EQ(EngineProbe(*rig.engine).FrameBitmap().pixels, As565(*expected).pixels) << "frame " << afterJump;
        }
        // The output runs dry at 6 s and comes back 200 ms behind.
        if (now == 6000) {
            rig.sound.underrunCount = 1;
            device.position -= 200;
            playsBefore = std::count_if(rig.sound.commands.begin(), rig.sound.commands.end(),
                                        [](const std::string& c) { return c.rfind("play", 0) == 0; });
        }
    });
    EXPECT_EQ(rig.closeRequests, 1);
    for (size_t i = 0; i < run.gaps.size(); ++i)
        EXPECT_LT(std::abs(run.gaps[i]), 40.0) << "frame " << run.shown[i] << " at " << run.shownAt[i];
    // Nothing is shown while the sound stands still (frame 30 is due at 3000,
    // frame 31 only at 3400 once the sound goes on).
    for (size_t i = 0; i < run.shown.size(); ++i)
        if (run.shownAt[i] > 3010 && run.shownAt[i] <= 3300) ADD_FAILURE() << "frame " << run.shown[i] << " shown at " << run.shownAt[i];
    EXPECT_EQ(afterJump, 80);
    for (int32_t passed : {78, 79}) EXPECT_EQ(std::count(run.shown.begin(), run.shown.end(), passed), 0) << passed;
    // After the underrun the sound was started again at the picture's time.
    const auto plays = std::count_if(rig.sound.commands.begin(), rig.sound.commands.end(),
                                     [](const std::string& c) { return c.rfind("play", 0) == 0; });
    EXPECT_EQ(plays, playsBefore + 1);
}

TEST(SoundClock, TheTimerTakesOverWhenTheSoundEndsOrIsSilencedAndTheSoundComesBackOnASeek) {
    TempDir dir;
    EngineRig rig;
    rig.sound.tells = true;
    rig.soundPath = dir.file("wumb.wav");
    rig.open(Recording(dir, 4.0));
    Device device{rig.sound, 4'000};
    const auto timerPeriod = [&] { return rig.timers.period(EngineProbe(*rig.engine).FrameTimer()); };
    Play(rig, device, 5'000);
    // The sound ended at 4 s: one tick a frame from there on.
    EXPECT_EQ(timerPeriod(), kInterval);
    const int32_t before = rig.engine->play().counter();
    rig.tick(3);
    EXPECT_EQ(rig.engine->play().counter(), before + 3);
    // Back to 1 s: the sound plays again and is the clock again.
    rig.engine->goToPart(1);
    EXPECT_EQ(rig.sound.commands.back(), "play " + std::to_string(11 * kInterval));
    const auto soundLeads = [&] { return rig.engine->clock().soundLeads(); };
    EXPECT_TRUE(soundLeads());
    EXPECT_EQ(timerPeriod(), kInterval);
    // Muted or in fast play the timer keeps time.
    rig.engine->toggleMute();
    EXPECT_FALSE(soundLeads());
    EXPECT_EQ(timerPeriod(), kInterval);
    rig.engine->toggleMute();
    EXPECT_TRUE(soundLeads());
    EXPECT_EQ(timerPeriod(), kInterval);
    rig.engine->toggleFastPlay();
    EXPECT_FALSE(soundLeads());
    EXPECT_EQ(timerPeriod(), kInterval / 5);
    rig.engine->toggleFastPlay();
    EXPECT_TRUE(soundLeads());
    EXPECT_EQ(timerPeriod(), kInterval);
    // At 0.5x a frame lasts 200 ms: the frames follow the sound.
    rig.engine->setSpeed(0.5);
    EXPECT_TRUE(soundLeads());
    EXPECT_EQ(timerPeriod(), 2 * kInterval);
}

TEST(SoundClock, ADeviceThatCannotTellLeavesTheTimerClockAsItWas) {
    TempDir dir;
    EngineRig rig;
    rig.soundPath = dir.file("wumb.wav");
    rig.open(Recording(dir, 10.0));
    EXPECT_EQ(rig.timers.period(EngineProbe(*rig.engine).FrameTimer()), kInterval);
    rig.tick(5);
    EXPECT_EQ(rig.engine->play().counter(), 6);
}


// The real player under a virtual X server, its sound going to SDL's disk
// driver: the file that driver writes grows as the sound is heard, and the
// player's frame trace says when each frame was shown. The two are set side
// by side on the one steady clock of the machine.
TEST(SoundClockEndToEnd, EachFrameIsShownWithinFortyMillisecondsOfItsSound) {
    if (Shell("which Xvfb | wc -l") != "1") GTEST_SKIP() << "needs Xvfb";
    VirtualScreen screen;
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    constexpr int32_t kFrameMs = 40;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = kFrameMs;
    spec.settings.AutoExit = 1;
    spec.wav = demo::MakeToneWav(4.0, 48000, 2);  // 16-bit stereo: 192 bytes a millisecond
    std::vector<SectionWriter> writers;
    writers.push_back(demo::MakeSceneSection(spec, 160, 120, 100, 3));
    const std::string recording = dir.file("clock");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), writers));
    ::chmod(recording.c_str(), 0755);

    const std::string heard = dir.file("heard.raw"), trace = dir.file("trace");
    ::setenv("CAPSULE_FRAME_TRACE", trace.c_str(), 1);
    const pid_t player = StartOn(screen, recording, dir.path(), heard);
    ::unsetenv("CAPSULE_FRAME_TRACE");
    // The size of what the driver wrote, every millisecond, until the player ends.
    std::vector<std::pair<int64_t, int64_t>> sizes;  // steady ns, bytes
    int status = -1;
    for (int i = 0; i < 15'000; ++i) {
        struct stat st {};
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
        sizes.emplace_back(now, ::stat(heard.c_str(), &st) == 0 ? int64_t(st.st_size) : 0);
        if (::waitpid(player, &status, WNOHANG) == player) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status)) {
        ::kill(player, SIGKILL);
        ::waitpid(player, &status, 0);
        FAIL() << "the player did not end at the end of the recording";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The driver hands a buffer (2048 frames, 42.7 ms here) to the file and
    // then waits while it is heard; the file takes what it is handed in
    // blocks of 4096 bytes (21.3 ms). At a size of S bytes the sound heard
    // lies in S/192 - 42.7 .. S/192 + 21.3 ms.
    constexpr double kBytesPerMs = 192, kBufferMs = 2048 / 48.0, kBlockMs = 4096 / kBytesPerMs;
    const std::vector<uint8_t> traced = ReadFile(trace);
    std::istringstream lines(std::string(traced.begin(), traced.end()));
    int64_t at = 0;
    int section = 0, frame = 0, checked = 0;
    double worst = 0;
    std::string where;
    while (lines >> at >> section >> frame) {
        const auto after = std::upper_bound(sizes.begin(), sizes.end(), std::make_pair(at, INT64_MAX));
        if (after == sizes.begin() || (after - 1)->second == 0) continue;  // before the sound began
        const double flushed = double((after - 1)->second) / kBytesPerMs;
        if (flushed >= 3900) break;  // the sound is over
        const double start = double(frame) * kFrameMs;
        // The distance from the frame's time span to the nearest moment the sound may be at.
        const double gap = std::max({0.0, start - (flushed + kBlockMs), (flushed - kBufferMs) - (start + kFrameMs)});
        if (gap > worst) {
            worst = gap;
            where = "frame " + std::to_string(frame) + " (" + std::to_string(frame * kFrameMs) + " ms) shown with " +
                    std::to_string(int(flushed)) + " ms of sound in the file";
        }
        ++checked;
    }
    EXPECT_GE(checked, 80);
    EXPECT_LT(worst, 40.0) << where;
}

}  // namespace
}  // namespace capsule::testing
