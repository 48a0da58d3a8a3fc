// The seek bar over the player's picture: what hovering shows, where a click
// and a drag go, and when the bar is there at all; the real player window
// (offscreen) with the manual clock, on recordings drawn by the tests.

#include "player/PlayForm.h"
#include "player/SeekBar.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr int kWidth = 320, kHeight = 240;

// Every frame one colour of its own, so a picture names its frame.
uint32_t Colour(int section, int frame) {
    return 0xFF000000u | uint32_t(40 + section * 120) << 16 | uint32_t(frame * 12) << 8 | uint32_t(250 - frame * 12);
}

struct Sections {
    std::string path;
    std::vector<std::vector<Bitmap>> drawn;  // as stored, per section
};

// Sections of `frames` frames of `interval` ms each, named as given (one
// section without a name: a single recording). The cursor stays off the
// picture, so the screen shows the frame as drawn. With `clickAt`, each
// section's click list names that frame (and the screen marks the click).
Sections Write(const TempDir& dir, const std::vector<std::tuple<const char*, int, int>>& specs, int clickAt = -1) {
    Sections out;
    std::vector<SectionWriter> writers;
    for (size_t s = 0; s < specs.size(); ++s) {
        const auto [name, frames, interval] = specs[s];
        SectionSpec spec = WindowSpec(interval);
        spec.name = name;
        spec.keyInterval = 5;
        if (clickAt >= 0) {
            spec.settings.HasClickList = 1;
            spec.clicks = {{clickAt, 10, 10, 1}};
        }
        SectionWriter w(spec, kWidth, kHeight);
        out.drawn.emplace_back();
        for (int f = 0; f < frames; ++f) {
            const Bitmap picture(kWidth, kHeight, Colour(int(s), f));
            out.drawn.back().push_back(As565(picture));
            w.addFrame(picture, 5000, 5000, f == 0 ? MarkIcon() : nullptr);
        }
        writers.push_back(std::move(w));
    }
    out.path = dir.file("rec");
    WriteFile(out.path, BuildRecordingFile(FakeProgram(), writers, specs.size() > 1));
    return out;
}

// 2 s of 100 ms frames, then 3 s of 300 ms frames: 5 s on the bar.
Sections TwoSections(const TempDir& dir) { return Write(dir, {{"开场", 20, 100}, {"安静", 10, 300}}); }

using testing::SamePixels;  // a picture Qt made against one drawn
bool SamePixels(const Bitmap& a, const Bitmap& b) { return a.width == b.width && a.height == b.height && a.pixels == b.pixels; }

void Mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::NoButton) {
    const QPointF at(x, w->height() / 2);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Hover(QWidget* w, int x) { Mouse(w, QEvent::MouseMove, x, Qt::NoButton); }
void Press(QWidget* w, int x) { Mouse(w, QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton); }
void Drag(QWidget* w, int x) { Mouse(w, QEvent::MouseMove, x, Qt::LeftButton); }
void Release(QWidget* w, int x) { Mouse(w, QEvent::MouseButtonRelease, x, Qt::NoButton, Qt::LeftButton); }

void Key(QWidget& window, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &e);
}

// The pixel on the bar at `ms` of the bar's `total` ms: hand arithmetic
// over the track's pixels.
int XAt(TSeekBar& bar, int64_t ms, int64_t total) { return bar.track().left() + int(ms * bar.track().width() / total); }

TSeekBar& BarOf(TPlayForm& form) {
    TSeekBar* bar = form.findChild<TSeekBar*>(QStringLiteral("seekBar"));
    if (!bar) throw std::logic_error("no seek bar");
    return *bar;
}

// Counts the frames the engine shows.
struct Shown : EngineListener {
    int frames = 0;
    void frameShown(int32_t) override { ++frames; }
};

TEST(SeekBar, HoverShowsTheSectionsTimeAndThePictureOfTheFrameUnderThePointer) {
    EnsureQtApp();
    TempDir dir, singleDir;
    const Sections two = TwoSections(dir);
    const Sections single = Write(singleDir, {{"", 40, 250}});
    const struct {
        const Sections* file;
        int64_t ms, total;  // a place in the middle of a frame, on a bar of `total` ms
        int section, frame;
        const char* text;
    } cases[] = {
        {&two, 50, 5000, 0, 0, "1. 开场 · 0:00.0"},     {&two, 1250, 5000, 0, 12, "1. 开场 · 0:01.2"},
        {&two, 1950, 5000, 0, 19, "1. 开场 · 0:01.9"},  {&two, 2150, 5000, 1, 0, "2. 安静 · 0:00.0"},
        {&two, 3650, 5000, 1, 5, "2. 安静 · 0:01.5"},   {&two, 4850, 5000, 1, 9, "2. 安静 · 0:02.7"},
        {&single, 125, 10000, 0, 0, "0:00.0"},        {&single, 8125, 10000, 0, 32, "0:08.0"},
        {&single, 9875, 10000, 0, 39, "0:09.7"},
    };
    for (const auto* file : {&two, &single}) {
        PlayerRig rig;
        TPlayForm& form = rig.open(file->path);
        TSeekBar& bar = BarOf(form);
        bar.setPreviewSide(0);  // the frame's own size: comparable pixel for pixel
        Key(form, Qt::Key_O);
        ASSERT_TRUE(bar.isVisible());
        for (const auto& c : cases) {
            if (c.file != file) continue;
            Hover(&bar, XAt(bar, c.ms, c.total));
            EXPECT_TRUE(bar.previewShown()) << c.text;
            EXPECT_EQ(bar.previewText().toStdString(), c.text);
            ASSERT_TRUE(WaitUntil([&] {
                QCoreApplication::processEvents();
                return bar.previewPlace().section == c.section && bar.previewPlace().frame == c.frame;
            })) << c.text;
            EXPECT_TRUE(SamePixels(bar.previewImage(), file->drawn[size_t(c.section)][size_t(c.frame)])) << c.text;
        }
        // Off the bar the preview goes.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&bar, &leave);
        EXPECT_FALSE(bar.previewShown());
    }
}

TEST(SeekBar, AClickOrADragGoesToTheExactFrameAcrossSectionsAndKeepsTheTransport) {
    EnsureQtApp();
    TempDir dir;
    const Sections two = TwoSections(dir);
    PlayerRig rig;
    TPlayForm& form = rig.open(two.path);
    Engine& engine = form.engine();
    Shown shown;
    engine.addListener(&shown);
    TSeekBar& bar = BarOf(form);
    Key(form, Qt::Key_Tab);
    ASSERT_TRUE(bar.isVisible());
    // What the pointer presses on is the bar, not the picture under it.
    EXPECT_EQ(form.childAt(bar.geometry().center()), &bar);
    EXPECT_EQ(bar.focusPolicy(), Qt::NoFocus);

    enum Act { Click, Drags, PauseFirst };
    const struct {
        Act act;
        std::vector<int64_t> ms;  // the pointer's path: a press, the moves, the release at the last
        int section, frame;
        Transport::State transport;
    } steps[] = {
        {Click, {1250}, 0, 12, Transport::Playing},
        {Click, {3650}, 1, 5, Transport::Playing},
        {PauseFirst, {}, 1, 5, Transport::Paused},
        {Click, {350}, 0, 3, Transport::Paused},
        {Drags, {350, 1250, 2150, 4850}, 1, 9, Transport::Paused},
        {Drags, {4850, 3650, 1950}, 0, 19, Transport::Paused},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.section << ":" << s.frame);
        if (s.act == PauseFirst) {
            Key(form, Qt::Key_Space);
        } else {
            Press(&bar, XAt(bar, s.ms.front(), 5000));
            QCoreApplication::processEvents();
            // Moves queued faster than frames are shown: only the last is sought.
            const int before = shown.frames;
            for (size_t i = 1; i < s.ms.size(); ++i) Drag(&bar, XAt(bar, s.ms[i], 5000));
            QCoreApplication::processEvents();
            if (s.ms.size() > 2) EXPECT_EQ(shown.frames - before, 1);
            Release(&bar, XAt(bar, s.ms.back(), 5000));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(engine.play().section(), s.section);
        EXPECT_EQ(engine.play().shown(), s.frame);
        EXPECT_TRUE(SamePixels(engine.picture().bitmap(), two.drawn[size_t(s.section)][size_t(s.frame)]));
        EXPECT_EQ(engine.transport().shown(), s.transport);
    }
    engine.removeListener(&shown);
}

TEST(SeekBar, MarksTheClicksTheFoundPlacesAndTheFrameOnScreenOverTheWholeRecording) {
    EnsureQtApp();
    TempDir dir;
    // A click at frame 3 of each section.
    const Sections two = Write(dir, {{"开场", 20, 100}, {"安静", 10, 300}}, 3);
    PlayerRig rig;
    TPlayForm& form = rig.open(two.path);
    Engine& engine = form.engine();
    TSeekBar& bar = BarOf(form);
    Key(form, Qt::Key_O);
    engine.setFound({{0, 12}, {1, 7}});
    engine.seekTo(1, 5);
    const QImage drawn = bar.grab().toImage();
    const int top = bar.track().top();
    const QColor white(255, 255, 255), clickDot(200, 0, 0), found(255, 140, 0);
    const struct {
        int64_t ms;  // the frame's start on the 5 s bar
        int row;     // from the track's top
        QColor colour;
        bool same;
    } marks[] = {
        {300, -3, clickDot, true},  {2900, -3, clickDot, true}, {300, 8, found, false},
        {1200, 8, found, true},     {4100, 8, found, true},     {4100, -3, found, true},
        {3500, -6, white, true},    {1200, -6, white, false},
    };
    for (const auto& m : marks) {
        const QColor got = drawn.pixelColor(XAt(bar, m.ms, 5000), top + m.row);
        EXPECT_EQ(got == m.colour, m.same) << m.ms << " ms, row " << m.row << ": " << got.name().toStdString();
    }
}

TEST(SeekBar, ComesWithThePointerAndTheKeysGoesWhenLeftAloneAndStaysOutOfTheSavedPicture) {
    EnsureQtApp();
    TempDir dir;
    const Sections two = TwoSections(dir);
    const char* home = std::getenv("HOME");
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", dir.path().c_str(), 1);
    {
        PlayerRig rig;
        TPlayForm& form = rig.open(two.path);
        TSeekBar& bar = BarOf(form);
        QWidget* picture = form.findChild<QWidget*>(QStringLiteral("Image1"));
        ASSERT_NE(picture, nullptr);
        bar.setHideDelay(20);
        auto hidden = [&] {
            QCoreApplication::processEvents();
            return !bar.isVisible();
        };
        enum Act { Still, MoveOnPicture, MoveOnWindow, KeyO, KeyTab, KeyEscape, Wait, EnterBar, LeaveBar };
        const struct {
            Act act;
            bool shown;
        } steps[] = {
            {Still, false},   {MoveOnPicture, true}, {Wait, false},     {MoveOnWindow, true}, {KeyO, false},
            {KeyTab, true},   {KeyEscape, false},    {KeyO, true},      {EnterBar, true},     {LeaveBar, true},
            {Wait, false},
        };
        int at = 0;
        for (const auto& s : steps) {
            SCOPED_TRACE(at++);
            switch (s.act) {
            case Still: break;
            case MoveOnPicture: Hover(picture, 30); break;
            case MoveOnWindow: Hover(&form, 5); break;
            case KeyO: Key(form, Qt::Key_O); break;
            case KeyTab: Key(form, Qt::Key_Tab); break;
            case KeyEscape: Key(form, Qt::Key_Escape); break;
            case Wait: ASSERT_TRUE(WaitUntil(hidden)); break;
            case EnterBar: {
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bar.mapToGlobal(QPointF(5, 5)));
                QApplication::sendEvent(&bar, &enter);
                // While the pointer is over the bar, no hiding is due.
                for (const QTimer* t : bar.findChildren<QTimer*>())
                    if (t->interval() == 20) EXPECT_FALSE(t->isActive());
                break;
            }
            case LeaveBar: {
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(&bar, &leave);
                break;
            }
            }
            EXPECT_EQ(bar.isVisible(), s.shown);
        }
        // Escape took the bar away rather than closing the player.
        EXPECT_FALSE(form.closed());

        // S saves the frame as drawn, with the bar shown over it.
        Key(form, Qt::Key_O);
        ASSERT_TRUE(bar.isVisible());
        const QString saved = form.savePicture();
        ASSERT_FALSE(saved.isEmpty());
        EXPECT_TRUE(SamePixels(QImage(saved).convertToFormat(QImage::Format_RGB32), two.drawn[0][0]));
        // With the bar gone, Escape closes the player.
        Key(form, Qt::Key_Escape);
        EXPECT_FALSE(form.closed());
        Key(form, Qt::Key_Escape);
        EXPECT_TRUE(form.closed());
    }
    if (savedHome)
        ::setenv("HOME", savedHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
