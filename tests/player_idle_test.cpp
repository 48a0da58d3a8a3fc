// Skipping idle time in the player: the spans are found after the first
// frame without holding it up, and with skipping on the part of each span
// beyond the limit is passed over, the sound following.

#include "demo/DemoRecording.h"
#include "payload/SoundBlock.h"
#include "support/Films.h"
#include "support/PlayerDoubles.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// 50 frames of 100 ms; the screen changes at frames 10 and 40 and nothing
// else moves: idle are frames 1-9, 11-39 and 41-49.
std::string StillFilm(const TempDir& dir, SectionSpec spec = PlainSpec(2, true, 0)) {
    spec.frameInterval = 100;
    Film film;
    film.frames = 50;
    film.cursor = [](int) { return std::pair{10, 10}; };
    film.paint = [](int i, Bitmap& b) {
        if (i == 10 || i == 40) b.at(i, 5) = kBlue;
    };
    return WriteFilm(dir, spec, film);
}

void WaitForSpans(EngineRig& rig) {
    // The search runs on a thread of its own and answers through the event queue.
    for (int i = 0; i < 1000 && rig.engine->background().idleSpans().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
    }
}

// The frames shown from frame 1 on, one tick each, to the end.
std::vector<int32_t> Shown(EngineRig& rig) {
    std::vector<int32_t> shown;
    rig.onStep = [&](int32_t frame) { shown.push_back(frame); };
    for (int i = 0; i < 100 && rig.closeRequests == 0; ++i) rig.tick();
    rig.onStep = nullptr;
    return shown;
}

std::vector<int32_t> Frames(std::initializer_list<std::pair<int32_t, int32_t>> runs) {
    std::vector<int32_t> out;
    for (auto [a, b] : runs)
        for (int32_t f = a; f < b; ++f) out.push_back(f);
    return out;
}

TEST(PlayerIdle, TheSpansAreFoundAndSkippingShortensThemToTheLimit) {
    TempDir dir;
    const std::string path = StillFilm(dir);
    const struct {
        const char* name;
        bool skip;
        int64_t limitMs;
        std::vector<int32_t> shown;
    } cases[] = {
        {"skipping off", false, 2000, Frames({{1, 50}})},
        // 11-39 lasts 2.9 s: its first 20 frames stay.
        {"2 s", true, 2000, Frames({{1, 31}, {40, 50}})},
        // Every span keeps 5 frames; the last frame is always shown.
        {"0.5 s", true, 500, Frames({{1, 6}, {10, 16}, {40, 46}, {49, 50}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.open(path);
        WaitForSpans(rig);
        const std::vector<FrameRange> spans = {{1, 10, 100, 1000}, {11, 40, 1100, 4000}, {41, 50, 4100, 5000}};
        EXPECT_EQ(rig.engine->background().idleSpans(), spans);
        rig.engine->setCheck(&MenuChecks::skipIdle, c.skip);
        EngineProbe::SetSkipLimit(*rig.engine, c.limitMs);
        EXPECT_EQ(rig.engine->checks().skipIdle, c.skip);
        EXPECT_EQ(Shown(rig), c.shown);
        EXPECT_EQ(rig.closeRequests, 1);
    }
}

TEST(PlayerIdle, TheSoundIsHeardFromTheFrameAfterTheSkip) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.wav = demo::MakeToneWav(5.0, 8000);
    std::fill(spec.wav.begin() + 44, spec.wav.end(), 0);  // five silent seconds
    EngineRig rig;
    rig.soundPath = dir.file("wumb.wav");
    rig.open(StillFilm(dir, spec));
    WaitForSpans(rig);
    ASSERT_EQ(rig.engine->background().idleSpans().size(), 3u);
    rig.engine->setCheck(&MenuChecks::skipIdle, true);
    rig.tick(30);  // frames 1..30
    rig.sound.commands.clear();
    rig.tick();  // 31..39 dropped: frame 40 is shown with its sound
    EXPECT_EQ(rig.engine->play().counter(), 41);
    EXPECT_EQ(rig.sound.commands, (std::vector<std::string>{"play 4000"}));
}

TEST(PlayerIdle, TheKeyIAndTheMenuItemTurnSkippingOnAndOff) {
    TempDir dir;
    PlayerRig rig;
    TPlayForm& form = rig.open(StillFilm(dir));
    auto* item = form.findChild<QAction*>(QStringLiteral("NSkipIdle"));
    ASSERT_NE(item, nullptr);
    // The last part of the menu: its separator, skipping, then quitting with the place kept.
    const QList<QAction*> actions = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"))->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[actions.size() - 3]->objectName(), QStringLiteral("NExtra"));
    EXPECT_EQ(actions[actions.size() - 2], item);
    EXPECT_EQ(item->text(), QString::fromUtf8("跳过空闲"));

    QKeyEvent i(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, QStringLiteral("i"));
    QCoreApplication::sendEvent(&form, &i);
    EXPECT_TRUE(form.engine().checks().skipIdle);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("note"))->text(), QString::fromUtf8("跳过空闲"));
    item->trigger();
    EXPECT_FALSE(form.engine().checks().skipIdle);
    EXPECT_FALSE(item->isChecked());
}

}  // namespace
}  // namespace capsule::testing
