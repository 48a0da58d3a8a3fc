// The real player as a native Wayland client, under weston's headless back
// end with a pointer of the test's own: its window and the control window
// appear, the control window stays above the player, a click on the picture
// pauses and the next one resumes, a full-screen recording fills the screen,
// and the player ends with status 0, at the end of the recording or when the
// compositor closes its window, having printed nothing on the way.

#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/WaylandScreen.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kFrameWidth = 320, kFrameHeight = 240;

bool HaveQtWayland() {
    return std::filesystem::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                                   "/platforms/libqwayland-generic.so");
}

// A self-playing recording of `frames` frames of 100 ms titled "wl".
std::string WriteRecording(const TempDir& dir, int frames, bool fullScreen) {
    SectionSpec spec = WindowSpec(100);
    spec.settings.Title = "wl";
    spec.settings.ControlEnabled = 1;
    spec.settings.ControlAtStart = fullScreen ? 0 : 1;
    spec.settings.FullScreen = fullScreen ? 1 : 0;
    spec.settings.Sizeable = fullScreen ? 0 : 1;
    spec.settings.Maximized = fullScreen ? 1 : 0;
    SectionWriter w(spec, kFrameWidth, kFrameHeight);
    Bitmap picture(kFrameWidth, kFrameHeight, kGrey);
    for (int i = 0; i < frames; ++i) {
        MovingBlock(i, picture);
        w.addFrame(picture, 0, 0);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);
    return recording;
}

// Where each window is in the compositor's stack, topmost 0 (-1: not mapped).
int StackIndex(const std::vector<WaylandScreen::Window>& windows, const std::string& part) {
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].title.find(part) != std::string::npos) return int(i);
    return -1;
}

// Waits up to 60 s for a window whose title contains `part`.
WaylandScreen::Window WaitForWindow(const WaylandScreen& screen, const std::string& part) {
    WaylandScreen::Window w;
    for (int i = 0; i < 600 && w.width == 0; ++i) {
        std::this_thread::sleep_for(100ms);
        w = screen.find(part);
    }
    return w;
}

// Waits up to `seconds` for the player's title to differ from `from`.
std::string WaitForTitleOtherThan(const WaylandScreen& screen, const std::string& from, int seconds) {
    std::string title = from;
    for (int i = 0; i < seconds * 10 && title == from; ++i) {
        std::this_thread::sleep_for(100ms);
        title = screen.find(" wl").title;
    }
    return title;
}

// Waits up to 20 s for the player's title (its play time) to stand still for
// 2.5 s, as it does only while paused: playing, it changes every second.
// Returns the title it stands at, or "" when it never stood still.
std::string WaitForStillTitle(const WaylandScreen& screen) {
    std::string still = screen.find(" wl").title;
    int unchanged = 0;
    for (int i = 0; i < 200 && unchanged < 25; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::string now = screen.find(" wl").title;
        unchanged = now == still ? unchanged + 1 : 0;
        still = now;
    }
    return unchanged >= 25 ? still : "";
}

// Each test has a compositor of its own and runs one player on it.
class Wayland : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveQtWayland()) GTEST_SKIP() << "needs qt6-wayland";
        if (!screen.ready() && screen.failure().rfind("needs", 0) == 0) GTEST_SKIP() << screen.failure();
        ASSERT_TRUE(screen.ready()) << screen.failure();
    }
    pid_t start(int frames, bool fullScreen) {
        return StartOnWayland(screen, WriteRecording(dir, frames, fullScreen), errorsFile);
    }
    // What the player printed on stderr.
    std::string errors() const { return Text(errorsFile); }

    WaylandScreen screen{kScreenWidth, kScreenHeight};
    TempDir dir;
    const std::string errorsFile = dir.file("stderr");
};

TEST_F(Wayland, TheWindowsShowAndAClickOnThePicturePausesAndResumes) {
    const pid_t player = start(80, false);
    const WaylandScreen::Window control = WaitForWindow(screen, "控制");
    const WaylandScreen::Window window = WaitForWindow(screen, "wl");
    ASSERT_GT(control.width, 0) << "the control window did not appear; " << errors();
    ASSERT_GT(window.width, 0) << "the player window did not appear; " << errors();
    // The frame's size, and what the window draws around it.
    EXPECT_GE(window.width, kFrameWidth);
    EXPECT_GE(window.height, kFrameHeight);
    EXPECT_GE(control.width, 282);
    EXPECT_GE(control.height, 76);
    EXPECT_LT(StackIndex(screen.windows(), "控制"), StackIndex(screen.windows(), "wl"))
        << "the control window is not above the player";

    // A point of the picture that the control window does not cover (the
    // compositor places both windows as it likes). The lower half keeps
    // clear of any title bar drawn above the picture, and 60 pixels above
    // its bottom edge clear of the seek bar the pointer brings up there.
    int x = -1, y = -1;
    for (int py = window.y + window.height - 60; py > window.y + window.height / 2 && x < 0; py -= 10)
        for (int px = window.x + 20; px < window.x + window.width - 20 && x < 0; px += 10)
            if (!control.contains(px, py)) x = px, y = py;
    ASSERT_GE(x, 0) << "the control window covers the picture";

    screen.click(x, y);
    const std::string paused = WaitForStillTitle(screen);
    ASSERT_FALSE(paused.empty()) << "the click did not pause: " << screen.find(" wl").title;
    // The click raised the player; the control window stays above it.
    EXPECT_LT(StackIndex(screen.windows(), "控制"), StackIndex(screen.windows(), "wl"))
        << "the control window went below the player";

    screen.click(x, y);
    EXPECT_NE(WaitForTitleOtherThan(screen, paused, 20), paused) << "the second click did not resume";
    // The recording plays to its end and the player ends by itself.
    EXPECT_EQ(WaitForExitWithin(player, 120), 0);
    EXPECT_EQ(errors(), "");
}

TEST_F(Wayland, AFullScreenRecordingFillsTheScreenAndTheCompositorsCloseEndsIt) {
    const pid_t player = start(600, true);

    // Maximised: the whole width, down to the bottom of the screen (the
    // desktop's own panel may keep a strip at the top).
    WaylandScreen::Window window = WaitForWindow(screen, " wl");
    ASSERT_GT(window.width, 0) << "the player window did not appear; " << errors();
    for (int i = 0; i < 100 && window.width != kScreenWidth; ++i) {
        std::this_thread::sleep_for(100ms);
        window = screen.find(" wl");
    }
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.width, kScreenWidth);
    EXPECT_EQ(window.y + window.height, kScreenHeight);
    EXPECT_EQ(StackIndex(screen.windows(), "控制"), -1) << "the control window shows without being asked";

    screen.close(" wl");
    EXPECT_EQ(WaitForExitWithin(player, 60), 0);
    EXPECT_EQ(errors(), "");
}

}  // namespace
}  // namespace capsule::testing
