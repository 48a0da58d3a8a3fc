// The real player under a window manager (openbox on a virtual screen), where
// windows get frames and title bars: where the control window goes the first
// time and later, and that a player window larger than the screen keeps its
// title bar on the screen.

#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/VirtualScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;     // the client area
    int left = 0, right = 0, top = 0, bottom = 0;  // the frame's borders
    bool framed() const { return top > 0; }
};

Frame Geometry(const VirtualScreen& screen, const std::string& window) {
    Frame f;
    const std::string info = screen.run("xwininfo -id " + window);
    auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    f.x = field("Absolute upper-left X:");
    f.y = field("Absolute upper-left Y:");
    f.width = field("Width:");
    f.height = field("Height:");
    const std::string extents = screen.run("xprop -id " + window + " _NET_FRAME_EXTENTS");
    const size_t eq = extents.find('=');
    if (eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 1, "%d , %d , %d , %d", &f.left, &f.right, &f.top, &f.bottom);
    return f;
}

// The window's geometry once it holds still: its frame, and the player's move
// for it, come some time after the window is shown (longer on a busy machine).
Frame Settled(const VirtualScreen& screen, const std::string& window) {
    Frame last = Geometry(screen, window);
    for (int still = 0, i = 0; still < 2 && i < 50; ++i) {
        std::this_thread::sleep_for(200ms);
        const Frame now = Geometry(screen, window);
        const bool same = now.framed() && now.x == last.x && now.y == last.y && now.width == last.width &&
                          now.height == last.height && now.left == last.left && now.top == last.top;
        still = same ? still + 1 : 0;
        last = now;
    }
    return last;
}

std::string WriteRecording(const TempDir& dir, std::vector<SectionWriter>& sections) {
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);
    return recording;
}

// Plays `frames` grey frames of w x h (100 ms each) titled `title`; the
// player window's id once it is shown, "" when it never is.
std::string StartPlain(const VirtualScreen& screen, const TempDir& dir, const std::string& title, int w, int h,
                       int frames, pid_t* player) {
    SectionSpec spec = WindowSpec(100);
    spec.settings.Title = title;
    SectionWriter writer(spec, w, h);
    for (int n = 0; n < frames; ++n) writer.addFrame(Bitmap(w, h, kGrey), 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(writer));
    *player = StartOn(screen, WriteRecording(dir, sections), dir.path());
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        window = screen.run("xdotool search --name '" + title + "' 2>/dev/null | head -1");
    }
    return window;
}

bool HaveWindowManagerTools() {
    return Shell("which Xvfb openbox xdotool xwininfo xprop | wc -l") == "5";
}

// The control window stands 50 pixels from the screen's right edge and 100
// from its bottom, its frame included: the first time as after every section.
TEST(WindowManager, TheControlWindowGoesToTheSamePlaceEveryTime) {
    if (!HaveWindowManagerTools()) GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xwininfo, xprop";
    VirtualScreen screen(kScreenWidth, kScreenHeight, true);
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    std::vector<SectionWriter> sections;
    for (const char* name : {"one", "two"}) {
        SectionSpec spec = WindowSpec(100);
        spec.name = name;
        spec.settings.ControlEnabled = 1;
        spec.settings.ControlAtStart = 1;
        spec.settings.Title = "wm";
        SectionWriter w(spec, 160, 120);
        for (int n = 0; n < 20; ++n) w.addFrame(Bitmap(160, 120, kGrey), 0, 0);
        sections.push_back(std::move(w));
    }
    const pid_t player = StartOn(screen, WriteRecording(dir, sections), dir.path());
    const std::string control = FindControlWindow(screen);
    ASSERT_FALSE(control.empty()) << "the control window did not appear";
    const Frame first = Settled(screen, control);
    ASSERT_TRUE(first.framed());
    std::string title;
    for (int i = 0; i < 60 && title.find("[2.") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        title = screen.run("xdotool search --name 'wm' getwindowname 2>/dev/null | head -1");
    }
    ASSERT_NE(title.find("[2."), std::string::npos) << "the second section did not start: " << title;
    const Frame later = Settled(screen, control);
    const int outerWidth = first.width + first.left + first.right;
    const int outerHeight = first.height + first.top + first.bottom;
    EXPECT_EQ(first.x - first.left, kScreenWidth - outerWidth - 50);
    EXPECT_EQ(first.y - first.top, kScreenHeight - outerHeight - 100);
    EXPECT_EQ(std::pair(first.x, first.y), std::pair(later.x, later.y));
    ::kill(player, SIGTERM);
    WaitForExit(player);
}

// A recording larger than the screen: the whole window, frame and title bar
// included, is on the screen (the picture gets what the screen leaves).
TEST(WindowManager, ARecordingLargerThanTheScreenKeepsItsTitleBarOnIt) {
    if (!HaveWindowManagerTools()) GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xwininfo, xprop";
    VirtualScreen screen(kScreenWidth, kScreenHeight, true);
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    pid_t player = -1;
    const std::string window = StartPlain(screen, dir, "huge", 1600, 1200, 30, &player);
    ASSERT_FALSE(window.empty()) << "the player window did not appear";
    const Frame f = Settled(screen, window);
    ASSERT_TRUE(f.framed());
    EXPECT_GE(f.x - f.left, 0);
    EXPECT_GE(f.y - f.top, 0);
    EXPECT_LE(f.x + f.width + f.right, kScreenWidth);
    EXPECT_LE(f.y + f.height + f.bottom, kScreenHeight);
    ::kill(player, SIGTERM);
    WaitForExit(player);
}

// A double click switches full screen without pausing, and a second one
// brings the window back where and as large as it was.
TEST(WindowManager, ADoubleClickSwitchesFullScreenWithoutPausingAndComesBackAsItWas) {
    if (!HaveWindowManagerTools()) GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xwininfo, xprop";
    VirtualScreen screen(kScreenWidth, kScreenHeight, true);
    ASSERT_TRUE(screen.ready());
    TempDir dir;
    pid_t player = -1;
    const std::string window = StartPlain(screen, dir, "twice", 320, 240, 600, &player);
    ASSERT_FALSE(window.empty()) << "the player window did not appear";
    const Frame before = Settled(screen, window);
    ASSERT_TRUE(before.framed());
    // On the picture, which stands in the middle of the window.
    auto doubleClick = [&](const Frame& f) {
        screen.run("xdotool mousemove " + std::to_string(f.x + f.width / 2) + " " + std::to_string(f.y + f.height / 2) +
                   " click --repeat 2 --delay 60 1");
        std::this_thread::sleep_for(1500ms);  // past the double-click interval
    };
    auto title = [&] { return screen.run("xdotool getwindowname " + window); };
    doubleClick(before);
    const Frame full = Geometry(screen, window);
    EXPECT_EQ(std::pair(full.width, full.height), std::pair(kScreenWidth, kScreenHeight));
    doubleClick(full);
    const Frame after = Settled(screen, window);
    // Its size exactly; its place within the frame's own size: openbox
    // sometimes frames the window again a title bar lower or higher than
    // asked, which the player cannot see (left open in the notes).
    EXPECT_EQ(std::pair(after.width, after.height), std::pair(before.width, before.height));
    EXPECT_LE(std::abs(after.x - before.x), before.left);
    EXPECT_LE(std::abs(after.y - before.y), before.top);
    // Still playing: the time in the title moves on.
    const std::string now = title();
    std::this_thread::sleep_for(2500ms);
    EXPECT_NE(title(), now);
    ::kill(player, SIGTERM);
    WaitForExit(player);
}

}  // namespace
}  // namespace capsule::testing
