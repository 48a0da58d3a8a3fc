// The player engine with real widgets (offscreen), a manual clock and doubles
// for the sound device and the message boxes.

#include "payload/Playhead.h"
#include "payload/Text.h"
#include "engine/Canvas.h"
#include "engine/Playback.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Each row is a command line, the recording's frame count and the range it must give, nullopt
// being a refusal. The keyword matches in either case, blanks around the whole text are dropped
// and the closing bracket may be absent. The numbers must satisfy 0 <= start < end <= frames: with
// 2354 frames, (0,2354) passes while (0,2355) and (5,5) are refused.
TEST(PlayerCommandLine, PlayRangeGrammarAndValidity) {
    const struct {
        const char* text;
        int32_t frames;
        std::optional<std::pair<int, int>> range;
    } cases[] = {
        {"playfromto(100,200)", 2354, std::pair{100, 200}},
        {"  PLAYFROMTO(100,200)  ", 2354, std::pair{100, 200}},
        {"playfromto(1,20", 2354, std::pair{1, 20}},
        {"playfromto( 7, 9)", 2354, std::pair{7, 9}},     // leading blanks are allowed
        {"playfromto(7 ,9)", 2354, std::nullopt},         // nothing may follow the digits
        {"playfromto( 7, 9 )", 2354, std::nullopt},
        {"playfromto(+7,9)", 2354, std::pair{7, 9}},
        {"playfromto(5,5)", 2354, std::nullopt},
        {"playfromto(-1,10)", 2354, std::nullopt},
        {"playfromto(0,2354)", 2354, std::pair{0, 2354}},  // up to the last frame
        {"playfromto(2353,2354)", 2354, std::pair{2353, 2354}},
        {"playfromto(0,2355)", 2354, std::nullopt},
        {"playfromto(1,x)", 2354, std::nullopt},
        {"playfromto(1;2)", 2354, std::nullopt},
        {"playfromto(1,2)", 2354, std::pair{1, 2}},
        {"playfrom(1,20)xx", 2354, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = ParsePlayRange(c.text, c.frames);
        // Comparing presence first, with an ASSERT, is what lets the block below dereference
        // c.range: once both sides agree, a parsed result means an expected one exists.
        ASSERT_EQ(r.has_value(), c.range.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(std::pair(r->start, r->end), *c.range) << c.text;
        }
    }
    // Unlike the range, this word is matched exactly: a capital letter or a trailing blank makes
    // it something else.
    EXPECT_TRUE(IsNoWav("nowav"));
    EXPECT_FALSE(IsNoWav("NOWAV"));
    EXPECT_FALSE(IsNoWav("nowav "));
    // The values agree with counting whole 41 ms cursor-timer periods in a frame: 333 / 41 gives
    // 8, while 20 ms holds none and still counts as 1.
    EXPECT_EQ(SubStepsPerFrame(333), 8);
    EXPECT_EQ(SubStepsPerFrame(20), 1);
}

// Width and height are fitted separately. An 800 x 600 picture in 1024 x 768 keeps its size and
// gets margins of (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84. In 640 x 700 the width is cut
// to 640, the height stays 600 and the top margin is 50. With autoScale 0 a picture too large gets
// the same rectangle as with 1, but without stretch, so it is clipped.
TEST(PlayerLayout, PictureIsCentredOrClippedOrStretched) {
    const struct {
        // fw and fh are the picture's size, aw and ah that of the area it is laid out in.
        int fw, fh, aw, ah, autoScale;
        ImageLayout want;
    } cases[] = {
        {800, 600, 1024, 768, 1, {112, 84, 800, 600, false}},
        {800, 600, 640, 480, 1, {0, 0, 640, 480, true}},
        {800, 600, 640, 480, 0, {0, 0, 640, 480, false}},
        {800, 600, 640, 700, 1, {0, 50, 640, 600, true}},  // wider only: stretched in width only
        {800, 600, 1024, 768, 2, {112, 84, 800, 600, false}},
    };
    for (const auto& c : cases) {
        const ImageLayout l = LayoutImage(c.fw, c.fh, c.aw, c.ah, c.autoScale);
        EXPECT_EQ(std::tuple(l.left, l.top, l.width, l.height, l.stretch),
                  std::tuple(c.want.left, c.want.top, c.want.width, c.want.height, c.want.stretch));
    }
}

// The counter runs one ahead of the index of the frame on screen: opening shows frame 0 with the
// counter at 1, and tick n shows frame n with n + 1. The expected picture is the drawn frame with
// the cursor added at (4 + n, 6 + n).
TEST(PlayerEngine, PlaysEveryFrameAsDrawnThenCloses) {
    TempDir dir;
    Film film;
    film.paint = MovingBlock;
    std::vector<Bitmap> frames;
    const std::string path = WriteFilm(dir, WindowSpec(), film, "r", &frames);
    PlayerRig rig;
    TPlayForm& form = rig.open(path);

    // The two clocks are separate: one steps the recording at the frame interval, the other moves
    // the cursor between frames.
    EXPECT_EQ(rig.timers.period(EngineProbe(form.engine()).FrameTimer()), 333);
    EXPECT_EQ(rig.timers.period(EngineProbe(form.engine()).CursorTimer()), 41);
    EXPECT_EQ(rig.namedEvents, std::vector<std::string>{"KVPLAYFF"});
    EXPECT_EQ(form.engine().play().counter(), 1);
    EXPECT_EQ(PlayerParts(form).Image1->geometry(), QRect(0, 0, 64, 48));
    EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[0], 4, 6)));

    for (int n = 1; n < film.frames; ++n) {
        rig.tick();
        // A counter out of step would make each later picture comparison fail as well, so the test
        // stops here at the first one.
        ASSERT_EQ(form.engine().play().counter(), n + 1);
        EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[size_t(n)], 4 + n, 6 + n))) << n;
        // The time once frame n is on screen, as the read-out on the picture has it.
        EXPECT_EQ(form.windowTitle().toStdString(),
                  FormatPlayTime(n + 1, 333) + "/" + FormatPlayTime(30, 333) + " 测试");
    }
    EXPECT_FALSE(form.closed());
    rig.tick();  // the step after the last frame ends the recording
    EXPECT_TRUE(form.closed());
    // Closing must also end the frame clock, or a later tick would step a recording that has
    // ended.
    EXPECT_FALSE(rig.timers.alive(EngineProbe(form.engine()).FrameTimer()));
    EXPECT_TRUE(rig.sound.commands.empty());
    EXPECT_TRUE(rig.messages.texts.empty());
}

TEST(PlayerEngine, EscapeClosesAndOtherKeysDoNothing) {
    TempDir dir;
    Film film;
    const std::string path = WriteFilm(dir, WindowSpec(), film);
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    // Space goes first because Escape ends the form, after which an ignored key would prove
    // nothing.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &space);
    EXPECT_FALSE(form.closed());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &escape);
    EXPECT_TRUE(form.closed());
    EXPECT_FALSE(rig.timers.alive(EngineProbe(form.engine()).FrameTimer()));
    // -1 marks a player that has stopped; between ordinary steps the state is back at 0.
    EXPECT_EQ(EngineProbe(form.engine()).StepState(), -1);
    rig.timers.fire(EngineProbe(form.engine()).CursorTimer());  // a late tick finds nothing to do
    EXPECT_TRUE(rig.messages.texts.empty());
}

// The frame timer fires again while frame 4 is being stepped, as if drawing had taken too long.
// Unchanged frames may then be passed over, but a frame that changes the picture has to be drawn
// by a step of its own.
TEST(PlayerEngine, MissedTicksPassOverFramesThatChangeNothing) {
    TempDir dir;
    Film film;
    film.frames = 20;
    // Changes at frames 0..4, 8 and 9; frames 5, 6 and 7 change nothing.
    film.paint = [](int i, Bitmap& b) {
        if (i <= 4 || i == 8 || i == 9) b.at(i, 1) = 0xFF000000u | uint32_t(i * 10);
    };
    // The cursor stays still, so the painted pixels are the one thing that differs between frames.
    film.cursor = [](int) { return std::pair{20, 20}; };
    std::vector<Bitmap> frames;
    const std::string path = WriteFilm(dir, WindowSpec(), film, "r", &frames);

    // Three missed ticks are just enough to pass over frames 5, 6 and 7. Five would reach frame 9,
    // but frame 8 changes the picture and ends the skip, so both runs stop with the counter at 8.
    for (int missed : {3, 5}) {
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        rig.tick(3);  // frames 1..3
        rig.onStep = [&](int32_t f, int32_t) {
            if (f == 4) rig.timers.fire(EngineProbe(form.engine()).FrameTimer(), missed);
        };
        rig.tick();  // draws frame 4, then passes over 5, 6, 7 (and stops at 8 when more were missed)
        EXPECT_EQ(form.engine().play().counter(), 8) << missed;
        EXPECT_EQ(EngineProbe(form.engine()).StepState(), 0);
        // The picture is still that of frame 4, which is right for frame 7 too, since nothing was
        // painted in between.
        EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[4], 20, 20)));
        rig.onStep = nullptr;
        // These two ticks draw frames 8 and 9; ending on frame 9's exact pixels shows that the
        // skip lost no change.
        rig.tick(2);
        EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[9], 20, 20))) << missed;
    }
}

// Between two frames the cursor timer moves the cursor along a straight line towards its place in
// the next frame. On a frame with a click it first rests, then covers the whole distance in the
// sub-steps that remain.
TEST(PlayerEngine, CursorGlidesBetweenFramesAndRestsOnClicks) {
    TempDir dir;
    Film film;
    film.width = 120;
    film.height = 80;
    film.frames = 6;
    // The cursor moves by (28, 14) a frame: (38, 24) in frame 1, (66, 38) in frame 2 and (94, 52)
    // in frame 3.
    film.cursor = [](int i) { return std::pair{10 + 28 * i, 10 + 14 * i}; };
    SectionSpec spec = WindowSpec(333);
    spec.settings.HasClickList = 1;
    spec.settings.ShowClicks = 1;
    // The click belongs to frame 2 and lies at (60, 40), apart from the cursor's own (66, 38), so
    // the mark can be tested by itself.
    spec.clicks = {{2, 60, 40, 1}};
    const std::string path = WriteFilm(dir, spec, film);

    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    rig.tick();  // frame 1 at (38, 24); the next is at (66, 38)
    // One less than the 8 sub-steps of a 333 ms frame.
    ASSERT_EQ(EngineProbe(form.engine()).SubStepLimit(), 7);
    EXPECT_EQ(FindCursor(form.engine().picture().bitmap()), std::pair(38, 24));
    for (int j = 1; j <= 6; ++j) {
        rig.timers.fire(EngineProbe(form.engine()).CursorTimer());
        // Positions are cut to whole pixels, not rounded. Sub-step 1 gives 38 + 28 / 7 = 42 and 24
        // + 14 / 7 = 26; sub-step 6 gives (62, 36).
        const int x = int(std::trunc(38.0f + (66.0f - 38.0f) * float(j) / 7.0f));
        const int y = int(std::trunc(24.0f + (38.0f - 24.0f) * float(j) / 7.0f));
        EXPECT_EQ(FindCursor(form.engine().picture().bitmap()), std::pair(x, y)) << "sub-step " << j;
    }
    rig.timers.fire(EngineProbe(form.engine()).CursorTimer());  // the glide is used up
    // The seventh tick leaves the cursor at 6/7 of the way, (62, 36); it is the next frame that
    // puts it at (66, 38).
    EXPECT_EQ(FindCursor(form.engine().picture().bitmap()), std::pair(int(38 + 28 * 6 / 7), int(24 + 14 * 6 / 7)));

    // Frame 2 has a click: a red circle, and the cursor rests for half the frame.
    rig.tick();
    EXPECT_EQ(EngineProbe(form.engine()).ClickMarkShown(), 1);
    // A pixel 14 to the right of the click's centre lies on the circle's line. Red is in bits 16
    // to 23 and green in bits 8 to 15, so strong red with weak green tells the mark from the grey
    // around it.
    const uint32_t onCircle = form.engine().picture().bitmap().at(60 + 14, 40);
    EXPECT_GT((onCircle >> 16) & 0xFF, 0xA0u);
    EXPECT_LT((onCircle >> 8) & 0xFF, 0x60u);
    for (int j = 1; j <= 4; ++j) {
        rig.timers.fire(EngineProbe(form.engine()).CursorTimer());
        EXPECT_EQ(FindCursor(form.engine().picture().bitmap()), std::pair(66, 38)) << "held at sub-step " << j;
    }
    // Four of the 7 sub-steps went to the rest, which leaves 3.
    EXPECT_EQ(EngineProbe(form.engine()).SubStepLimit(), 3);  // the glide restarts over what is left
    rig.timers.fire(EngineProbe(form.engine()).CursorTimer());
    // The first of three sub-steps covers a third of the way: 66 + 9.33 is cut to 75 and 38 + 4.67
    // to 42.
    EXPECT_EQ(FindCursor(form.engine().picture().bitmap()),
              std::pair(int(66 + 28.0f / 3), int(38 + 14.0f / 3)));
}

// Two separate reasons keep the cursor still: at 100 ms a frame is too short to glide in, and at
// 333 ms the next frame hides the cursor, so there is no place to glide to.
TEST(PlayerEngine, NoGlideForShortFramesOrHiddenCursor) {
    TempDir dir;
    for (int interval : {100, 333}) {
        Film film;
        film.frames = 4;
        // With 333 ms frames the cursor is hidden from frame 2 on.
        film.cursor = [interval](int i) {
            return interval == 333 && i >= 2 ? std::pair{-1000, -1000} : std::pair{4 + 10 * i, 4 + 5 * i};
        };
        const std::string path = WriteFilm(dir, WindowSpec(interval), film);
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        rig.tick();
        // A copy is needed, since the cursor ticks below would draw into the engine's own bitmap.
        const Bitmap before = form.engine().picture().bitmap();
        rig.timers.fire(EngineProbe(form.engine()).CursorTimer(), 3);
        EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(before)) << interval;
    }
}

// The time text is drawn into the frame bitmap itself, so the pixels under it are saved and have
// to be put back before the next record's changes are applied. Otherwise old digits would end up
// in the saved corner and stay in the picture.
TEST(PlayerEngine, TimeCornerIsRestoredBeforeChangesLand) {
    TempDir dir;
    Film film;
    film.width = 160;
    film.height = 60;
    film.frames = 12;
    // Every third frame repaints part of the top-right corner.
    film.paint = [](int i, Bitmap& b) {
        // Frames 0, 3, 6 and 9 paint inside the corner and the others leave it alone, so both a
        // changed and an unchanged background are tried. The highest value, 9 * 20 = 180, still
        // fits the blue byte.
        if (i % 3 != 0) return;
        for (int y = 0; y < 12; ++y)
            for (int x = 100; x < 140; ++x) b.at(x, y) = 0xFF000000u | uint32_t(i * 20);
    };
    SectionSpec spec = WindowSpec(333);
    spec.settings.ShowTime = 1;
    std::vector<Bitmap> frames;
    const std::string path = WriteFilm(dir, spec, film, "r", &frames);
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    for (int n = 1; n < film.frames; ++n) {
        rig.tick();
        // The saved corner is the frame's own, with no trace of earlier text.
        Bitmap corner(100, 20);
        // The corner is 100 x 20 at the right edge of a picture 160 wide, hence x = 60. It comes
        // from the film's own frame, which never had text on it.
        CopyRect(corner, 0, 0, frames[size_t(n)], 60, 0, 100, 20);
        EXPECT_EQ(PixelCrc(EngineProbe(form.engine()).TimeBackground()), PixelCrc(corner)) << n;
        // And the time text is drawn over it.
        Bitmap drawn(100, 20);
        CopyRect(drawn, 0, 0, EngineProbe(form.engine()).FrameBitmap(), 60, 0, 100, 20);
        EXPECT_NE(PixelCrc(drawn), PixelCrc(corner)) << n;
    }
}

// The first number is a frame index and is shown at once; the second is the counter value at which
// the range ends. For (3,8) frames 3 to 7 are shown: frame 3 on opening, four more by ticks, and
// the fifth tick closes the player.
TEST(PlayerEngine, PlayRangeShowsItsFramesThenCloses) {
    TempDir dir;
    Film film;
    film.paint = MovingBlock;
    std::vector<Bitmap> frames;
    const std::string path = WriteFilm(dir, WindowSpec(), film, "r", &frames);
    PlayerRig rig;
    TPlayForm& form = rig.open(path, " PlayFromTo(3,8) ");
    EXPECT_TRUE(form.engine().play().range().has_value());
    EXPECT_EQ(form.engine().play().counter(), 4);
    EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[3], 7, 9)));
    rig.tick(4);  // frames 4 .. 7
    EXPECT_EQ(PixelCrc(form.engine().picture().bitmap()), PixelCrc(Screen(frames[7], 11, 13)));
    EXPECT_FALSE(form.closed());
    rig.tick();
    EXPECT_TRUE(form.closed());
}

// The same cases as for the bare layout function, now through the engine: the area comes from the
// screen and the result has to reach the image widget and the stretch mode.
TEST(PlayerEngine, FullScreenAreaLaysOutTheImage) {
    TempDir dir;
    Film film;
    film.width = 800;
    film.height = 600;
    film.frames = 2;
    const struct {
        QSize screen;
        int32_t autoScale;
        QRect geometry;
        bool stretch;
    } cases[] = {
        {{1024, 768}, 1, {112, 84, 800, 600}, false},
        {{640, 480}, 1, {0, 0, 640, 480}, true},
        {{640, 480}, 0, {0, 0, 640, 480}, false},
    };
    for (const auto& c : cases) {
        SectionSpec spec = PlainSpec(1);
        spec.settings.FullScreen = 1;
        spec.settings.AutoScale = c.autoScale;
        const std::string path = WriteFilm(dir, spec, film);
        PlayerRig rig;
        // Set before opening, because the layout is worked out while the file opens.
        rig.screen = c.screen;
        TPlayForm& form = rig.open(path);
        EXPECT_EQ(PlayerParts(form).Image1->geometry(), c.geometry);
        EXPECT_EQ(EngineProbe(form.engine()).StretchMode(), c.stretch);
    }
}

// The check marks, the border and the window state are tested apart, since one setting may affect
// several of them. A window that is maximised but not sizeable turns the full-screen check on
// although FullScreen is 0.
TEST(PlayerStartUp, WindowIsSetUpFromTheFirstSectionsSettings) {
    TempDir dir;
    Film film;
    film.frames = 2;
    const struct {
        int32_t fullScreen, sizeable, maximized;
        bool fullScreenChecked;
        bool frameless;
    } cases[] = {
        {0, 0, 1, true, true},    // borderless and maximised means full screen
        {0, 1, 1, false, false},
        {0, 1, 0, false, false},
        {1, 1, 0, true, false},
    };
    for (const auto& c : cases) {
        SectionSpec spec = PlainSpec(1);
        spec.settings.FullScreen = c.fullScreen;
        spec.settings.Sizeable = c.sizeable;
        spec.settings.Maximized = c.maximized;
        spec.settings.LoopPlay = 1;
        spec.settings.BackColor = 0x00112233;
        spec.settings.Title = "窗口";
        const std::string path = WriteFilm(dir, spec, film);
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        EXPECT_EQ(form.engine().checks().fullScreen, c.fullScreenChecked);
        EXPECT_EQ(bool(form.windowFlags() & Qt::FramelessWindowHint), c.frameless);
        EXPECT_TRUE(form.engine().checks().loop);
        // The stored colour has red in its lowest byte: 0x00112233 means red 0x33, green 0x22 and
        // blue 0x11.
        EXPECT_EQ(form.backColor(), QColor(0x33, 0x22, 0x11));
        // Full screen is a check mark and a layout area: the border and the
        // state come from their own fields.
        EXPECT_EQ(bool(form.windowState() & Qt::WindowMaximized), c.maximized != 0);
        EXPECT_FALSE(form.windowState() & Qt::WindowFullScreen);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("窗口"));
        // Not the application's name, which the desktop appends to the control window's title.
        EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("窗口"));
    }
}

// The first section places the window, at the stored position or centred in the free part of the
// screen. Later sections must leave it where the user has put it.
TEST(PlayerStartUp, StoredPositionOrCentredAndLaterSectionsStayPut) {
    TempDir dir;
    Film film;
    film.frames = 2;
    // The screen is asked for before a rig exists, and Qt has no screens until the application
    // object is there.
    EnsureQtApp();
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    for (int32_t useWindowPos : {1, 0}) {
        SectionSpec spec = WindowSpec();
        spec.settings.UseWindowPos = useWindowPos;
        spec.settings.WindowLeft = 100;
        spec.settings.WindowTop = 50;
        std::vector<SectionWriter> writers;
        // Both sections carry the same position settings, so applying them again for section 1
        // would undo the user's move and show up below.
        for (int i = 0; i < 2; ++i) {
            SectionWriter w(spec, 64, 48);
            for (int f = 0; f < 2; ++f) w.addFrame(Bitmap(64, 48, kGrey), 4, 4, f == 0 ? MarkIcon() : nullptr);
            writers.push_back(std::move(w));
        }
        WriteFile(dir.file("two"), BuildRecordingFile(FakeProgram(), writers));
        PlayerRig rig;
        TPlayForm& form = rig.open(dir.file("two"));
        EXPECT_EQ(form.size(), QSize(64, 48));
        // Positions are those of the window with its frame (the test platform
        // may place the frame's corner within the frame's width of it).
        if (useWindowPos) {
            const QPoint corner = form.frameGeometry().topLeft();
            EXPECT_LE((corner - QPoint(100, 50)).manhattanLength(), 4) << corner.x() << "," << corner.y();
        } else {
            const QRect g = form.frameGeometry();
            // Halving odd sizes can put the two centres one pixel apart.
            EXPECT_LE(std::abs(g.left() + g.width() / 2 - (free.left() + free.width() / 2)), 1) << "centred";
            EXPECT_LE(std::abs(g.top() + g.height() / 2 - (free.top() + free.height() / 2)), 1) << "centred";
        }
        form.move(200, 150);  // the user moves the window
        // Read back rather than taken as (200, 150), since the platform may count the frame
        // differently.
        const QPoint placed = form.frameGeometry().topLeft();
        // The first tick shows frame 1, the last of section 0; the second tick goes on to section
        // 1.
        rig.tick(2);  // section 1 begins
        ASSERT_EQ(form.engine().play().section(), 1);
        EXPECT_EQ(form.frameGeometry().topLeft(), placed);
    }
}

TEST(PlayerStartUp, AMaximisedWindowLaysThePictureOutInItsClientArea) {
    TempDir dir;
    Film film;
    film.frames = 3;
    SectionSpec spec = WindowSpec();
    spec.settings.Maximized = 1;
    const std::string path = WriteFilm(dir, spec, film);
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    // Lets pending resize events arrive, so that the size read next is that of the maximised
    // window.
    QCoreApplication::processEvents();
    const QSize client = form.size();
    // In a window just as large as the picture both margins would be 0 and the centring below
    // would prove nothing.
    ASSERT_GT(client.width(), 64);
    EXPECT_EQ(PlayerParts(form).Image1->geometry(),
              QRect((client.width() - 64) / 2, (client.height() - 48) / 2, 64, 48));
}

TEST(PlayerStartUp, MissingOrDamagedFileLeavesAnEmptyWindow) {
    TempDir dir;
    WriteFile(dir.file("junk"), std::vector<uint8_t>(300, 0x41));
    for (const std::string& path : {dir.file("missing"), dir.file("junk")}) {
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        // An ASSERT, because the text at index 0 is read next.
        ASSERT_EQ(rig.messages.texts.size(), 1u) << path;
        if (path == dir.file("missing")) {
            EXPECT_EQ(rig.messages.texts[0], "failed1");
        }
        // No frame timer was made, so there is no playback for close() to stop.
        EXPECT_EQ(EngineProbe(form.engine()).FrameTimer(), 0u);
        form.close();
        EXPECT_TRUE(form.closed());
        EXPECT_EQ(rig.messages.texts.size(), 1u);  // no timer errors: the clock never ran
    }
}

// Random damage in the frame records never takes the player outside its data:
// it plays on, or stops with one message and keeps its window.
TEST(PlayerEngine, DamagedRecordsAreContained) {
    TempDir dir;
    Film film;
    film.frames = 40;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec(333);
    // With the time shown, saving and restoring the corner also runs on damaged data.
    spec.settings.ShowTime = 1;
    const std::string path = WriteFilm(dir, spec, film);
    const auto good = ReadFile(path);
    const Section s = OpenFile(path)->section(0);
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        auto bytes = good;
        for (int h = 0; h < 3; ++h) {
            // Picks a byte from videoStart + 160 up to, but not including, recordsEnd. The
            // section's first 160 bytes and whatever lies outside the records stay intact, so the
            // file still opens as a recording.
            const size_t at = size_t(s.videoStart + 160) + rng() % size_t(s.recordsEnd - s.videoStart - 160);
            bytes[at] = uint8_t(rng());
        }
        WriteFile(dir.file("bad"), bytes);
        PlayerRig rig;
        TPlayForm& form = rig.open(dir.file("bad"));
        rig.onStep = [&](int32_t f, int32_t) {
            if (f % 7 == 3) rig.timers.fire(EngineProbe(form.engine()).FrameTimer(), 2);  // missed ticks: FrameSkip reads too
        };
        // 45 ticks are more than the 40 frames need, so a round whose damage does no harm plays to
        // its end and closes by itself.
        for (int t = 0; t < 45 && !form.closed(); ++t) {
            rig.tick();
            rig.timers.fire(EngineProbe(form.engine()).CursorTimer(), 3);
        }
        EXPECT_LE(rig.messages.texts.size(), 4u);  // one per damaged image, then at most "damaged"
        // Whether the round played out or stopped on damage, the form has to end up closed.
        form.close();
        EXPECT_TRUE(form.closed());
    }
}

TEST(PlayerText, CjkGlyphsAreDrawnNotBoxes) {
    EnsureQtApp();
    const QFont font = MakeFont(QStringLiteral("宋体"), 14, true);
    EXPECT_TRUE(QFontInfo(font).family().contains(QStringLiteral("CJK"))) << QFontInfo(font).family().toStdString();
    auto render = [&](const char* text) {
        Bitmap b(40, 24, 0xFFFFFFFFu);
        DrawText(b, 2, 2, QString::fromUtf8(text), font, Qt::black);
        return b;
    };
    const Bitmap a = render("第"), b = render("节");
    int inkA = 0;
    // Black text on white: a pixel counts as ink when its blue byte is below half, which leaves
    // out the faint edges of smoothed glyphs.
    for (uint32_t p : a.pixels) inkA += (p & 0xFF) < 0x80;
    EXPECT_GT(inkA, 20);
    EXPECT_NE(PixelCrc(a), PixelCrc(b));  // a missing glyph draws the same box for both
}

}  // namespace
}  // namespace capsule::testing
