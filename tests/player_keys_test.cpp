// The player window as a user of other players meets it: what each key and
// click does in each transport state, the overlays Escape closes first, the
// place every close remembers, one time for the title and the read-outs, the
// key list at small sizes, and a jump that the sound follows.

#include "control/ControlForm.h"
#include "demo/Scene.h"
#include "engine/EngineProbe.h"
#include "player/Find.h"
#include "player/KeyList.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"
#include "support/WindowParts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <cstdlib>
#include <optional>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr int kFrames = 30;        // per section
constexpr int32_t kInterval = 100;  // ms per frame

void Press(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&window, &e);
}

// Every frame of every section its own picture: section s's frame i has
// pixel (i, s) white on grey.
Bitmap Drawn(int section, int frame) {
    Bitmap b(64, 48, kGrey);
    b.at(frame % 64, section) = 0xFFFFFFFFu;
    return b;
}

// Three sections "A", "B", "C" of 30 frames of 100 ms, key frames every 10.
std::string ThreeSections(const TempDir& dir, const char* name = "three") {
    std::vector<SectionWriter> writers;
    for (int s = 0; s < 3; ++s) {
        SectionSpec spec = WindowSpec(kInterval);
        spec.name = std::string(1, char('A' + s));
        spec.keyInterval = 10;
        spec.settings.ControlEnabled = 1;
        SectionWriter w(spec, 64, 48);
        for (int i = 0; i < kFrames; ++i) w.addFrame(Drawn(s, i), 4, 6, i == 0 ? MarkIcon() : nullptr);
        writers.push_back(std::move(w));
    }
    const std::string path = dir.file(name);
    WriteFile(path, BuildRecordingFile(FakeProgram(), writers));
    return path;
}

// Puts the transport into `state` from playing.
void Enter(Engine& engine, Transport::State state) {
    if (state == Transport::Paused) engine.togglePause();
    if (state == Transport::FastPlay) engine.toggleFastPlay();
    ASSERT_EQ(engine.transport().shown(), state);
}

const char* Name(Transport::State s) {
    return s == Transport::Paused ? "paused" : s == Transport::FastPlay ? "fast" : "playing";
}

// Where the picture stands: (section, frame on screen), and whether its
// pixels are that frame's (the cursor drawn over it left aside).
struct Place {
    int section;
    int32_t frame;
    bool operator==(const Place&) const = default;
};
Place Here(Engine& e) { return {e.play().section(), e.play().shown()}; }
bool ShowsDrawn(Engine& e) {
    const Bitmap& b = e.picture().bitmap();
    const Bitmap want = As565(Drawn(e.play().section(), e.play().shown()));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x)
            if (b.at(x, y) != want.at(x, y)) return false;
    return true;
}

// Every move by key or by the find list keeps the transport as it was, and
// lands where a hand count says.
TEST(PlayerKeys, EveryMoveKeepsTheTransportAndLandsOnItsFrame) {
    TempDir dir;
    const std::string path = ThreeSections(dir);
    const struct {
        const char* name;
        Place from;
        std::function<void(TPlayForm&)> act;
        Place to;
    } moves[] = {
        {"PgDn", {0, 5}, [](TPlayForm& f) { Press(f, Qt::Key_PageDown); }, {1, 0}},
        {"PgUp", {2, 7}, [](TPlayForm& f) { Press(f, Qt::Key_PageUp); }, {1, 0}},
        // The start of the recording, not of the section being played.
        {"Home", {2, 12}, [](TPlayForm& f) { Press(f, Qt::Key_Home); }, {0, 0}},
        {"Home in the first section", {0, 12}, [](TPlayForm& f) { Press(f, Qt::Key_Home); }, {0, 0}},
        // 5 s is 50 frames of 100 ms: from 23 past the last frame, which it stops at.
        {"Right", {1, 3}, [](TPlayForm& f) { Press(f, Qt::Key_Right); }, {1, 29}},
        {"Left", {1, 23}, [](TPlayForm& f) { Press(f, Qt::Key_Left); }, {1, 0}},
        {"5", {1, 3}, [](TPlayForm& f) { Press(f, Qt::Key_5); }, {1, 15}},
        {"a place found in another section", {0, 4},
         [](TPlayForm& f) { f.engine().seekTo(2, 17); }, {2, 17}},
        {"a place found in this section", {1, 25},
         [](TPlayForm& f) { f.engine().seekTo(1, 2); }, {1, 2}},
    };
    for (const Transport::State state : {Transport::Playing, Transport::Paused, Transport::FastPlay}) {
        for (const auto& m : moves) {
            SCOPED_TRACE(std::string(m.name) + ", " + Name(state));
            PlayerRig rig;
            TPlayForm& form = rig.open(path);
            Engine& engine = form.engine();
            engine.seekTo(m.from.section, m.from.frame);
            ASSERT_EQ(Here(engine), m.from);
            Enter(engine, state);
            m.act(form);
            EXPECT_EQ(Here(engine), m.to);
            EXPECT_TRUE(ShowsDrawn(engine));
            EXPECT_EQ(engine.transport().shown(), state);
            // The menu shows the state it is in.
            EXPECT_EQ(PlayerParts(form).N6->isChecked(), state == Transport::Paused);
            EXPECT_EQ(PlayerParts(form).N12->isChecked(), state == Transport::FastPlay);
        }
    }
}

// While the sound is the clock, a jump takes the sound along: the picture is
// not pulled back to where the sound was.
TEST(PlayerKeys, AJumpWhileTheSoundLeadsTakesTheSoundAlong) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = kInterval;
    spec.wav = demo::MakeToneWav(10.0, 8000);
    std::vector<SectionWriter> writers;
    writers.push_back(demo::MakeSceneSection(spec, 48, 32, 100, 7));
    const std::string path = dir.file("r");
    WriteFile(path, BuildRecordingFile(FakeProgram(), writers));

    EngineRig rig;
    rig.sound.tells = true;
    rig.soundPath = dir.file("wumb.wav");
    Engine& engine = rig.open(path);
    rig.sound.heard = 6'000;  // the sound is at frame 60
    rig.tick();
    ASSERT_GE(engine.play().shown(), 59);
    for (const int32_t target : {20, 80}) {
        engine.seekTo(0, target);
        ASSERT_EQ(engine.play().shown(), target);
        // Frame `target` is on screen; the sound goes on from its end.
        EXPECT_EQ(rig.sound.commands.back(), "play " + std::to_string((target + 1) * kInterval)) << target;
        rig.sound.heard = (target + 1) * kInterval + 5;
        rig.tick();
        EXPECT_LE(engine.play().shown(), target + 1) << target;
    }
}

// Escape closes what we drew over the picture first, then the player; every
// close remembers the place, and the next start goes on from it.
TEST(PlayerKeys, EscapeClosesOurOverlaysFirstAndEveryCloseRemembersThePlace) {
    TempDir dir;
    const std::string path = ThreeSections(dir);
    PlayerRig::resumes = true;
    const struct {
        const char* name;
        std::function<void(TPlayForm&, PlayerRig&)> close;
    } closers[] = {
        {"Escape", [](TPlayForm& f, PlayerRig&) { Press(f, Qt::Key_Escape); }},
        {"Q", [](TPlayForm& f, PlayerRig&) { Press(f, Qt::Key_Q); }},
        {"the close box", [](TPlayForm& f, PlayerRig&) { f.close(); }},
        {"the control window's stop", [](TPlayForm&, PlayerRig& r) { ControlParts(r.control()).ToolButton3->click(); }},
    };
    for (const auto& c : closers) {
        SCOPED_TRACE(c.name);
        {
            PlayerRig rig;
            TPlayForm& form = rig.open(path);
            form.engine().seekTo(1, 14);
            Press(form, Qt::Key_F1);
            auto* keys = form.findChild<QWidget*>(QStringLiteral("keys"));
            ASSERT_TRUE(keys && keys->isVisible());
            Press(form, Qt::Key_Escape);
            EXPECT_FALSE(keys->isVisible());
            Press(form, Qt::Key_F, Qt::ControlModifier);
            auto* bar = form.findChild<TFindBar*>(QStringLiteral("findBar"));
            ASSERT_TRUE(bar && bar->isVisible());
            form.setFocus();  // the focus has left the find field
            Press(form, Qt::Key_Escape);
            EXPECT_FALSE(bar->isVisible());
            EXPECT_FALSE(form.closed());
            c.close(form, rig);
            EXPECT_TRUE(form.closed());
        }
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        EXPECT_EQ(Here(form.engine()), (Place{1, 14}));
        const QLabel* note = form.findChild<QLabel*>(QStringLiteral("note"));
        ASSERT_TRUE(note && note->isVisible());
        // 14 frames of 100 ms.
        EXPECT_EQ(note->text().toStdString(), "从 0:01 继续 — Home 从头");
        // Played to its end, the place is forgotten.
        form.engine().seekTo(2, kFrames - 1);
        rig.tick();
        ASSERT_TRUE(form.closed());
        PlayerRig again;
        EXPECT_EQ(Here(again.open(path).engine()), (Place{0, 0}));
    }
    PlayerRig::resumes = false;
}

// The title and the control window's read-out say the same time for the
// frame on screen, after a seek or a step too; what a key changes while
// paused (the speed, the read-out on the picture) shows at once.
TEST(PlayerKeys, OneTimeEverywhereAndChangesWhilePausedShowAtOnce) {
    TempDir dir;
    Film film;
    film.frames = 45;
    film.paint = MovingBlock;
    std::vector<Bitmap> drawn;
    PlayerRig rig;
    TPlayForm& form = rig.open(WriteFilm(dir, WindowSpec(333), film, "r", &drawn));
    Engine& engine = form.engine();
    ControlParts c(rig.control());
    // 45 frames of 333 ms last 14.985 s; frame n is on screen until (n + 1) x 333 ms.
    const struct {
        int32_t frame;
        const char* time;
    } places[] = {{0, "0:0/0:14"}, {40, "0:13/0:14"}, {44, "0:14/0:14"}, {2, "0:0/0:14"}, {3, "0:1/0:14"}};
    engine.togglePause();
    for (const auto& p : places) {
        engine.goToFrame(p.frame);
        EXPECT_EQ(form.windowTitle().toStdString(), std::string(p.time) + " 测试") << p.frame;
        EXPECT_NE(c.Label1->text().toStdString().find(std::string("时间: ") + p.time), std::string::npos)
            << c.Label1->text().toStdString();
    }
    engine.stepBack();  // frame 2
    EXPECT_EQ(form.windowTitle().toStdString(), "0:0/0:14 测试");

    Press(form, Qt::Key_BracketRight);
    EXPECT_EQ(form.windowTitle().toStdString(), "0:0/0:14 1.25× 测试");
    EXPECT_NE(c.Label1->text().toStdString().find("0:0/0:14 1.25×"), std::string::npos);
    Press(form, Qt::Key_Backspace);
    EXPECT_EQ(form.windowTitle().toStdString(), "0:0/0:14 测试");

    // The read-out on the picture comes and goes without a frame step.
    const Bitmap plain = Screen(drawn[2], 6, 8);
    ASSERT_EQ(engine.picture().bitmap().pixels, plain.pixels);
    Press(form, Qt::Key_T);
    EXPECT_NE(engine.picture().bitmap().pixels, plain.pixels);
    Press(form, Qt::Key_T);
    EXPECT_EQ(engine.picture().bitmap().pixels, plain.pixels);
    EXPECT_EQ(engine.play().shown(), 2);
}

// A click pauses once the double-click time is over; a double click only
// switches full screen, and leaving it gives the window back its place and
// size. The pause symbol shows while paused.
TEST(PlayerKeys, ADoubleClickOnlySwitchesFullScreenAndAClickPauses) {
    TempDir dir;
    PlayerRig rig;
    TPlayForm& form = rig.open(ThreeSections(dir));
    Engine& engine = form.engine();
    TImage* picture = PlayerParts(form).Image1;
    QWidget* mark = form.findChild<QWidget*>(QStringLiteral("pauseMark"));
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->isVisible());
    form.setGeometry(100, 80, 300, 200);
    const QRect before = form.geometry();
    auto send = [&](QEvent::Type type) {
        const QPointF at(5, 5);
        QMouseEvent e(type, at, picture->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &e);
    };
    auto settle = [&] {
        // Past the double-click interval, events served.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(QApplication::doubleClickInterval() + 150);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
    };
    auto doubleClick = [&] {
        send(QEvent::MouseButtonPress);
        send(QEvent::MouseButtonRelease);
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
        settle();
    };
    doubleClick();
    EXPECT_TRUE(engine.checks().fullScreen);
    EXPECT_EQ(engine.transport().shown(), Transport::Playing);
    doubleClick();
    EXPECT_FALSE(engine.checks().fullScreen);
    EXPECT_EQ(engine.transport().shown(), Transport::Playing);
    EXPECT_EQ(form.geometry(), before);

    const std::vector<uint32_t> pixels = engine.picture().bitmap().pixels;
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    settle();
    EXPECT_EQ(engine.transport().shown(), Transport::Paused);
    EXPECT_TRUE(mark->isVisible());
    // Over the picture's corner, inside the window.
    EXPECT_TRUE(form.rect().contains(mark->geometry()));
    EXPECT_TRUE(picture->geometry().contains(mark->geometry().topLeft()));
    // Ours, not the picture's: what a screenshot saves is the frame as it was.
    EXPECT_EQ(engine.picture().bitmap().pixels, pixels);
    Press(form, Qt::Key_Space);
    EXPECT_FALSE(mark->isVisible());
}

// The key list fits every window from 320 x 240 up, its descriptions in
// line, no row cut off.
TEST(PlayerKeys, TheKeyListFitsAndLinesUp) {
    EnsureQtApp();
    for (const QSize window : {QSize(320, 240), QSize(640, 480), QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(window.width()) + "x" + std::to_string(window.height()));
        const TKeyList::Layout l = TKeyList::LayoutFor(window, QApplication::font());
        ASSERT_EQ(l.rows.size(), PlayerKeys().size());
        EXPECT_LE(l.size.width(), window.width());
        EXPECT_LE(l.size.height(), window.height());
        EXPECT_GE(l.font.pixelSize(), 8);
        const QRect inside(QPoint(0, 0), l.size);
        for (size_t i = 0; i < l.rows.size(); ++i) {
            const auto& r = l.rows[i];
            EXPECT_TRUE(inside.contains(r.keys) && inside.contains(r.what)) << PlayerKeys()[i].keys;
            EXPECT_FALSE(r.keys.intersects(r.what)) << PlayerKeys()[i].keys;
            // Each row's text fits its box in the font chosen.
            EXPECT_LE(QFontMetrics(l.bold).horizontalAdvance(QString::fromUtf8(PlayerKeys()[i].keys)), r.keys.width());
            EXPECT_LE(QFontMetrics(l.font).horizontalAdvance(QString::fromUtf8(PlayerKeys()[i].what)), r.what.width());
            // In line with the rows of its block above it.
            if (i > 0 && l.rows[i - 1].keys.left() == r.keys.left()) {
                EXPECT_EQ(l.rows[i - 1].what.left(), r.what.left());
                EXPECT_EQ(l.rows[i - 1].keys.bottom() + 1, r.keys.top());
            }
        }
    }
    // The list in the window: at 640 x 480 it stands inside it whole.
    TempDir dir;
    PlayerRig rig;
    TPlayForm& form = rig.open(ThreeSections(dir));
    form.resize(640, 480);
    Press(form, Qt::Key_Question);
    auto* keys = form.findChild<QWidget*>(QStringLiteral("keys"));
    ASSERT_TRUE(keys && keys->isVisible());
    EXPECT_TRUE(form.rect().contains(keys->geometry()));
    form.resize(320, 240);
    EXPECT_TRUE(form.rect().contains(keys->geometry()));
}

// The README and the manual page list every key and mouse action the player
// has, as the key list does.
TEST(PlayerKeys, TheReadmeAndTheManualListEveryKey) {
    const std::string readme = Text(CAPSULE_SOURCE_DIR "/README.md");
    TempDir dir;
    const ProcessResult manual = Tool(dir, {"--manual"});
    ASSERT_EQ(manual.status, 0);
    auto roff = [](std::string text) {
        for (size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2) text.insert(at, "\\");
        return text;
    };
    for (const KeyAction& k : PlayerKeys()) {
        EXPECT_NE(readme.find(std::string("| ") + k.english + " | " + k.englishWhat + " |"), std::string::npos) << k.english;
        EXPECT_NE(manual.out.find(".B " + roff(k.english) + "\n" + roff(k.englishWhat) + "\n"), std::string::npos)
            << k.english;
    }
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
