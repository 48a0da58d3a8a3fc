// Words copied off the paused picture: a drag, Shift+double click (a word)
// and Shift+triple click (its line) choose the words read there, Ctrl+C
// copies them a screen line a text line, Escape lets them go, and the mark is
// never in the picture; a place's line in the find list is copied too.

#include "player/Find.h"
#include "player/PlayForm.h"
#include "player/TextSelection.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/TextScreens.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

void Press(QWidget* into, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(into, &e);
}

void Mouse(QWidget* into, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), into->mapToGlobal(QPointF(at)), button, held, modifiers);
    QCoreApplication::sendEvent(into, &e);
}

void Drag(QWidget* into, QPoint from, QPoint to) {
    Mouse(into, QEvent::MouseButtonPress, from);
    Mouse(into, QEvent::MouseMove, (from + to) / 2);
    Mouse(into, QEvent::MouseMove, to);
    Mouse(into, QEvent::MouseButtonRelease, to);
}

// Shift with a double click, and with a third one for the line.
void ShiftClicks(QWidget* into, QPoint at, int clicks) {
    Mouse(into, QEvent::MouseButtonPress, at, Qt::ShiftModifier);
    Mouse(into, QEvent::MouseButtonRelease, at, Qt::ShiftModifier);
    Mouse(into, QEvent::MouseButtonDblClick, at, Qt::ShiftModifier);
    Mouse(into, QEvent::MouseButtonRelease, at, Qt::ShiftModifier);
    if (clicks == 3) {
        Mouse(into, QEvent::MouseButtonPress, at, Qt::ShiftModifier);
        Mouse(into, QEvent::MouseButtonRelease, at, Qt::ShiftModifier);
    }
}

std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

void Settle(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The screen: 480 x 200, lines of 14 px monospaced text (about 8.4 px a
// character) from x = 10, line n between y = 10 + 20n and 30 + 20n.
TEST(CopyText, ChosenOnThePausedPictureAndCopiedLineByLine) {
    TempDir dir;
    ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    WriteFile(dir.file("r"), RecordSections({{12, [](int i, TextScreen& s) {
                                                  s.line(0, "alpha beta gamma");
                                                  s.line(1, "delta epsilon");
                                                  s.line(3, "zeta");
                                                  if (i >= 8) s.line(5, "later words");
                                              }}}));
    PlayerRig rig;
    TPlayForm& form = rig.open(dir.file("r"));
    rig.tick(3);
    Engine& engine = form.engine();
    auto* image = form.findChild<TImage*>(QStringLiteral("Image1"));
    auto* mark = form.findChild<TTextSelection*>(QStringLiteral("textSelection"));
    ASSERT_TRUE(image && mark);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Playing, a drag is no choice: its release is the click that pauses.
    Drag(image, {2, 2}, {470, 190});
    EXPECT_TRUE(mark->empty());
    EXPECT_FALSE(form.findChild<TFindBar*>(QStringLiteral("findBar")));
    const auto pausing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!engine.transport().is(Transport::Paused) && std::chrono::steady_clock::now() < pausing) Settle(20);
    ASSERT_TRUE(engine.transport().is(Transport::Paused));
    // The first try starts the index in the background.
    Drag(image, {2, 2}, {470, 55});
    auto* bar = form.findChild<TFindBar*>(QStringLiteral("findBar"));
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bar->indexComplete() && std::chrono::steady_clock::now() < until) Settle(20);
    ASSERT_TRUE(bar->indexComplete());
    const QImage picture = image->view().copy();

    struct Case {
        const char* what;
        QRect drag;      // empty: Shift+clicks at `at`
        QPoint at;
        int clicks;
        std::string text;
    };
    const Case cases[] = {
        {"two lines whole", QRect(QPoint(2, 2), QPoint(470, 55)), {}, 0, "alpha beta gamma\ndelta epsilon"},
        {"drawn up and left", QRect(QPoint(470, 55), QPoint(2, 2)), {}, 0, "alpha beta gamma\ndelta epsilon"},
        // "alpha" and "delta" end near x = 52, "beta" begins near x = 60.
        {"a column across the lines", QRect(QPoint(2, 2), QPoint(56, 95)), {}, 0, "alpha\ndelta\nzeta"},
        {"not yet on screen", QRect(QPoint(2, 105), QPoint(470, 135)), {}, 0, ""},
        {"a word", {}, QPoint(77, 20), 2, "beta"},  // "beta" about x 60..94
        {"a line", {}, QPoint(90, 40), 3, "delta epsilon"},  // on "epsilon", about x 60..119
        {"beside the words", {}, QPoint(400, 20), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clicks == 0)
            Drag(image, c.drag.topLeft(), c.drag.bottomRight());
        else
            ShiftClicks(image, c.at, c.clicks);
        EXPECT_TRUE(engine.transport().is(Transport::Paused));  // no choice is a click
        EXPECT_EQ(mark->text(), c.text);
        EXPECT_EQ(mark->isVisible(), !c.text.empty());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        Press(&form, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(Clipboard(), c.text.empty() ? "before" : c.text);
        EXPECT_FALSE(rig.control().isVisible());  // Ctrl+C is not the control window's C
    }

    // The mark is drawn over the picture, never into it.
    Drag(image, {2, 2}, {470, 55});
    ASSERT_FALSE(mark->empty());
    EXPECT_TRUE(image->view() == picture);
    // A plain click's pause waits out the double-click interval: none came.
    Settle(QApplication::doubleClickInterval() + 200);
    EXPECT_TRUE(engine.transport().is(Transport::Paused));

    // Escape lets the choice go first, and the window stays.
    Press(&form, Qt::Key_Escape);
    EXPECT_TRUE(mark->empty());
    EXPECT_FALSE(form.closed());
    // Another frame shown: the choice was of the one before.
    Drag(image, {2, 2}, {470, 55});
    ASSERT_FALSE(mark->empty());
    Press(&form, Qt::Key_Period);
    Settle(50);
    EXPECT_TRUE(mark->empty());
    // Playing again lets it go too.
    Drag(image, {2, 2}, {470, 55});
    ASSERT_FALSE(mark->empty());
    form.N6Click();
    EXPECT_TRUE(mark->empty());

    // A place's line in the find list: Ctrl+C in the field with a row chosen.
    Press(&form, Qt::Key_F, Qt::ControlModifier);
    auto* edit = bar->findChild<QLineEdit*>(QStringLiteral("findEdit"));
    edit->setText(QStringLiteral("epsilon"));
    ASSERT_EQ(bar->hits().size(), 1u);
    Press(edit, Qt::Key_Down);
    Press(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "delta epsilon");
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
