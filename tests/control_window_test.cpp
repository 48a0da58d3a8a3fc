// The control window, the transport commands, the display options and the
// shutdown, driven through the real widgets (offscreen) with a manual clock
// and a sound device that records its commands.

#include "control/ControlForm.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include "demo/DemoRecording.h"

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using Texts = std::vector<std::string>;

// A recording of `frames` small frames whose key frames stand where a
// recorder puts them: every 100 frames of a run, and at each new run.
std::string KeyedRecording(const TempDir& dir, int frames, std::vector<int> newRuns, SectionSpec spec,
                           const char* name = "keyed") {
    // The picture is fixed at 32 by 24, which is why the full-screen test expects a window of that
    // size afterwards.
    SectionWriter w(spec, 32, 24);
    Bitmap picture(32, 24, kGrey);
    for (int i = 0; i < frames; ++i) {
        // The picture lives outside the loop, so each frame adds one pixel to the frame before it.
        // The pixel's place and colour come from the frame number: frame 33 writes 0xFF000021 at
        // (1, 1). After 768 frames the places start over, but with new colours.
        picture.at(i % 32, (i / 32) % 24) = 0xFF000000u | uint32_t(i);
        // A frame listed in newRuns is flagged as the start of a run, which makes it a key frame
        // off the regular grid. With {1992}, the key frames go 1900, 1992, 2092 and so on.
        const bool run = std::find(newRuns.begin(), newRuns.end(), i) != newRuns.end();
        // The cursor's x cycles from 2 to 21 and always stays inside the 32 pixel width. The icon
        // is handed over with frame 0 and later frames pass null.
        w.addFrame(picture, 2 + i % 20, 3, i == 0 ? MarkIcon() : nullptr, run);
    }
    std::vector<SectionWriter> sections;
    // BuildRecordingFile takes a list of sections even when there is one, so the writer is moved
    // into a list of its own.
    sections.push_back(std::move(w));
    WriteFile(dir.file(name), BuildRecordingFile(FakeProgram(), sections));
    return dir.file(name);
}

// A window recording that also carries sound. The interval matters to the callers, because the
// "play" positions they expect are multiples of it.
SectionSpec SoundSpec(int interval = 100) {
    SectionSpec spec = WindowSpec(interval);
    spec.settings.SoundCoding = 1;
    spec.wav = demo::MakeToneWav(3.0, 8000);
    return spec;
}

// Checks the look of the window as it first opens, with the positioning panel still closed. Panel2
// starts at y = 80, below the 76 pixel high window, so its place is fixed before it can be seen.
TEST(ControlWindow, ControlsTextsAndPlaces) {
    TempDir dir;
    SectionSpec spec = WindowSpec();
    spec.settings.ControlEnabled = 1;
    spec.settings.ControlAtStart = 1;
    PlayerRig rig;
    TPlayForm& form = rig.open(KeyedRecording(dir, 250, {}, spec));
    ControlParts c(rig.control());
    EXPECT_EQ(c->windowTitle(), QStringLiteral("控制"));
    EXPECT_TRUE(c->windowFlags() & Qt::Tool);
    EXPECT_TRUE(c->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(c->size(), QSize(282, 76));
    EXPECT_TRUE(c->isVisible());
    // The menu item must agree with the window that ControlAtStart has just opened, otherwise the
    // first click on it would go the wrong way.
    EXPECT_TRUE(PlayerParts(form).N11->isChecked());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect outer = c->frameGeometry();
    // The window stands 50 pixels from the right edge and 100 from the bottom edge of the screen.
    // The frame geometry is used, so the title bar and borders count towards those distances.
    EXPECT_EQ(outer.topLeft(), QPoint(screen.width() - outer.width() - 50, screen.height() - outer.height() - 100));

    const struct {
        QWidget* control;
        QRect place;
        const char* text;
    } controls[] = {
        {c.Panel1, {0, 0, 281, 28}, ""},
        {c.ToolBar1, {1, 1, 279, 26}, ""},
        {c.ToolButton1, {8, 2, 23, 22}, "重新开始"},
        {c.ToolButton2, {31, 2, 23, 22}, "暂停"},
        {c.ToolButton3, {54, 2, 23, 22}, "停止"},
        {c.ToolButton7, {85, 2, 23, 22}, "快放"},
        {c.SpeedButton1, {116, 2, 45, 22}, "菜单"},
        {c.SpeedButton2, {169, 2, 45, 22}, "多节"},
        {c.SpeedButton4, {222, 2, 45, 22}, "定位"},
        {c.TrackBar1, {0, 32, 280, 25}, ""},
        {c.Label1, {8, 60, 228, 13}, ""},
        {c.Panel2, {1, 80, 280, 65}, ""},
    };
    for (const auto& k : controls) {
        EXPECT_EQ(k.control->geometry(), k.place) << k.text;
        auto* button = qobject_cast<QToolButton*>(k.control);
        // Panels, the track bar and the label are checked for their place alone, so their text
        // column is empty.
        if (!button) continue;
        const QString expected = QString::fromUtf8(k.text);
        // The icon buttons carry their words as a tool tip and the others as a label, so a match
        // in either place counts.
        EXPECT_TRUE(button->toolTip() == expected || button->text() == expected) << k.text;
    }
    EXPECT_EQ(c.TrackBar1->maximum(), 2);  // key points at 0, 100 and 200
    EXPECT_EQ(c.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    rig.tick();
    // One tick puts frame 1 on screen, which is shown as number 2 because the read-out counts from
    // one. Seconds are not padded, hence 0:0. The total of 1:23 is 83 seconds for 250 frames,
    // about a third of a second each.
    EXPECT_EQ(c.Label1->text(), QStringLiteral("帧: 2/250 时间: 0:0/1:23"));
}

TEST(ControlWindow, SettingsDecideMenuAndControlWindow) {
    TempDir dir;
    // The first row offers the control window without opening it. The second turns the menu off,
    // which takes SpeedButton1 with it. The third shows that ControlAtStart has no effect while
    // ControlEnabled is 0.
    const struct {
        int32_t menu, control, atStart;
        bool offered, speedButton1, n11Enabled, shown;
    } cases[] = {
        {1, 1, 0, true, true, true, false},
        {0, 1, 1, false, false, true, true},
        {1, 0, 1, true, true, false, false},
    };
    for (const auto& k : cases) {
        SectionSpec spec = WindowSpec();
        spec.settings.MenuEnabled = k.menu;
        spec.settings.ControlEnabled = k.control;
        spec.settings.ControlAtStart = k.atStart;
        PlayerRig rig;
        TPlayForm& form = rig.open(KeyedRecording(dir, 20, {}, spec));
        EXPECT_EQ(form.menuOffered(), k.offered);
        EXPECT_EQ(ControlParts(rig.control()).SpeedButton1->isEnabled(), k.speedButton1);
        EXPECT_EQ(PlayerParts(form).N11->isEnabled(), k.n11Enabled);
        EXPECT_EQ(rig.control().isVisible(), k.shown);
    }
    // Without a menu, pausing shows the control window: the only way back.
    SectionSpec spec = WindowSpec();
    spec.settings.MenuEnabled = 0;
    PlayerRig rig;
    TPlayForm& form = rig.open(KeyedRecording(dir, 20, {}, spec));
    // The window has to be hidden at this point, or its being visible after the pause would prove
    // nothing.
    ASSERT_FALSE(rig.control().isVisible());
    form.N6Click();
    EXPECT_TRUE(rig.control().isVisible());
}

// The transport states as the menu and the buttons show them.
struct Shown {
    // The first four fields belong to pausing and the next four to fast play, each as menu item
    // and then button. Look and the expected values fill them by position, so a change of order
    // has to be made in those places too.
    bool n6Checked, n6Enabled, b2Down, b2Enabled, n12Checked, n12Enabled, b7Down, b7Enabled;
    int period;
};

// Takes a snapshot from the live widgets and the manual timers. It has to be called again after
// each action, since an earlier result does not follow the player.
Shown Look(TPlayForm& form, PlayerRig& rig) {
    ControlParts c(rig.control());
    return {PlayerParts(form).N6->isChecked(),  PlayerParts(form).N6->isEnabled(),  c.ToolButton2->isChecked(), c.ToolButton2->isEnabled(),
            PlayerParts(form).N12->isChecked(), PlayerParts(form).N12->isEnabled(), c.ToolButton7->isChecked(), c.ToolButton7->isEnabled(),
            rig.timers.period(EngineProbe(form.engine()).FrameTimer())};
}

void ExpectShown(const Shown& got, const Shown& want, const std::string& when) {
    // The fields are compared in two groups, so a failure tells at once whether the pause marks or
    // the fast play marks are wrong.
    EXPECT_EQ(std::tuple(got.n6Checked, got.n6Enabled, got.b2Down, got.b2Enabled),
              std::tuple(want.n6Checked, want.n6Enabled, want.b2Down, want.b2Enabled))
        << when;
    EXPECT_EQ(std::tuple(got.n12Checked, got.n12Enabled, got.b7Down, got.b7Enabled),
              std::tuple(want.n12Checked, want.n12Enabled, want.b7Down, want.b7Enabled))
        << when;
    EXPECT_EQ(got.period, want.period) << when;
}

TEST(Transport, EveryTransitionWithItsMarksButtonsPeriodAndSound) {
    TempDir dir;
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(KeyedRecording(dir, 250, {}, SoundSpec(100)));
    ControlParts c(rig.control());
    // The three expected states at an interval of 100 ms. Pausing and fast play shut each other
    // out: in one, the controls of the other are disabled. The frame timer keeps its 100 ms while
    // paused, and fast play sets it to 100 / 5 = 20.
    const Shown playing{false, true, false, true, false, true, false, true, 100};
    const Shown paused{true, true, true, true, false, false, false, false, 100};
    const Shown fast{false, false, false, false, true, true, true, true, 20};
    ExpectShown(Look(form, rig), playing, "start");
    // Moving off the first frame makes the sound position telling: with the counter at 3, playback
    // resumes the sound at 3 * 100 = 300 ms.
    rig.tick(2);  // the counter is 3
    rig.sound.commands.clear();

    // The refused steps call the click handlers directly, which gets past the disabled menu items.
    // They show that the handlers themselves refuse the change and leave the sound alone.
    const struct {
        const char* what;
        std::function<void()> act;
        Shown after;
        Texts sound;
    } steps[] = {
        {"pause by the button", [&] { c.ToolButton2->click(); }, paused, {"stop"}},
        {"fast refused while paused", [&] { form.N12Click(); }, paused, {}},
        {"resume by a click on the picture", [&] { emit PlayerParts(form).Image1->clicked(); }, playing, {"play 300"}},
        {"fast by the menu", [&] { PlayerParts(form).N12->trigger(); }, fast, {"stop"}},
        {"a click on the picture does nothing", [&] { emit PlayerParts(form).Image1->clicked(); }, fast, {}},
        {"pause refused in fast play", [&] { form.N6Click(); }, fast, {}},
        {"fast off by the button", [&] { c.ToolButton7->click(); }, playing, {"stop", "play 300"}},
    };
    // The steps build on each other, so their order matters. There is no tick between them, so the
    // counter stays at 3 and both returns to normal play give "play 300". The last step leaves the
    // player playing, as the part after the loop needs.
    for (const auto& s : steps) {
        rig.sound.commands.clear();
        s.act();
        ExpectShown(Look(form, rig), s.after, s.what);
        EXPECT_EQ(rig.sound.commands, s.sound) << s.what;
    }

    // Restart while paused: frame 0 is drawn and playback stays paused and silent.
    form.N6Click();
    // Pausing has just recorded a "stop". Clearing it here means that whatever is found below came
    // from the restart.
    rig.sound.commands.clear();
    form.N4Click();
    EXPECT_EQ(form.engine().play().counter(), 1);
    ExpectShown(Look(form, rig), paused, "restart while paused");
    EXPECT_TRUE(rig.sound.commands.empty());
    form.N6Click();  // resume plays on from frame 1
    // The restart set the counter back to 1, so the sound begins at 1 * 100 = 100 ms.
    EXPECT_EQ(rig.sound.commands, (Texts{"play 100"}));

    // Restart during fast play: fast and silent from the first frame.
    form.N12Click();
    // Five ticks take playback away from the start, so a counter of 1 after the restart shows that
    // it really went back.
    rig.tick(5);
    rig.sound.commands.clear();
    c.ToolButton1->click();
    EXPECT_EQ(form.engine().play().counter(), 1);
    ExpectShown(Look(form, rig), fast, "restart in fast play");
    EXPECT_TRUE(rig.sound.commands.empty());
    EXPECT_EQ(rig.timers.period(EngineProbe(form.engine()).FrameTimer()), 20);
}

TEST(Transport, FastPlayPeriodIsAFifthAndAtLeastOneMillisecond) {
    TempDir dir;
    // The division drops the fraction: 333 / 5 gives 66 and 9 / 5 gives 1. For 4 the result would
    // be 0, which the lower limit raises to 1.
    for (const auto& [interval, period] : {std::pair{333, 66}, std::pair{4, 1}, std::pair{9, 1}, std::pair{100, 20}}) {
        PlayerRig rig;
        TPlayForm& form = rig.open(KeyedRecording(dir, 10, {}, WindowSpec(interval)));
        form.N12Click();
        EXPECT_EQ(rig.timers.period(EngineProbe(form.engine()).FrameTimer()), period) << interval;
    }
}

// [ and ] step through the speeds, Backspace goes back to 1: the pictures'
// timers follow (fast play keeps a fifth of the recorded pace), the sound is
// told, and the read-out and the title show any speed but 1.
TEST(Speed, KeysStepThroughTheSpeedsAndEverythingFollows) {
    TempDir dir;
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(KeyedRecording(dir, 250, {}, SoundSpec(100)));
    ControlParts c(rig.control());
    c->show();
    // sendEvent delivers the key before it returns, so the checks can follow without running an
    // event loop.
    auto press = [&](int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &e);
    };
    auto periods = [&] {
        // The timer numbers are asked for on each call, so the result stays right even if a change
        // of speed replaces the timers.
        const EngineProbe probe(form.engine());
        return std::pair(rig.timers.period(probe.FrameTimer()), rig.timers.period(probe.CursorTimer()));
    };
    EXPECT_EQ(periods(), std::pair(100, 50));
    rig.sound.commands.clear();
    // Periods are the recorded ones divided by the speed and rounded to the nearest millisecond,
    // halves upwards. At 1.5 the frame timer gets 100 / 1.5 = 67 and the cursor timer 50 / 1.5 =
    // 33; at 4 the cursor timer gets 12.5, so 13. Fast play, in contrast, drops the fraction.
    const struct {
        int key;
        double speed;
        int framePeriod, cursorPeriod;
    } steps[] = {
        {Qt::Key_BracketRight, 1.25, 80, 40}, {Qt::Key_BracketRight, 1.5, 67, 33},
        {Qt::Key_BracketRight, 1.75, 57, 29}, {Qt::Key_BracketRight, 2, 50, 25},
        {Qt::Key_BracketRight, 2.5, 40, 20},  {Qt::Key_BracketRight, 3, 33, 17},
        {Qt::Key_BracketRight, 4, 25, 13},    {Qt::Key_BracketRight, 4, 25, 13},  // the fastest stays
        {Qt::Key_Backspace, 1, 100, 50},      {Qt::Key_BracketLeft, 0.75, 133, 67},
        {Qt::Key_BracketLeft, 0.5, 200, 100}, {Qt::Key_BracketLeft, 0.25, 400, 200},
        {Qt::Key_BracketLeft, 0.25, 400, 200},  // the slowest stays
    };
    for (const auto& st : steps) {
        press(st.key);
        // An exact comparison is fine here because each speed in the table is a multiple of a
        // quarter, which a double holds without rounding.
        EXPECT_EQ(form.engine().clock().speed(), st.speed);
        EXPECT_EQ(periods(), std::pair(st.framePeriod, st.cursorPeriod)) << st.speed;
    }
    // Thirteen keys give eleven commands: the second press at 4 and the second at 0.25 change
    // nothing and must not reach the sound. A new speed is sent by itself, without a stop and a
    // new play.
    EXPECT_EQ(rig.sound.commands,
              (Texts{"speed 1.25", "speed 1.5", "speed 1.75", "speed 2", "speed 2.5", "speed 3", "speed 4", "speed 1",
                     "speed 0.75", "speed 0.5", "speed 0.25"}));
    rig.tick();
    EXPECT_TRUE(c.Label1->text().endsWith(QStringLiteral(" 0.25×"))) << c.Label1->text().toStdString();
    EXPECT_TRUE(form.windowTitle().contains(QStringLiteral("0.25× "))) << form.windowTitle().toStdString();

    form.N12Click();  // fast play: a fifth of the recorded pace, whatever the speed
    // 100 / 5 = 20. A fifth of the slowed pace would be 400 / 5 = 80.
    EXPECT_EQ(periods().first, 20);
    form.N12Click();
    // Leaving fast play returns to the chosen speed of 0.25 and not to 1, so fast play must not
    // overwrite it.
    EXPECT_EQ(periods().first, 400);
    press(Qt::Key_Backspace);
    rig.tick();
    EXPECT_FALSE(c.Label1->text().contains(QStringLiteral("×"))) << c.Label1->text().toStdString();
    EXPECT_FALSE(form.windowTitle().contains(QStringLiteral("×")));
}

// The keyboard, in the player window and in the control window: each key's
// effect on the frame on screen, the transport, the sound and the options,
// and the note it shows. The frame number being typed keeps its keys.
TEST(Keys, TheKeyMapDrivesThePlayer) {
    TempDir dir;
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(KeyedRecording(dir, 250, {}, SoundSpec(100)));
    ControlParts c(rig.control());
    c->show();
    c.SpeedButton4->click();  // the panel, with the frame number
    rig.tick(100);            // frame 100 on screen
    Engine& engine = form.engine();
    // A missing or hidden label gives an empty text, so a match with a step's note also proves
    // that the note is visible. It is looked up in the player window, even for keys sent to the
    // control window.
    auto note = [&] {
        const QLabel* label = form.findChild<QLabel*>(QStringLiteral("note"));
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    };
    // At 100 ms a frame, 5 seconds are 50 frames. 60 seconds are 600, more than the recording has,
    // so those jumps stop at frames 249 and 0. Half of 250 is frame 125. The digit typed into
    // Edit1 belongs to the edit field: frame, state and the previous step's note all stay as they
    // were.
    const struct {
        const char* name;
        QWidget* into;
        int key;
        Qt::KeyboardModifiers modifiers;
        int32_t shownAfter;  // the frame on screen
        Transport::State transport;
        const char* note;
    } steps[] = {
        {"5 s on", &form, Qt::Key_Right, Qt::NoModifier, 150, Transport::Playing, "+5 秒"},
        {"5 s back", &form, Qt::Key_Left, Qt::NoModifier, 100, Transport::Playing, "−5 秒"},
        {"60 s on: the last frame", &form, Qt::Key_Up, Qt::NoModifier, 249, Transport::Playing, "+60 秒"},
        {"60 s back: the first", &form, Qt::Key_Down, Qt::NoModifier, 0, Transport::Playing, "−60 秒"},
        {"back at the first stays", &form, Qt::Key_Left, Qt::NoModifier, 0, Transport::Playing, "−5 秒"},
        {"50 %", &form, Qt::Key_5, Qt::NoModifier, 125, Transport::Playing, "50%"},
        {"a frame on, paused", &form, Qt::Key_Period, Qt::NoModifier, 126, Transport::Paused, "后一帧"},
        {"a frame back", &form, Qt::Key_Comma, Qt::NoModifier, 125, Transport::Paused, "前一帧"},
        {"space resumes", &form, Qt::Key_Space, Qt::NoModifier, 125, Transport::Playing, "播放"},
        {"from the control window", c.Edit2, Qt::Key_Right, Qt::NoModifier, 175, Transport::Playing, "+5 秒"},
        {"from its track bar", c.TrackBar1, Qt::Key_Space, Qt::NoModifier, 175, Transport::Paused, "暂停"},
        {"typed into the frame number", c.Edit1, Qt::Key_3, Qt::NoModifier, 175, Transport::Paused, "暂停"},
        {"home", &form, Qt::Key_Home, Qt::NoModifier, 0, Transport::Paused, "从头"},
    };
    // Each step starts from the frame and state the one before it left behind, so a row cannot be
    // moved or removed without working out the later ones again.
    for (const auto& st : steps) {
        // The digit needs its text as well as its key code, because a line edit inserts the text
        // of the event. The other keys are commands and go without one.
        QKeyEvent e(QEvent::KeyPress, st.key, st.modifiers, st.key == Qt::Key_3 ? QStringLiteral("3") : QString());
        QCoreApplication::sendEvent(st.into, &e);
        // The counter is one ahead of the frame on screen, counted from zero: frame 150 goes with
        // a counter of 151.
        EXPECT_EQ(engine.play().counter() - 1, st.shownAfter) << st.name;
        EXPECT_EQ(engine.transport().shown(), st.transport) << st.name;
        EXPECT_EQ(note(), st.note) << st.name;
    }
    // The steps included a jump to the last frame while playing, and that alone must not end the
    // player.
    EXPECT_FALSE(form.closed());

    // The sound: heard from the picture's time after a jump, off and on again with M.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    // The step table ended paused on frame 0. Playback has to run again, since a jump while paused
    // starts no sound.
    QCoreApplication::sendEvent(&form, &space);
    rig.sound.commands.clear();
    for (const int key : {Qt::Key_Right, Qt::Key_M, Qt::Key_Right, Qt::Key_M}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &e);
    }
    // The first jump goes to frame 50, counter 51, so the sound restarts at 5100 ms. M stops it.
    // The second jump, made while the sound is off, sends a stop but no play. The last M picks the
    // sound up at the new place, frame 100, which is 10100 ms.
    EXPECT_EQ(rig.sound.commands, (Texts{"stop", "play 5100", "stop", "stop", "play 10100"}));

    QKeyEvent t(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier);
    // The value is read first and then compared, so the check holds whichever way the option
    // starts.
    const bool shown = engine.checks().showTime;
    QCoreApplication::sendEvent(&form, &t);
    EXPECT_NE(engine.checks().showTime, shown);
    QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    QCoreApplication::sendEvent(c.Edit2, &q);
    // Q was sent to a field of the control window, yet it is the player that closes.
    EXPECT_TRUE(form.closed());
}

TEST(TrackBar, SeeksShowTheirKeyFrameAndTheSoundFollows) {
    TempDir dir;
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    // 2354 frames, a new run at 1992: key points 0, 100, ... 1900, 1992, 2092, 2192, 2292.
    TPlayForm& form = rig.open(KeyedRecording(dir, 2354, {1992}, SoundSpec(100)));
    ControlParts c(rig.control());
    Engine& engine = form.engine();
    // Twenty key points from 0 to 1900 and four from 1992 on make 24, so the last position is 23.
    ASSERT_EQ(c.TrackBar1->maximum(), 23);
    int shown = 0;
    // Counts the steps the engine reports. A jump to a key frame should take exactly one, with no
    // frames drawn on the way.
    rig.onStep = [&](int32_t, int32_t) { ++shown; };

    // Position 5 is frame 500, so the counter becomes 501 and the sound starts at 50100 ms.
    // Position 23 is frame 2292 and position 20 the new run at 1992. Setting the same value makes
    // the slider send no signal, so the next row calls the handler itself, which must also see
    // that nothing moved. Restarting with the thumb already at 0 still has to draw frame 0.
    const struct {
        const char* what;
        std::function<void()> act;
        int steps;
        int32_t counter;
        Texts sound;
    } cases[] = {
        {"position 5", [&] { c.TrackBar1->setValue(5); }, 1, 501, {"stop", "play 50100"}},
        {"the same position", [&] { c.TrackBar1->setValue(5); }, 0, 501, {}},
        {"LastTrackPos by hand", [&] { c->TrackBar1Change(); }, 0, 501, {}},
        {"the last position", [&] { c.TrackBar1->setValue(23); }, 1, 2293, {"stop", "play 229300"}},
        {"restart from there", [&] { form.N4Click(); }, 1, 1, {"stop", "play 100"}},
        {"restart with the thumb at 0", [&] { form.N4Click(); }, 1, 1, {"stop", "play 100"}},
        {"paused: no sound", [&] { form.N6Click(); c.TrackBar1->setValue(20); }, 1, 1993, {"stop"}},
    };
    for (const auto& k : cases) {
        // Both records are emptied before the action, so the counts belong to this case alone
        // while the position carries over from the previous one.
        shown = 0;
        rig.sound.commands.clear();
        k.act();
        EXPECT_EQ(shown, k.steps) << k.what;
        EXPECT_EQ(engine.play().counter(), k.counter) << k.what;
        EXPECT_EQ(rig.sound.commands, k.sound) << k.what;
        // However the jump came about, the step state must be back at 0 and the sub-step count at
        // its limit, ready for normal playback.
        EXPECT_EQ(EngineProbe(engine).StepState(), 0) << k.what;
        EXPECT_EQ(EngineProbe(engine).SubStepCount(), EngineProbe(engine).SubStepLimit()) << k.what;
    }
    EXPECT_TRUE(c.Label1->text().startsWith(QStringLiteral("帧: 1993/2354 时间: "))) << c.Label1->text().toStdString();
    EXPECT_EQ(c.TrackBar1->value(), 20);

    // Playback moves the thumb one key point at a time while the window is shown.
    form.N6Click();
    c->show();
    // Frame 1992 is on screen, so 99 ticks end on frame 2091, the last one before the next key
    // point.
    rig.tick(99);  // frames 1993 .. 2091
    EXPECT_EQ(c.TrackBar1->value(), 20);
    rig.tick();  // frame 2092 starts key point 21
    EXPECT_EQ(c.TrackBar1->value(), 21);
    EXPECT_EQ(c.TrackBar1->value(), 21);
}

TEST(TrackBar, ShowingTheWindowPutsTheThumbWithoutASeek) {
    TempDir dir;
    PlayerRig rig;
    rig.open(KeyedRecording(dir, 350, {}, WindowSpec()));
    ControlParts c(rig.control());
    // The key points are 0, 100, 200 and 300, so frame 150 belongs to position 1.
    rig.tick(150);  // the frame on screen is 150
    int shown = 0;
    // Set after the ticks, so that playback is not counted. Whatever it counts comes from showing
    // the window, where moving the thumb must not be taken for a seek by the user.
    rig.onStep = [&](int32_t, int32_t) { ++shown; };
    c->show();
    EXPECT_EQ(c.TrackBar1->value(), 1);
    EXPECT_EQ(shown, 0);
    c->hide();
    rig.onStep = nullptr;
    // 150 + 180 = 330 lies beyond the key point at 300, which is position 3, and still short of
    // the end at 350.
    rig.tick(180);  // past the last key point
    c->show();
    EXPECT_EQ(c.TrackBar1->value(), 3);
}

TEST(TrackBar, OneKeyPointOrAnUnreadableTableLeavesRestartHarmless) {
    TempDir dir;
    {
        PlayerRig rig;
        TPlayForm& form = rig.open(KeyedRecording(dir, 30, {}, WindowSpec()));
        // Thirty frames do not reach a second key point, so the track bar has a single position
        // and cannot report a move. Restart has to work without it.
        EXPECT_EQ(ControlParts(rig.control()).TrackBar1->maximum(), 0);
        rig.tick(5);
        form.N4Click();
        EXPECT_EQ(form.engine().play().counter(), 1);
    }
    // A key point line that is not a number: one message, and playback goes on.
    SectionSpec spec = WindowSpec();
    const std::string path = KeyedRecording(dir, 30, {}, spec, "bad");
    auto bytes = ReadFile(path);
    // Counted from the end of the file, the footer, the settings and four more bytes follow the
    // text. Taking them off the size gives the place where the text ends.
    const size_t textEnd = bytes.size() - kFooterSize - kSettingsSize - 4;
    bytes[textEnd - 3] = 'x';  // inside the last line (the offset of key point 0)
    WriteFile(path, bytes);
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    // The test stops here unless there is exactly one message, because the next line reads the
    // first entry.
    ASSERT_EQ(rig.messages.texts.size(), 1u);
    EXPECT_NE(rig.messages.texts[0].find("seeking is off"), std::string::npos);
    rig.tick(3);
    // Without a usable table, neither restart nor the track bar may move anything: the counter
    // stays at the 4 that three ticks gave it. The next tick then brings 5, so playback was not
    // left stuck.
    form.N4Click();
    ControlParts(rig.control()).TrackBar1->setValue(1);
    EXPECT_EQ(form.engine().play().counter(), 4);
    EXPECT_EQ(EngineProbe(form.engine()).StepState(), 0);
    rig.tick();
    EXPECT_EQ(form.engine().play().counter(), 5);
}

TEST(DisplayOptions, MenuOrderCaptionsAndChecks) {
    TempDir dir;
    SectionSpec spec = WindowSpec();
    spec.settings.ShowTime = 1;
    spec.settings.AutoExit = 1;
    PlayerRig rig;
    TPlayForm& form = rig.open(KeyedRecording(dir, 10, {}, spec));
    const char* captions[] = {"全屏幕", "显示时间", "自动缩放", "循环播放", "",   "重新开始", "暂停",
                              "快速播放", "",      "控制窗体", "",      "结束自动退出", "退出", "",
                              "",       "跳过空闲", "退出并记住位置"};  // the part after the section items
    const auto actions = PlayerParts(form).PopupMenu1->actions();
    // A menu of another length ends the test here, before the loop can reach past the end of the
    // list.
    ASSERT_EQ(actions.size(), 17);
    for (int i = 0; i < 17; ++i) {
        // An empty caption stands for a separator. Section items would go between the two
        // neighbouring separators at 13 and 14; this recording has one section, so there are none.
        EXPECT_EQ(actions[i]->isSeparator(), captions[i][0] == '\0') << i;
        if (captions[i][0]) {
            EXPECT_EQ(actions[i]->text(), QString::fromUtf8(captions[i])) << i;
        }
    }
    EXPECT_FALSE(PlayerParts(form).N1->isChecked());
    // The check marks come from the recording's settings: ShowTime ticks N10 and AutoExit ticks
    // N7.
    EXPECT_TRUE(PlayerParts(form).N10->isChecked());
    EXPECT_FALSE(PlayerParts(form).N2->isChecked());
    EXPECT_FALSE(PlayerParts(form).N3->isChecked());
    EXPECT_TRUE(PlayerParts(form).N7->isChecked());
}

TEST(DisplayOptions, LoopAndExitAtTheEndAreOneChoice) {
    TempDir dir;
    // The option clicked flips and the other takes the opposite value. With loop 1 and exit 0, a
    // click on exit gives loop 0 and exit 1. The rows that start with both on or both off also end
    // with exactly one on.
    const struct {
        int32_t loop, exit;
        bool clickLoop;
        bool loopAfter, exitAfter;
    } cases[] = {
        {1, 1, true, false, true},  {0, 0, false, false, true}, {1, 0, true, false, true},
        {0, 1, true, true, false},  {1, 0, false, false, true}, {0, 1, false, true, false},
    };
    for (const auto& k : cases) {
        SectionSpec spec = WindowSpec();
        spec.settings.LoopPlay = k.loop;
        spec.settings.AutoExit = k.exit;
        PlayerRig rig;
        TPlayForm& form = rig.open(KeyedRecording(dir, 10, {}, spec));
        (k.clickLoop ? PlayerParts(form).N3 : PlayerParts(form).N7)->trigger();
        EXPECT_EQ(PlayerParts(form).N3->isChecked(), k.loopAfter);
        EXPECT_EQ(PlayerParts(form).N7->isChecked(), k.exitAfter);
        // The settings are checked along with the marks, since a menu that shows one choice while
        // the engine follows another would otherwise pass.
        EXPECT_EQ(form.engine().settings().LoopPlay, k.loopAfter ? 1 : 0);
        EXPECT_EQ(form.engine().settings().AutoExit, k.exitAfter ? 1 : 0);
    }
}

TEST(DisplayOptions, ResizeLayoutRule) {
    TempDir dir;
    // Built by hand because KeyedRecording makes 32 by 24 pictures, too small to overflow a
    // window.
    SectionWriter w(WindowSpec(), 800, 600);
    w.addFrame(Bitmap(800, 600, kGrey), 1, 1, MarkIcon());
    w.addFrame(Bitmap(800, 600, kGrey), 1, 1);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    WriteFile(dir.file("big"), BuildRecordingFile(FakeProgram(), sections));
    // A picture that fits is centred: (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. Each
    // direction is judged by itself, so at 640 by 700 the width shrinks to 640 while the height
    // stays 600 and is centred at (700 - 600) / 2 = 50. The proportions are not kept.
    const struct {
        bool autoScale;
        QSize client;
        QRect image;
        bool stretch;
    } cases[] = {
        {true, {1024, 768}, {112, 84, 800, 600}, false},
        {true, {640, 480}, {0, 0, 640, 480}, true},
        {false, {640, 480}, {0, 0, 800, 600}, false},  // the overflowing size is kept
        {true, {640, 700}, {0, 50, 640, 600}, true},   // wider only
        {false, {1024, 768}, {112, 84, 800, 600}, false},
    };
    for (const auto& k : cases) {
        // A fresh engine for each case, so that the layout of one size cannot influence the next.
        EngineRig rig;
        rig.area = QSize(1024, 768);
        Engine& engine = rig.open(dir.file("big"));
        // The option is set for the full area, where the picture fits. The stretching checked
        // below therefore comes from relayout with the smaller size.
        engine.setAutoScale(k.autoScale, rig.area);
        engine.relayout(k.client);
        const ImageLayout& l = engine.picture().layout();
        EXPECT_EQ(QRect(l.left, l.top, l.width, l.height), k.image) << k.client.width();
        EXPECT_EQ(EngineProbe(engine).StretchMode(), k.stretch) << k.client.width();
    }
    // Auto scale switched on in a small window stretches at once, without a new layout.
    EngineRig rig;
    rig.area = QSize(1024, 768);
    Engine& engine = rig.open(dir.file("big"));
    engine.setAutoScale(true, QSize(640, 480));
    EXPECT_TRUE(EngineProbe(engine).StretchMode());
    // Stretching is on, yet the layout still has the recorded width. A new one is made by
    // relayout, which has not been called here.
    EXPECT_EQ(engine.picture().layout().width, 800);
    engine.setAutoScale(false, QSize(640, 480));
    EXPECT_FALSE(EngineProbe(engine).StretchMode());
}

TEST(DisplayOptions, FullScreenOffAndOn) {
    TempDir dir;
    for (int32_t useWindowPos : {1, 0}) {
        SectionSpec spec = WindowSpec();
        spec.settings.Sizeable = 0;
        spec.settings.Maximized = 1;  // borderless and maximised: full screen
        spec.settings.UseWindowPos = useWindowPos;
        spec.settings.WindowLeft = 120;
        spec.settings.WindowTop = 60;
        PlayerRig rig;
        TPlayForm& form = rig.open(KeyedRecording(dir, 10, {}, spec));
        // Full screen was not asked for by name: it follows from the missing border together with
        // the maximised state.
        ASSERT_TRUE(PlayerParts(form).N1->isChecked());
        PlayerParts(form).N1->trigger();  // leave
        EXPECT_FALSE(PlayerParts(form).N1->isChecked());
        EXPECT_EQ(form.engine().settings().FullScreen, 0);
        EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);
        // Leaving full screen gives the window the size of the recorded picture, not the size it
        // had while maximised.
        EXPECT_EQ(form.size(), QSize(32, 24));
        if (useWindowPos) {
            // The recorded place is compared with a tolerance of 4 pixels over both directions
            // together, as the window frame may shift it slightly. Without UseWindowPos no
            // particular place is expected.
            EXPECT_LE((form.frameGeometry().topLeft() - QPoint(120, 60)).manhattanLength(), 4);
        }
        EXPECT_EQ(EngineProbe(form.engine()).StepState(), 0);
        PlayerParts(form).N1->trigger();  // enter again
        EXPECT_TRUE(PlayerParts(form).N1->isChecked());
        EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
        // Switching the window back and forth must not leave the engine in the middle of a step.
        EXPECT_EQ(EngineProbe(form.engine()).StepState(), 0);
    }
}

TEST(Shutdown, FromEverySourceInEveryState) {
    TempDir dir;
    // Both recordings are written once and reopened for each of the 30 combinations.
    const std::string silent = KeyedRecording(dir, 30, {}, WindowSpec(100), "silent");
    const std::string loud = KeyedRecording(dir, 30, {}, SoundSpec(100), "loud");
    enum Source { Exit, StopButton, Escape, CloseBox, End };
    enum State { Playing, Paused, Fast };
    for (Source source : {Exit, StopButton, Escape, CloseBox, End})
        for (State state : {Playing, Paused, Fast})
            for (bool sound : {false, true}) {
                const std::string what = "source " + std::to_string(source) + " state " + std::to_string(state) +
                                         (sound ? " with sound" : "");
                PlayerRig rig;
                rig.soundPath = dir.file("wumb.wav");
                TPlayForm& form = rig.open(sound ? loud : silent);
                // The timer numbers are noted while the player is running, so they can still be
                // looked up after the shutdown.
                const uint32_t frameTimer = EngineProbe(form.engine()).FrameTimer(), cursorTimer = EngineProbe(form.engine()).CursorTimer();
                if (state == Paused) form.N6Click();
                if (state == Fast) form.N12Click();
                // Drops what opening, pausing and fast play sent, so the sound checks below
                // concern the shutdown alone.
                rig.sound.commands.clear();
                switch (source) {
                    case Exit: PlayerParts(form).N8->trigger(); break;
                    case StopButton: ControlParts(rig.control()).ToolButton3->click(); break;
                    case Escape: {
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QCoreApplication::sendEvent(&form, &escape);
                        break;
                    }
                    case CloseBox: form.close(); break;
                    case End:
                        // Ticks do not advance a paused player, so it is resumed first or it would
                        // never reach the end.
                        if (state == Paused) form.N6Click();
                        // Thirty frames need fewer than 40 ticks. The limit turns a player that
                        // fails to close into a failed check instead of an endless loop.
                        for (int i = 0; i < 40 && !form.closed(); ++i) rig.tick();
                        break;
                }
                EXPECT_TRUE(form.closed()) << what;
                EXPECT_FALSE(rig.timers.alive(frameTimer)) << what;
                EXPECT_FALSE(rig.timers.alive(cursorTimer)) << what;
                // The timer resolution taken for playback has to be given back, whichever way the
                // player was closed.
                EXPECT_EQ(rig.timers.periodsHeld, 0) << what;
                // -1 marks an engine that has been shut down, as opposed to the 0 found between
                // steps.
                EXPECT_EQ(EngineProbe(form.engine()).StepState(), -1) << what;
                if (sound) {
                    ASSERT_FALSE(rig.sound.commands.empty()) << what;
                    // Closing must be the last command, as nothing may be sent to the device after
                    // it.
                    EXPECT_EQ(rig.sound.commands.back(), "close wait") << what;
                }
                if (!sound) {
                    // A recording without sound sends the device nothing, not even a close,
                    // although a sound path was set.
                    EXPECT_TRUE(rig.sound.commands.empty()) << what;
                }
                EXPECT_TRUE(rig.messages.texts.empty()) << what;
            }
}

}  // namespace
}  // namespace capsule::testing
