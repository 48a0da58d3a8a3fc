// The positioning panel and the sections, through the real widgets
// (offscreen) with a manual clock; pictures compared with what was drawn.

#include "control/ControlForm.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

TEST(PanelGeometry, FramesToPixelsAndBack) {
    const struct {
        int32_t frame, count;
        int x;
    } toPixel[] = {
        {0, 2354, 0},   {1, 2354, 0},  {1176, 2354, 137}, {2353, 2354, 276},
        {1, 100, 2},    {50, 100, 139}, {99, 100, 276},    {0, 1, 0},
    };
    for (const auto& c : toPixel) EXPECT_EQ(StripX(c.frame, c.count, 276), c.x) << c.frame << " of " << c.count;
    const struct {
        int x;
        int32_t count, frame;
    } toFrame[] = {
        {-20, 100, 0}, {0, 100, 0}, {1, 100, 0}, {2, 100, 0}, {3, 100, 0}, {273, 100, 99},
        {276, 100, 99}, {500, 100, 99}, {3, 2354, 8}, {139, 2354, 1185}, {140, 1, 0},
    };
    for (const auto& c : toFrame) EXPECT_EQ(StripFrame(c.x, c.count, 276), c.frame) << c.x << " of " << c.count;
}

struct PanelRig {
    PlayerRig rig;
    std::vector<Bitmap> drawn;
    TPlayForm* form = nullptr;
    std::optional<ControlParts> panel;

    PanelRig(const TempDir& dir, int frames) {
        Film film;
        film.frames = frames;
        film.paint = MovingBlock;
        SectionSpec spec = WindowSpec(100);
        spec.keyInterval = 10;
        const std::string path = WriteFilm(dir, spec, film, "panel", &drawn);
        form = &rig.open(path);
        panel.emplace(rig.control());
        (*panel)->show();
        panel->SpeedButton4->click();
    }
    Engine& engine() { return form->engine(); }
    // The frame on screen is frame n, with its own cursor.
    bool shows(int n) {
        return PixelCrc(engine().picture().bitmap()) == PixelCrc(Screen(drawn[size_t(n)], 4 + n, 6 + n));
    }
};

TEST(Panel, OpensAndFollowsPlayback) {
    TempDir dir;
    PanelRig p(dir, 40);
    EXPECT_EQ((*p.panel)->size(), QSize(282, 146));
    EXPECT_EQ(p.panel->Edit1->text(), QStringLiteral("1"));
    p.rig.tick(3);
    EXPECT_EQ(p.panel->Edit1->text(), QStringLiteral("4"));
    // The black marker's tip at the frame being drawn: x(3) of 40 frames.
    const int x = StripX(3, 40, 276);
    EXPECT_EQ(p.panel->Image1->canvas.pixelColor(x, 11), QColor(Qt::black));
    p.panel->SpeedButton4->click();
    EXPECT_EQ((*p.panel)->size(), QSize(282, 76));
}

TEST(Panel, ReleasingOnTheStripJumpsThereAndPausesFirst) {
    TempDir dir;
    PanelRig p(dir, 40);
    p.rig.tick(2);
    const int x = 2 + 25 * 272 / 40 + 1;  // over frame 25
    ASSERT_EQ(StripFrame(x, 40, 276), 25);
    (*p.panel)->Image1MouseDown();
    EXPECT_TRUE(EngineProbe(p.engine()).PauseChecked());
    (*p.panel)->Image1MouseMove(x, true);
    EXPECT_EQ(p.panel->Edit1->text(), QStringLiteral("26"));
    EXPECT_EQ(p.panel->Image1->canvas.pixelColor(StripX(25, 40, 276), 11), QColor(0, 0, 255));
    (*p.panel)->Image1MouseUp(x);
    EXPECT_EQ(p.engine().play().counter(), 26);
    EXPECT_TRUE(p.shows(25));
    // Key points every 10 frames: the thumb stands on the later one, 30.
    EXPECT_EQ(p.panel->TrackBar1->value(), 3);
    EXPECT_EQ(p.panel->TrackBar1->value(), 3);
    // Releasing over the frame after the one on screen changes nothing.
    (*p.panel)->Image1MouseUp(2 + 26 * 272 / 40 + 1);
    EXPECT_EQ(p.engine().play().counter(), 26);
}

TEST(Panel, StepsBothWaysAndTypedNumbers) {
    TempDir dir;
    PanelRig p(dir, 40);
    p.rig.tick(9);  // frame 9 on screen
    p.panel->SpeedButton5->click();
    EXPECT_TRUE(EngineProbe(p.engine()).PauseChecked());
    EXPECT_TRUE(p.shows(8));
    p.panel->SpeedButton6->click();
    p.panel->SpeedButton6->click();
    EXPECT_TRUE(p.shows(10));

    const struct {
        const char* text;
        int32_t counterAfter;  // 0: a message, nothing moves
    } typed[] = {
        {"abc", 0}, {"0", 0}, {"41", 0}, {"5 ", 0}, {"", 0},
        {" 5", 5}, {"+7", 7}, {"40", 40}, {"40", 40}, {"1", 1},
    };
    for (const auto& t : typed) {
        const int32_t before = p.engine().play().counter();
        p.rig.messages.texts.clear();
        p.panel->Edit1->setText(QString::fromUtf8(t.text));
        p.panel->Button10->click();
        if (t.counterAfter == 0) {
            EXPECT_EQ(p.rig.messages.texts, std::vector<std::string>{"输入的数据有误\n请输入 1 到 40 之间的帧号"}) << t.text;
            EXPECT_EQ(p.engine().play().counter(), before) << t.text;
        } else {
            EXPECT_TRUE(p.rig.messages.texts.empty()) << t.text;
            EXPECT_EQ(p.engine().play().counter(), t.counterAfter) << t.text;
            EXPECT_TRUE(p.shows(t.counterAfter - 1)) << t.text;
        }
    }
    p.panel->SpeedButton5->click();  // nothing before the first frame
    EXPECT_EQ(p.engine().play().counter(), 1);
}

TEST(Panel, SeekProgressGrowsAcrossTheStrip) {
    TempDir dir;
    PanelRig p(dir, 40);
    const QColor blue(0, 0, 255);
    (*p.panel)->DrawSeekProgress(12, 10, 18);  // two of eight frames: 68 pixels
    EXPECT_EQ(p.panel->Image1->canvas.pixelColor(40, 20), blue);
    EXPECT_NE(p.panel->Image1->canvas.pixelColor(80, 20), blue);
    (*p.panel)->DrawSeekProgress(18, 10, 18);
    EXPECT_EQ(p.panel->Image1->canvas.pixelColor(260, 20), blue);
}

TEST(Panel, AOneFrameRecordingKeepsEveryOperationWorking) {
    TempDir dir;
    PanelRig p(dir, 1);
    EXPECT_EQ(p.panel->Image1->canvas.pixelColor(0, 11), QColor(Qt::black));
    (*p.panel)->Image1MouseDown();
    (*p.panel)->Image1MouseMove(200, true);
    (*p.panel)->Image1MouseUp(200);
    p.panel->SpeedButton5->click();
    p.panel->SpeedButton6->click();
    p.panel->Edit1->setText("1");
    p.panel->Button10->click();
    EXPECT_EQ(p.engine().play().counter(), 1);
    EXPECT_TRUE(p.shows(0));
    EXPECT_TRUE(p.rig.messages.texts.empty());
}

TEST(Sections, BothMenusListThemAndTheButtonCounts) {
    TempDir dir;
    Film film;
    film.frames = 2;
    std::vector<SectionWriter> writers;
    for (const char* name : {"A", "B", "C"}) {
        SectionSpec spec = WindowSpec();
        spec.name = name;
        SectionWriter w(spec, 32, 24);
        for (int f = 0; f < 2; ++f) w.addFrame(Bitmap(32, 24, kGrey), 1, 1, f == 0 ? MarkIcon() : nullptr);
        writers.push_back(std::move(w));
    }
    WriteFile(dir.file("abc"), BuildRecordingFile(FakeProgram(), writers));
    PlayerRig rig;
    TPlayForm& form = rig.open(dir.file("abc"));
    ControlParts c(rig.control());
    EXPECT_EQ(c.SpeedButton2->text(), QStringLiteral("1/3节"));
    for (QMenu* menu : {c.PopupMenu1, PlayerParts(form).PopupMenu1}) {
        const auto actions = menu->actions();
        // The player's menu ends with its extra part, from the separator NExtra on.
        const qsizetype end =
            menu == c.PopupMenu1 ? actions.size() : actions.indexOf(Part<QAction>(form, "NExtra"));
        ASSERT_GE(end, 3);
        for (int i = 0; i < 3; ++i) {
            const QAction* item = actions[end - 3 + i];
            EXPECT_EQ(item->text(), QString::number(i + 1) + ". " + QChar('A' + i));
            EXPECT_EQ(item->data().toInt(), i + 1);
        }
    }
    c.PopupMenu1->actions().back()->trigger();  // "3. C" from the control window
    EXPECT_EQ(form.engine().play().section(), 2);
    EXPECT_EQ(c.SpeedButton2->text(), QStringLiteral("3/3节"));
    rig.tick();
    EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral("[3. C]"))) << form.windowTitle().toStdString();
    const auto playerItems = PlayerParts(form).PopupMenu1->actions();
    // The one playing, the last section item: from its first frame again.
    playerItems[playerItems.indexOf(Part<QAction>(form, "NExtra")) - 1]->trigger();
    EXPECT_EQ(form.engine().play().counter(), 1);
    EXPECT_EQ(rig.timers.periodsHeld, 1);  // each switch ends the resolution it began

    // A single recording: no items, and a disabled button that reads "多节".
    PlayerRig single;
    TPlayForm& one = single.open(WriteFilm(dir, WindowSpec(), film));
    const ControlParts oneControl(single.control());
    EXPECT_FALSE(oneControl.SpeedButton2->isEnabled());
    EXPECT_EQ(oneControl.SpeedButton2->text(), QStringLiteral("多节"));
    EXPECT_EQ(oneControl.PopupMenu1->actions().size(), 1);  // the hidden "缺省"
    // The player's: its extra part follows the last separator N13 at once.
    EXPECT_EQ(PlayerParts(one).PopupMenu1->actions().indexOf(Part<QAction>(one, "NExtra")), 14);
}

}  // namespace
}  // namespace capsule::testing

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

TEST(Panel, EdgeCases) {
    TempDir dir;
    {
        PanelRig p(dir, 40);  // frame 0 on screen
        p.panel->SpeedButton5->click();
        EXPECT_TRUE(EngineProbe(p.engine()).PauseChecked());  // only pauses
        EXPECT_EQ(p.engine().play().counter(), 1);
        p.panel->SpeedButton6->click();  // frame 1
        p.panel->SpeedButton5->click();  // back to frame 0
        EXPECT_TRUE(p.shows(0));
        EXPECT_EQ(p.engine().play().counter(), 1);
        p.panel->Edit1->setText("40");
        p.panel->Button10->click();
        p.panel->SpeedButton6->click();  // at the last frame: nothing more
        EXPECT_EQ(p.engine().play().counter(), 40);
        // After the last key point (30) the thumb stands on the last position.
        p.panel->Edit1->setText("35");
        p.panel->Button10->click();
        EXPECT_EQ(p.panel->TrackBar1->value(), 3);
        EXPECT_TRUE(p.shows(34));
        // Releasing over the frame on screen shows it again.
        (*p.panel)->Image1MouseUp(2 + 34 * 272 / 40 + 1);
        EXPECT_EQ(p.engine().play().counter(), 35);
        EXPECT_TRUE(p.shows(34));
    }
    {
        PanelRig p(dir, 40);
        p.form->N12Click();  // fast play: the panel does not pause
        (*p.panel)->Image1MouseDown();
        p.panel->SpeedButton6->click();
        EXPECT_EQ(p.engine().transport().shown(), Transport::FastPlay);
        EXPECT_EQ(p.engine().play().counter(), 2);
        // Closed, the panel is left as it was.
        p.panel->SpeedButton4->click();
        const QString before = p.panel->Edit1->text();
        const QImage strip = p.panel->Image1->canvas;
        p.rig.tick(3);
        EXPECT_EQ(p.panel->Edit1->text(), before);
        EXPECT_EQ(p.panel->Image1->canvas, strip);
    }
}

TEST(Panel, JumpsShowTheDrawnPictureInEveryLosslessCoding) {
    TempDir dir;
    for (int coding : {1, 2, 3})
        for (bool cursor : {true, false}) {
            Film film;
            film.frames = 45;
            film.paint = MovingBlock;
            SectionSpec spec = WindowSpec(100);
            spec.settings.ImageCoding = coding;
            spec.hasCursor = cursor;
            spec.keyInterval = 10;
            std::vector<Bitmap> drawn;
            PlayerRig rig;
            TPlayForm& form = rig.open(WriteFilm(dir, spec, film, "c", &drawn));
            ControlParts c(rig.control());
            c->show();
            c.SpeedButton4->click();
            for (int n : {44, 0, 19, 21, 20, 7, 39}) {  // never the frame after the one on screen
                c.Edit1->setText(QString::number(n + 1));
                c.Button10->click();
                const Bitmap want = cursor ? Screen(drawn[size_t(n)], 4 + n, 6 + n) : drawn[size_t(n)];
                EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(want))
                    << "coding " << coding << (cursor ? " cursor" : "") << " frame " << n;
            }
        }
}

}  // namespace
}  // namespace capsule::testing
