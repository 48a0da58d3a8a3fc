// Faults found when the windows were tried under a real desktop, each pinned
// down offscreen: the control window's title and boxes, what Tab visits, its
// hints, the focus after a wrong number, and which clicks pause.

#include "control/ControlForm.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include <set>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

std::string Film40(const TempDir& dir, int menuEnabled = 1) {
    Film film;
    film.frames = 40;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec(100);
    spec.settings.MenuEnabled = menuEnabled;
    spec.settings.ControlEnabled = 1;
    return WriteFilm(dir, spec, film, "film");
}

TEST(ControlWindowFaults, TitleBoxesTabAndHints) {
    TempDir dir;
    PlayerRig rig;
    TPlayForm& form = rig.open(Film40(dir));
    ControlParts c(rig.control());
    c->show();
    // The title is its own, whatever the recording's title is.
    EXPECT_EQ(c->windowTitle(), QStringLiteral("控制"));
    EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty() ||
                QGuiApplication::applicationDisplayName() != form.windowTitle());
    // A tool window: a close box, no minimise or maximise box.
    const Qt::WindowFlags flags = c->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Hints show whichever window is active.
    EXPECT_TRUE(c->testAttribute(Qt::WA_AlwaysShowToolTips));
    // Tab visits the track bar, the number and its button: no tool button,
    // least of all the stop button, which ends the program.
    c.SpeedButton4->click();
    std::set<QWidget*> tabbed;
    for (QWidget* w : c->findChildren<QWidget*>())
        if (!w->isWindow() && (w->focusPolicy() & Qt::TabFocus)) tabbed.insert(w);
    EXPECT_EQ(tabbed, (std::set<QWidget*>{c.TrackBar1, c.Edit1, c.Button10}));
}

TEST(ControlWindowFaults, AWrongNumberGivesTheFocusBackSelected) {
    TempDir dir;
    PlayerRig rig;
    TPlayForm& form = rig.open(Film40(dir));
    ControlParts c(rig.control());
    c->show();
    c.SpeedButton4->click();
    c.Edit1->setText(QStringLiteral("299"));
    form.activateWindow();  // as after a message box, which hands the focus back to the player
    c.Button10->click();
    EXPECT_EQ(rig.messages.texts, std::vector<std::string>{"输入的数据有误\n请输入 1 到 40 之间的帧号"});
    QApplication::processEvents();
    EXPECT_TRUE(c.Edit1->hasFocus());
    EXPECT_EQ(c.Edit1->selectedText(), QStringLiteral("299"));

    // A click that brings the focus into the number selects it: typing replaces it.
    c.Button10->setFocus();
    c.Edit1->deselect();
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, c.Edit1->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, c.Edit1->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(c.Edit1, &press);
    QApplication::sendEvent(c.Edit1, &release);
    EXPECT_EQ(c.Edit1->selectedText(), QStringLiteral("299"));
}

TEST(ControlWindowFaults, OnlyALeftClickOnThePicturePauses) {
    TempDir dir;
    for (const int menuEnabled : {0, 1}) {
        PlayerRig rig;
        TPlayForm& form = rig.open(Film40(dir, menuEnabled));
        rig.tick(3);
        const QPointF at(4, 4);
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            QMouseEvent release(QEvent::MouseButtonRelease, at, PlayerParts(form).Image1->mapToGlobal(at), button, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(PlayerParts(form).Image1, &release);
            EXPECT_EQ(form.engine().transport().shown(), Transport::Playing) << "button " << button << ", menu " << menuEnabled;
        }
        QMouseEvent left(QEvent::MouseButtonRelease, at, PlayerParts(form).Image1->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(PlayerParts(form).Image1, &left);
        // The click counts once the double-click interval has passed.
        EXPECT_EQ(form.engine().transport().shown(), Transport::Playing) << "menu " << menuEnabled;
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return form.engine().transport().shown() == Transport::Paused;
        }))
            << "menu " << menuEnabled;
    }
}

// A resize that changes the picture's size (auto scale on, the window
// smaller than the frame and back) redraws the frame at once, paused too: the
// picture is never left white until the next step.
TEST(PlayerWindowFaults, AResizeRedrawsThePictureAtOnce) {
    TempDir dir;
    Film film;
    film.width = 200;
    film.height = 150;
    film.frames = 6;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec(100);
    spec.settings.AutoScale = 1;
    std::vector<Bitmap> drawn;
    PlayerRig rig;
    TPlayForm& form = rig.open(WriteFilm(dir, spec, film, "big", &drawn));
    rig.tick(2);  // frame 2 on screen
    form.N6Click();
    const Bitmap& picture = form.engine().picture().bitmap();
    const struct {
        const char* name;
        QSize window;
        QSize picture;
    } steps[] = {{"smaller: stretched", {100, 75}, {100, 75}}, {"larger: 1:1 again", {400, 300}, {200, 150}}};
    for (const auto& s : steps) {
        form.resize(s.window);
        QCoreApplication::processEvents();
        ASSERT_EQ(QSize(picture.width, picture.height), s.picture) << s.name;
        // The grey of the frame's background, far from the block and the cursor.
        EXPECT_EQ(picture.at(picture.width - 3, picture.height - 3), drawn[2].at(197, 147)) << s.name;
    }
    EXPECT_EQ(PixelCrc(picture), PixelCrc(Screen(drawn[2], 4 + 2, 6 + 2)));
}

// A window is never placed with its title bar off the screen's free area: not
// a recording larger than the screen, not one whose stored place is off it,
// not after leaving full screen.
TEST(PlayerWindowFaults, TheTitleBarStaysOnTheScreen) {
    const QRect area(0, 24, 1280, 1000);  // a panel above
    const struct {
        QPoint at;
        QSize outer;
        QPoint placed;
    } cases[] = {
        {{100, 100}, {640, 480}, {100, 100}},     // fits: left alone
        {{-161, -89}, {1602, 1228}, {0, 24}},     // larger than the area: its top left corner
        {{-300, 500}, {400, 300}, {0, 500}},      // off the left edge
        {{1100, 900}, {400, 300}, {880, 724}},    // off the bottom right: pulled back in
    };
    for (const auto& c : cases) EXPECT_EQ(KeepOnScreen(c.at, c.outer, area), c.placed) << c.at.x() << "," << c.at.y();

    TempDir dir;
    EnsureQtApp();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Film film;
    film.width = screen.width() + 320;
    film.height = screen.height() + 200;
    film.frames = 2;
    const struct {
        const char* name;
        int useWindowPos, left, top;
    } starts[] = {{"centred", 0, 0, 0}, {"stored place off the screen", 1, -400, -300}};
    for (const auto& st : starts) {
        SectionSpec spec = WindowSpec(100);
        spec.settings.UseWindowPos = st.useWindowPos;
        spec.settings.WindowLeft = st.left;
        spec.settings.WindowTop = st.top;
        PlayerRig rig;
        TPlayForm& form = rig.open(WriteFilm(dir, spec, film, "huge"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen.contains(form.frameGeometry().topLeft())) << st.name;
        PlayerParts(form).N1->trigger();  // full screen
        PlayerParts(form).N1->trigger();  // and back
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen.contains(form.frameGeometry().topLeft())) << st.name << ", after full screen";
    }
}

}  // namespace
}  // namespace capsule::testing
