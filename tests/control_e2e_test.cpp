// The real player under a virtual X server, driven by clicks on the control
// window's buttons as a user would: pause, resume, fast, restart and stop.
// What is shown is read from the player's title (the play time); what is
// heard from SDL's disk sound driver.

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "support/VirtualScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using namespace std::chrono_literals;

TEST(ControlEndToEnd, TheButtonsPauseResumeSpeedUpRestartAndStop) {
    if (Shell("which Xvfb xdotool | wc -l") != "2") GTEST_SKIP() << "needs Xvfb and xdotool";
    VirtualScreen screen;
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = 100;
    spec.wav = demo::MakeToneWav(30.0, 8000);
    spec.settings.Sizeable = 1;
    spec.settings.ControlEnabled = 1;
    spec.settings.ControlAtStart = 1;
    spec.settings.Title = "e2e";
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 160, 120, 300, 4));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);

    const std::string heard = dir.file("heard.raw");
    const pid_t player = StartOn(screen, recording, dir.path(), heard);
    auto title = [&] { return screen.run("xdotool search --name 'e2e$' getwindowname 2>/dev/null | head -1"); };
    const std::string control = FindControlWindow(screen);
    ASSERT_FALSE(control.empty()) << "the control window did not appear";
    const std::string where = screen.run("xdotool getwindowgeometry --shell " + control);
    const int x = std::atoi(where.substr(where.find("X=") + 2).c_str());
    const int y = std::atoi(where.substr(where.find("Y=") + 2).c_str());
    // Tool buttons sit at 8, 31, 54 and 85 in the tool bar, which is at (1, 1).
    auto click = [&](int left) {
        screen.run("xdotool mousemove " + std::to_string(x + 1 + left + 11) + " " + std::to_string(y + 1 + 2 + 11) +
                   " click 1");
        std::this_thread::sleep_for(300ms);
    };
    auto seconds = [&] {  // the play time of the frame on screen, from "m:s/..."
        const std::string t = title();
        const size_t colon = t.find(':');
        return colon == std::string::npos ? -1 : std::atoi(t.c_str()) * 60 + std::atoi(t.c_str() + colon + 1);
    };

    // Each step waits for what it should bring about, however slow the machine;
    // only "still while paused" needs a stretch of time to be seen.
    ASSERT_TRUE(WaitUntil([&] { return seconds() >= 1; })) << "not playing: " << title();
    click(31);  // pause
    ASSERT_TRUE(WaitUntil([&] {
        const std::string before = title();
        std::this_thread::sleep_for(300ms);
        return title() == before;
    })) << "did not pause: " << title();
    const std::string pausedAt = title();
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(title(), pausedAt) << "still moving while paused";
    click(31);  // resume
    EXPECT_TRUE(WaitUntil([&] { return title() != pausedAt; })) << "not moving after resume";
    // Fast play shows five frames per frame interval: the play time runs ahead
    // of the time it takes.
    const int beforeFast = seconds();
    const auto fastFrom = std::chrono::steady_clock::now();
    click(85);  // fast
    EXPECT_TRUE(WaitUntil([&] { return seconds() - beforeFast >= 6; })) << title();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - fastFrom).count();
    EXPECT_GT(seconds() - beforeFast, took * 2) << title() << " after " << took << " s";
    click(85);
    click(8);  // restart
    EXPECT_TRUE(WaitUntil([&] { return seconds() >= 0 && seconds() <= 1; })) << title();
    click(54);  // stop: the player ends
    EXPECT_EQ(WaitForExit(player), 0);

    // The tone came out of the sound device.
    const auto samples = ReadFile(heard);
    ASSERT_GT(samples.size(), 1000u);
    int loud = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) loud += std::abs(int16_t(samples[i] | samples[i + 1] << 8)) > 1000;
    EXPECT_GT(loud, 100);
}

// The colour of frame n of section s in the panel's recording: one colour a frame.
uint32_t FrameColour(int s, int n) {
    return s == 0 ? 0xFF000000u | uint32_t(n * 4) << 16 | uint32_t(255 - n * 4) << 8 | 0x40u : 0xFF20A0E0u;
}

TEST(ControlEndToEnd, ThePanelAndTheSectionMenuReachEveryFrame) {
    if (Shell("which Xvfb xdotool xwd convert | wc -l") != "4") GTEST_SKIP() << "needs Xvfb, xdotool, xwd, convert";
    VirtualScreen screen;
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    std::vector<SectionWriter> writers;
    for (int s = 0; s < 2; ++s) {
        SectionSpec spec = PlainSpec(2, false);
        spec.frameInterval = 200;
        spec.name = s == 0 ? "A" : "B";
        spec.keyInterval = 20;
        spec.settings.Sizeable = 1;
        spec.settings.ControlEnabled = 1;
        spec.settings.ControlAtStart = 1;
        spec.settings.Title = "e2e";
        SectionWriter w(spec, 120, 90);
        for (int n = 0; n < 60; ++n) w.addFrame(Bitmap(120, 90, FrameColour(s, n)), 0, 0);
        writers.push_back(std::move(w));
    }
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), writers));
    ::chmod(recording.c_str(), 0755);
    const pid_t player = StartOn(screen, recording, dir.path());
    const std::string control = FindControlWindow(screen);
    ASSERT_FALSE(control.empty()) << "the control window did not appear";
    const std::string window = screen.run("xdotool search --name 'e2e' 2>/dev/null | head -1");
    int x = 0, y = 0;
    auto locate = [&] {  // each section's preparation puts the window back in its corner
        const std::string where = screen.run("xdotool getwindowgeometry --shell " + control);
        x = std::atoi(where.substr(where.find("X=") + 2).c_str());
        y = std::atoi(where.substr(where.find("Y=") + 2).c_str());
    };
    locate();
    auto at = [&](int cx, int cy) { return std::to_string(x + cx) + " " + std::to_string(y + cy); };
    auto act = [&](const std::string& what) {
        screen.run("xdotool " + what);
        std::this_thread::sleep_for(400ms);
    };
    // The colour in the middle of the player's picture.
    auto shown = [&] {
        const std::string txt = screen.run("xwd -id " + window + " -silent | convert xwd:- -crop 1x1+60+45 txt:- | tail -1");
        const size_t hash = txt.find('#');
        return hash == std::string::npos ? 0u : 0xFF000000u | uint32_t(std::stoul(txt.substr(hash + 1, 6), nullptr, 16));
    };
    auto expect = [&](int s, int n) { return As565(FrameColour(s, n)); };
    // Waits until the player shows frame n of section s; on a timeout, says what it shows.
    auto sees = [&](int s, int n) {
        return WaitUntil([&] { return shown() == expect(s, n); }) ? ::testing::AssertionSuccess()
                                                                   : ::testing::AssertionFailure()
                                                                         << "shows " << std::hex << shown()
                                                                         << " instead of " << expect(s, n);
    };

    act("mousemove " + at(1 + 1 + 222 + 22, 1 + 2 + 11) + " click 1");  // "定位" opens the panel
    // Drag on the strip (it sits at (1, 1) in the panel at (1, 80)) and let go over frame 40.
    const int stripLeft = 1 + 1, stripTop = 80 + 1;
    const int release = 2 + 40 * 272 / 60 + 1;
    act("mousemove " + at(stripLeft + 30, stripTop + 12) + " mousedown 1");
    act("mousemove " + at(stripLeft + release, stripTop + 12) + " mouseup 1");
    EXPECT_TRUE(sees(0, 40));
    // Type a frame number and press Enter.
    act("mousemove " + at(1 + 176 + 20, 80 + 36 + 10) + " click 1");
    act("key ctrl+a type 25");
    act("key Return");
    EXPECT_TRUE(sees(0, 24));
    act("mousemove " + at(1 + 9 + 22, 80 + 34 + 11) + " click 1");  // previous frame
    EXPECT_TRUE(sees(0, 23));
    act("mousemove " + at(1 + 57 + 22, 80 + 34 + 11) + " click 1");  // next frame
    act("click 1");
    EXPECT_TRUE(sees(0, 25));
    // The sections button: its menu lists "1. A" and "2. B".
    act("mousemove " + at(1 + 1 + 169 + 22, 1 + 2 + 11) + " click 1");
    act("key Down Down Return");
    EXPECT_TRUE(sees(1, 0));
    locate();
    act("mousemove " + at(1 + 1 + 54 + 11, 1 + 2 + 11) + " click 1");  // stop
    EXPECT_EQ(WaitForExit(player), 0);
}

}  // namespace
}  // namespace capsule::testing
