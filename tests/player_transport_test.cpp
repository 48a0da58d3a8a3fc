// The play engine on its own, without a window: a manual clock, a sound
// device and message boxes that record what they are asked, real recordings
// written by our writer, and pictures compared with what the test drew.

#include "demo/DemoRecording.h"
#include "payload/Recording.h"
#include "payload/Text.h"
#include "engine/Canvas.h"
#include "engine/Engine.h"
#include "engine/Overlays.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using Texts = std::vector<std::string>;

// Matches by substring, so a test can look for the fixed part of a message and ignore what the
// engine adds around it; an empty list gives false.
bool Contains(const Texts& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Several films as the sections of one file (with a table even for one).
std::string WriteSections(const TempDir& dir, const std::vector<SectionSpec>& specs, const Film& film,
                          const char* name = "multi") {
    // The writers are gathered first because the file is built from all of them together; each
    // finished writer is moved into the vector. The sections share one film, so they differ only
    // by their specs.
    std::vector<SectionWriter> writers;
    for (size_t i = 0; i < specs.size(); ++i) {
        SectionWriter w(specs[i], film.width, film.height);
        // One bitmap serves all frames of a section, so each paint call draws over what the frame
        // before left there; a film that paints nothing repeats its picture.
        Bitmap picture(film.width, film.height, kGrey);
        for (int f = 0; f < film.frames; ++f) {
            film.paint(f, picture);
            const auto [x, y] = film.cursor(f);
            // The cursor image is handed over with frame 0 only; the later frames pass null and
            // bring just a position.
            w.addFrame(picture, x, y, f == 0 ? MarkIcon() : nullptr);
        }
        writers.push_back(std::move(w));
    }
    WriteFile(dir.file(name), BuildRecordingFile(FakeProgram(), writers, true));
    return dir.file(name);
}

// The file offset of record n of section s.
int64_t RecordOffset(const std::string& path, int s, int n) {
    // The offset is found by reading: n records are decoded in order from the start of the
    // section, and the playhead then stands at record n. With n = 0 it is where the playhead
    // starts. The scratch bitmap takes its size from the section's own header, and what is decoded
    // into it is thrown away.
    auto rec = OpenFile(path);
    auto playhead = rec->playhead(rec->section(s));
    const auto& h = playhead->section().header;
    Bitmap b(h.FrameWidth(), h.FrameHeight());
    CursorState c;
    for (int i = 0; i < n; ++i) playhead->next(b, c);
    return playhead->offset();
}

// Overwrites four bytes in place, so the file keeps its length and every other offset stays valid.
// The caller must pass an offset with four bytes of file behind it.
void PatchWord(const std::string& path, int64_t at, int32_t value) {
    auto bytes = ReadFile(path);
    StoreU32(bytes.data() + at, uint32_t(value));
    WriteFile(path, bytes);
}

TEST(EngineFaults, AStepThatFindsNoSectionLeavesTheGateOpenAndCloseReturns) {
    TempDir dir;
    Film film;
    film.frames = 3;
    const std::string path = WriteSections(dir, {WindowSpec(), WindowSpec()}, film);
    // Section 1 claims a frame of 0 x 0: it cannot be prepared.
    PatchWord(path, OpenFile(path)->section(1).videoStart + 4, 0);

    EngineRig rig;
    Engine& engine = rig.open(path);
    rig.tick(3);  // frames 1 and 2, then the end of section 0 hands over to section 1
    // Only sections that really began are recorded, so the failed hand-over leaves section 0 alone
    // in the list.
    EXPECT_EQ(rig.sectionsStarted, std::vector<int>{0});
    EXPECT_TRUE(Contains(rig.messages.texts, "录像文件已损坏")) << rig.messages.texts.size();
    EXPECT_EQ(rig.stops, 1);
    // A frame step still queued finds no section and must not leave the gate shut.
    QCoreApplication::postEvent(&engine, new QEvent(kFrameStepEvent));
    // Delivers only the queued frame steps, at once and on this thread, so the state can be
    // checked on the next line without an event loop.
    QCoreApplication::sendPostedEvents(&engine, kFrameStepEvent);
    // A step state of 0 is the open gate, and -1 is what close leaves behind. ASSERT ends the test
    // here if the gate is shut, before close() is called.
    ASSERT_EQ(EngineProbe(engine).StepState(), 0);
    engine.close();
    EXPECT_TRUE(engine.transport().is(Transport::Ended));
    EXPECT_EQ(EngineProbe(engine).StepState(), -1);
}

// Opening shows frame 0, so the first tick reads record 1 and succeeds, and the second meets the
// damaged record 2. From then on the transport is Failed, and both the pause and the close have to
// cope with a clock that is already stopped.
TEST(EngineFaults, ADamagedStreamStopsTheClockAndCloseHasNothingLeftToStop) {
    TempDir dir;
    Film film;
    film.frames = 6;
    const std::string path = WriteFilm(dir, WindowSpec(), film);
    // Record 2's cursor-image length runs far past the end of the file.
    PatchWord(path, RecordOffset(path, 0, 2) + 8, 0x7FFFFFF0);

    EngineRig rig;
    Engine& engine = rig.open(path);
    // The timer numbers are read while both timers run, so that the checks after the failure ask
    // about these very timers.
    const uint32_t frameTimer = EngineProbe(engine).FrameTimer(), cursorTimer = EngineProbe(engine).CursorTimer();
    rig.tick();
    EXPECT_EQ(rig.stops, 0);
    rig.tick();
    EXPECT_EQ(rig.stops, 1);
    EXPECT_TRUE(engine.transport().is(Transport::Failed));
    EXPECT_FALSE(rig.timers.alive(frameTimer));
    EXPECT_FALSE(rig.timers.alive(cursorTimer));
    EXPECT_EQ(rig.timers.periodsHeld, 0);
    // The counter is one more than the index of the frame shown: 1 after opening, 2 with frame 1
    // on screen. The failed step must not have advanced it.
    EXPECT_EQ(engine.play().counter(), 2);  // frame 1 stays on screen
    engine.togglePause();                     // nothing left to pause
    EXPECT_EQ(engine.transport().shown(), Transport::Stopped);
    engine.close();
    ASSERT_EQ(rig.messages.texts.size(), 1u);  // no "error1": the clock was already stopped
    EXPECT_NE(rig.messages.texts[0].find("录像文件已损坏"), std::string::npos);
}

// The frame step is queued first and the cursor step second, yet the cursor step has to be served
// first, because a timer thread is blocked on it.
TEST(EngineFaults, TheCursorTicksSendIsServedBeforeQueuedFrameSteps) {
    TempDir dir;
    Film film;
    const std::string path = WriteFilm(dir, WindowSpec(), film);
    EngineRig rig;
    Engine& engine = rig.open(path);
    // A frame tick posts its step; a cursor tick from the timer thread then
    // waits for its own step to be served.
    EngineProbe::FrameTimerTick(engine);
    std::atomic<bool> served{false};
    // The cursor tick needs a thread of its own: it returns only when its step has been served,
    // and this test thread is the one that serves it.
    std::thread timerThread([&] {
        EngineProbe::CursorTimerTick(engine);
        served = true;
    });
    // The tick marks itself busy, then posts its send and waits.
    while (EngineProbe(engine).CursorStepBusy() == 0) std::this_thread::yield();
    // The busy mark goes up before the send is posted, so seeing it does not yet prove that the
    // event is queued. The pause gives the other thread time to post it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Starts at -1 so that a frame step that never ran can be told from one that ran before the
    // cursor step, which would give 0.
    int32_t subStepsWhenTheFrameStarted = -1;
    rig.onStep = [&](int32_t) { subStepsWhenTheFrameStarted = EngineProbe(engine).SubStepCount(); };
    // Type 0 stands for every event type, so both steps are delivered in this one call and the
    // engine's own ordering decides which goes first.
    QCoreApplication::sendPostedEvents(&engine, 0);
    // Joining before the events are sent would hang, since the thread waits for them. Joining
    // before the check below makes sure the flag has been set.
    timerThread.join();
    EXPECT_TRUE(served);
    // The cursor step ran first: it had counted its sub-step when the frame began.
    EXPECT_EQ(subStepsWhenTheFrameStarted, 1);
    EXPECT_EQ(engine.play().counter(), 2);
}

TEST(EngineFaults, NoGlideFromAStalePositionAfterARestart) {
    TempDir dir;
    Film film;
    film.width = 120;
    film.height = 80;
    film.frames = 8;
    // The cursor moves 10 right and 5 down with each frame, so a glide left over from frame 4 at
    // (50, 30) would visibly disturb the cursor at (10, 10) after the jump to frame 0.
    film.cursor = [](int i) { return std::pair{10 + 10 * i, 10 + 5 * i}; };
    const std::string path = WriteFilm(dir, WindowSpec(), film);
    EngineRig rig;
    Engine& engine = rig.open(path);
    rig.tick(4);
    engine.seekToKeyPoint(0);
    EXPECT_EQ(engine.play().counter(), 1);
    // Count equal to limit means the glide is finished, so the cursor ticks below have nothing to
    // move and the picture's checksum must stay the same.
    EXPECT_EQ(EngineProbe(engine).SubStepCount(), EngineProbe(engine).SubStepLimit());
    const uint32_t shown = PixelCrc(engine.picture().bitmap());
    rig.cursorTick(4);
    EXPECT_EQ(PixelCrc(engine.picture().bitmap()), shown);
    rig.tick();  // the next frame glides again
    // A normal step sets up a new glide: seven sub-steps allowed and none taken yet.
    EXPECT_EQ(EngineProbe(engine).SubStepLimit(), 7);
    EXPECT_EQ(EngineProbe(engine).SubStepCount(), 0);
}

TEST(EngineFaults, ARecordingWithoutKeyPointsPlaysOnceEvenWhenLooping) {
    TempDir dir;
    Film film;
    film.frames = 4;
    SectionSpec spec = WindowSpec();
    spec.settings.LoopPlay = 1;
    const std::string path = WriteFilm(dir, spec, film);
    // An empty key point text: its length word stands before the settings.
    const auto size = int64_t(ReadFile(path).size());
    // Counted back from the end of the file: footer, settings, then the four bytes of the length
    // word. The assertion after it confirms that the right word was hit.
    PatchWord(path, size - kFooterSize - kSettingsSize - 4, 0);
    ASSERT_TRUE(OpenFile(path)->section(0).keys.empty());

    EngineRig rig;
    Engine& engine = rig.open(path);
    EXPECT_TRUE(engine.checks().loop);
    // Four frames: opening shows frame 0 and three ticks show frames 1 to 3. The fourth tick finds
    // the end, and with no key point to go back to it ends the play although loop is on.
    rig.tick(3);
    EXPECT_FALSE(engine.transport().is(Transport::Ended));
    rig.tick();
    EXPECT_EQ(rig.closeRequests, 1);
    EXPECT_TRUE(engine.transport().is(Transport::Ended));
    ASSERT_EQ(rig.messages.texts.size(), 1u);  // said once, at preparation
    EXPECT_NE(rig.messages.texts[0].find("no key points"), std::string::npos);
}

TEST(EngineClock, FailuresAreSaidAndTheCloseReportsWhatItCannotStop) {
    TempDir dir;
    Film film;
    film.frames = 3;
    const std::string path = WriteFilm(dir, WindowSpec(), film);
    // Each row makes one stage of starting the clock fail. In the first two the resolution is
    // never obtained, and close reports three errors. In the last it is obtained and only the two
    // timers fail, so "error3" is absent at the close.
    const struct {
        const char* name;
        bool devCaps;
        int begin;
        bool failSetEvent;
        Texts atStart, atClose;
    } cases[] = {
        {"no capabilities", false, 0, false, {"设置定时器失败"}, {"error1", "error2", "error3"}},
        {"no 1 ms resolution", true, kTimerNoCanDo, false, {"设置定时器失败"}, {"error1", "error2", "error3"}},
        {"no timers", true, 0, true, {"设置定时器1失败", "设置定时器2失败"}, {"error1", "error2"}},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        // The faults must be set before rig.open, because opening is what starts the clock and
        // produces the messages for atStart.
        rig.timers.devCapsOk = c.devCaps;
        rig.timers.beginResult = c.begin;
        rig.timers.failSetEvent = c.failSetEvent;
        Engine& engine = rig.open(path);
        EXPECT_EQ(rig.messages.texts, c.atStart) << c.name;
        EXPECT_EQ(engine.play().counter(), 1) << c.name;  // the first frame is shown all the same
        // Drops the messages from opening, so that the comparison below sees only what close()
        // says.
        rig.messages.texts.clear();
        engine.close();
        EXPECT_EQ(rig.messages.texts, c.atClose) << c.name;
    }
}

TEST(EngineDrawing, WithoutCursorDataThePictureIsTheFrame) {
    TempDir dir;
    Film film;
    film.frames = 9;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec();
    spec.hasCursor = false;
    std::vector<Bitmap> drawn;
    const std::string path = WriteFilm(dir, spec, film, "r", &drawn);
    EngineRig rig;
    Engine& engine = rig.open(path);
    EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(drawn[0]));
    for (int n = 1; n < film.frames; ++n) {
        rig.tick();
        // Cursor ticks between frames must change nothing here, since there is no cursor to glide.
        rig.cursorTick(3);
        EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(drawn[size_t(n)])) << n;
    }
}

TEST(EngineDrawing, StretchedStepsCarryTheCursorButNoMarksAndNoGlide) {
    TempDir dir;
    Film film;
    film.frames = 5;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec();
    spec.settings.AutoScale = 1;
    spec.settings.HasClickList = 1;
    spec.settings.ShowClicks = 1;
    // Frame 1, position (30, 20), kind 3. With ShowClicks on, this entry makes the missing mark in
    // the first round a result of the stretching and not of the settings.
    spec.clicks = {{1, 30, 20, 3}};
    std::vector<Bitmap> drawn;
    const std::string path = WriteFilm(dir, spec, film, "r", &drawn);
    EngineRig rig;
    // The area has to be set before opening. Together with AutoScale, an area smaller than the
    // frame is what puts the engine in stretch mode.
    rig.area = QSize(40, 30);  // smaller than the 64 x 48 frame
    Engine& engine = rig.open(path);
    ASSERT_TRUE(EngineProbe(engine).StretchMode());
    for (int n = 1; n < 4; ++n) {
        rig.tick();
        // The FrameBitmap keeps no cursor; the picture is the frame with its
        // cursor, stretched, and no click mark.
        EXPECT_EQ(PixelCrc(EngineProbe(engine).FrameBitmap()), PixelCrc(drawn[size_t(n)])) << n;
        // The cursor is drawn at full size first and then shrunk with the frame; drawing it after
        // the stretch would give other pixels. Its position follows the film: (5, 7) at frame 1,
        // (6, 8) at frame 2.
        Bitmap framed = Screen(drawn[size_t(n)], 4 + n, 6 + n);
        Bitmap expected(40, 30);
        StretchDraw(expected, framed);
        EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(expected)) << n;
        rig.cursorTick(4);
        EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(expected)) << "glide at " << n;
    }
}

TEST(EngineDrawing, TheCaptionComesFromItsBlock) {
    TempDir dir;
    Film film;
    film.width = 160;
    film.height = 60;
    film.frames = 2;
    // Writes and plays a film that differs only in the bold flag, and returns how many pixels of
    // the frame are not background. Comparing two counts shows the weight of the font without
    // fixing exact glyph shapes.
    auto inkOf = [&](uint8_t bold) {
        SectionSpec spec = WindowSpec();
        spec.caption.Text = "Hi 你好";
        spec.caption.X = 20;
        spec.caption.Y = 10;
        spec.caption.FontSize = 14;
        spec.caption.FontName = "宋体";
        // The caption's colour has red in its lowest byte, while the bitmap's pixels read below
        // have red in bits 16 to 23.
        spec.caption.FontColor = 0x000000FF;  // red
        spec.caption.Bold = bold;
        const std::string path = WriteFilm(dir, spec, film);
        EngineRig rig;
        Engine& engine = rig.open(path);
        rig.tick();
        // Ink only in the caption's box at (20, 10), and reddish.
        int ink = 0;
        const Bitmap& b = EngineProbe(engine).FrameBitmap();
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                const uint32_t p = b.at(x, y);
                if (p == kGrey565) continue;
                EXPECT_TRUE(x >= 20 && x < 20 + 110 && y >= 10 && y < 10 + 30) << x << "," << y;
                // Asks only for more red than green, so glyph edges blended with the grey
                // background pass as well.
                EXPECT_GT((p >> 16) & 0xFF, (p >> 8) & 0xFF) << x << "," << y;
                ++ink;
            }
        return ink;
    };
    const int regular = inkOf(0), bold = inkOf(1);
    // The lower bound keeps a missing caption, or a few stray pixels, from passing as text.
    EXPECT_GT(regular, 30);
    EXPECT_GT(bold, regular);
}

TEST(EngineDrawing, ClickMarksByKindAndRepeatedEntries) {
    TempDir dir;
    Film film;
    film.width = 120;
    film.height = 80;
    film.frames = 3;
    // The cursor is parked at (100, 70), away from the sampled points at (64, 40) and (69, 40), so
    // it cannot be taken for a mark.
    film.cursor = [](int) { return std::pair{100, 70}; };
    // Red and yellow both need a strong red part and are told apart by green, below 0x60 or above
    // 0xA0. No pixel can satisfy both tests.
    auto red = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) < 0x60; };
    auto yellow = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) < 0x60; };
    // Of the entries for one frame, the later of the first two decides. Kinds 1, 2, 3 in a row
    // therefore give the yellow of kind 2, not the outer ring of kind 3.
    const struct {
        const char* name;
        std::vector<Click> clicks;
        int32_t showClicks;
        bool inner, innerYellow, outer;
    } cases[] = {
        {"kind 1", {{1, 50, 40, 1}}, 1, true, false, false},
        {"kind 2", {{1, 50, 40, 2}}, 1, true, true, false},
        {"kind 3", {{1, 50, 40, 3}}, 1, true, false, true},
        {"the second of two entries", {{1, 50, 40, 2}, {1, 50, 40, 3}}, 1, true, false, true},
        {"a third entry is not looked at", {{1, 50, 40, 1}, {1, 50, 40, 2}, {1, 50, 40, 3}}, 1, true, true, false},
        {"marks switched off", {{1, 50, 40, 3}}, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SectionSpec spec = WindowSpec();
        spec.settings.HasClickList = 1;
        spec.settings.ShowClicks = c.showClicks;
        spec.clicks = c.clicks;
        const std::string path = WriteFilm(dir, spec, film);
        EngineRig rig;
        Engine& engine = rig.open(path);
        rig.tick();
        EXPECT_EQ(EngineProbe(engine).ClickMarkShown(), 1) << c.name;  // the cursor rests on it either way
        // Samples 14 and 19 pixels to the right of the click, one point for the inner mark and one
        // for the outer.
        const uint32_t inner = engine.picture().bitmap().at(50 + 14, 40), outer = engine.picture().bitmap().at(50 + 19, 40);
        // Three cases in one condition: a red inner mark, a yellow one, or, when no mark is
        // expected, the plain background.
        EXPECT_EQ(c.inner && !c.innerYellow ? red(inner) : c.innerYellow ? yellow(inner) : inner == kGrey565, true)
            << c.name;
        EXPECT_EQ(red(outer), c.outer) << c.name;
        rig.tick();  // the next frame has no entry: the marks are gone
        EXPECT_EQ(engine.picture().bitmap().at(50 + 14, 40), kGrey565) << c.name;
    }
}

TEST(EngineDrawing, TheTimeReadOutReadsTheFrameAndTheTotal) {
    TempDir dir;
    Film film;
    film.width = 160;
    film.height = 40;
    film.frames = 20;
    SectionSpec spec = WindowSpec(333);
    spec.settings.ShowTime = 1;
    std::vector<Bitmap> drawn;
    const std::string path = WriteFilm(dir, spec, film, "r", &drawn);
    EngineRig rig;
    Engine& engine = rig.open(path);
    rig.tick(14);  // the 15th frame: 15 x 333 ms = 4.995 s of 20 x 333 ms = 6.66 s
    Bitmap expected = drawn[14];
    // Both times are cut to whole seconds, not rounded: 4.995 s reads 4 and 6.66 s reads 6.
    // Seconds below ten get no leading zero.
    DrawText(expected, 60, 0, QStringLiteral("0:4/0:6"), TimeFont(), QColor(255, 0, 0));
    EXPECT_EQ(PixelCrc(EngineProbe(engine).FrameBitmap()), PixelCrc(expected));
}

// Timer ticks that arrive while a step is running count as missed, and the engine makes up for
// them by passing over frames. The two cases show what ends the skipping before the missed ticks
// are used up.
TEST(EngineFrameSkip, StopsAtANewCursorImageAndTwoFramesBeforeTheEnd) {
    TempDir dir;
    // Frames 0..4 change; the rest change nothing.
    Film film;
    film.frames = 14;
    film.paint = [](int i, Bitmap& b) {
        // Frames 0 to 4 each set another pixel, so none of them equals the one before; from frame
        // 5 on the picture stands still and can be skipped.
        if (i <= 4) b.at(i, 1) = 0xFF000000u | uint32_t(i * 10);
    };
    film.cursor = [](int) { return std::pair{20, 20}; };
    // Case one: the fourth step shows frame 4, counter 5. Six missed ticks would lead to 11, but
    // frames 5 and 6 are passed and frame 7 brings a new image, so it stops at 7. Case two: the
    // seventh step shows frame 7, counter 8. Nine missed ticks would lead to 17, past the end, so
    // it stops at 14 - 2 = 12.
    const struct {
        const char* name;
        int newIconAt;  // -1: none
        int stepsBefore, missed;
        int32_t counterAfter;
    } cases[] = {
        {"a new cursor image at frame 7", 7, 4, 6, 7},
        {"two frames before the end", -1, 7, 9, 12},
    };
    for (const auto& c : cases) {
        Film f = film;
        f.icon = [&c](int i) { return i == c.newIconAt ? MarkIcon() : nullptr; };
        const std::string path = WriteFilm(dir, WindowSpec(), f);
        EngineRig rig;
        Engine& engine = rig.open(path);
        rig.tick(c.stepsBefore - 1);
        // The hook is set only after the earlier steps, so the extra timer ticks fall inside the
        // one step under test.
        rig.onStep = [&](int32_t) { rig.timers.fire(EngineProbe(engine).FrameTimer(), c.missed); };
        rig.tick();
        EXPECT_EQ(engine.play().counter(), c.counterAfter) << c.name;
        EXPECT_EQ(EngineProbe(engine).StepState(), 0) << c.name;
    }
}

TEST(EngineSections, PlayInTurnThenCloseOrWrap) {
    TempDir dir;
    Film film;
    film.frames = 2;
    for (int32_t loop : {0, 1}) {
        SectionSpec spec = WindowSpec();
        spec.settings.LoopPlay = loop;
        const std::string path = WriteSections(dir, {spec, spec, spec}, film);
        EngineRig rig;
        Engine& engine = rig.open(path, "playfromto(0,1)");  // a range means nothing here
        EXPECT_FALSE(engine.play().range().has_value());
        // Two ticks a section: one shows its second frame, the other meets its end and starts the
        // next section at its first frame. Six ticks thus reach the end of the third section.
        rig.tick(2 * 3);
        if (loop == 0) {
            EXPECT_EQ(rig.sectionsStarted, (std::vector<int>{0, 1, 2})) << loop;
            EXPECT_EQ(rig.closeRequests, 1);
            EXPECT_TRUE(engine.transport().is(Transport::Ended));
        } else {
            EXPECT_EQ(rig.sectionsStarted, (std::vector<int>{0, 1, 2, 0})) << loop;
            EXPECT_FALSE(engine.transport().is(Transport::Ended));
            EXPECT_EQ(engine.play().section(), 0);
        }
    }
}

TEST(EngineSections, ATableWithOneEntryIsAFileOfOneSection) {
    TempDir dir;
    Film film;
    film.frames = 3;
    for (int32_t loop : {0, 1}) {
        SectionSpec spec = WindowSpec();
        spec.settings.LoopPlay = loop;
        const std::string path = WriteSections(dir, {spec}, film);
        EngineRig rig;
        Engine& engine = rig.open(path);
        // Makes sure the file really went in as one with a table; otherwise the test would only
        // repeat the case of a plain file.
        ASSERT_TRUE(engine.recording()->multi());
        rig.tick(3);
        EXPECT_EQ(engine.transport().is(Transport::Ended), loop == 0);
        EXPECT_EQ(rig.sectionsStarted, (loop ? std::vector<int>{0, 0} : std::vector<int>{0}));
    }
}

}  // namespace
}  // namespace capsule::testing

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// At 100 ms a frame, the 4-second tone lasts exactly as long as a film of 40 frames. A key
// interval of 10 puts key points at frames 0, 10, 20 and 30, so key point 1 is frame 10.
std::string SoundFilm(const TempDir& dir, const Film& film, std::vector<Bitmap>* drawn = nullptr) {
    SectionSpec spec = WindowSpec(100);
    spec.settings.SoundCoding = 1;
    spec.wav = demo::MakeToneWav(4.0, 8000);
    spec.keyInterval = 10;
    return WriteFilm(dir, spec, film, "sound", drawn);
}

TEST(EngineTransport, PauseFastPlayAndSeeksKeepTheSoundInStep) {
    TempDir dir;
    Film film;
    film.frames = 40;
    EngineRig rig;
    rig.soundPath = dir.file("wumb.wav");
    Engine& engine = rig.open(SoundFilm(dir, film));
    rig.tick(2);  // frame 2 shown; the counter is 3
    // Forgets the commands from opening, so that each comparison below covers only the steps since
    // the last clear.
    rig.sound.commands.clear();

    engine.togglePause();  // pause
    EXPECT_EQ(engine.transport().shown(), Transport::Paused);
    rig.tick();  // the clock runs, the picture does not
    EXPECT_EQ(engine.play().counter(), 3);
    engine.toggleFastPlay();  // no fast play while paused
    EXPECT_EQ(engine.transport().shown(), Transport::Paused);
    engine.togglePause();  // resume
    // The sound resumes at the counter times the frame period, 3 x 100 ms. The refused fast play
    // in between sent no command.
    EXPECT_EQ(rig.sound.commands, (Texts{"stop", "play 300"}));

    rig.sound.commands.clear();
    engine.toggleFastPlay();  // fast play: a fifth of the period, silent
    EXPECT_EQ(rig.timers.period(EngineProbe(engine).FrameTimer()), 20);
    engine.togglePause();  // no pause in fast play
    EXPECT_EQ(engine.transport().shown(), Transport::FastPlay);
    rig.tick(2);
    engine.seekToKeyPoint(1);  // silent in fast play
    EXPECT_EQ(engine.play().counter(), 11);
    engine.toggleFastPlay();
    EXPECT_EQ(rig.timers.period(EngineProbe(engine).FrameTimer()), 100);
    // The whole stretch of fast play holds a single play command, at 11 x 100 ms, so the sound
    // restarts where the jump led and not where fast play began.
    EXPECT_EQ(rig.sound.commands, (Texts{"stop", "stop", "play 1100"}));

    rig.sound.commands.clear();
    engine.seekToKeyPoint(2);  // playing: the sound follows
    EXPECT_EQ(engine.play().counter(), 21);
    EXPECT_EQ(rig.sound.commands, (Texts{"stop", "play 2100"}));
    EXPECT_EQ(EngineProbe(engine).StepState(), 0);
}

TEST(EngineTransport, GoToAnyFrameAndStepBothWays) {
    TempDir dir;
    Film film;
    film.frames = 40;
    film.paint = MovingBlock;
    std::vector<Bitmap> drawn;
    EngineRig rig;
    rig.soundPath = dir.file("wumb.wav");
    Engine& engine = rig.open(SoundFilm(dir, film, &drawn));
    // The jumps cover a frame between key points, the first and the last frame, the last one
    // before a key point (9) and a key point itself (10), going both forwards and backwards.
    for (int32_t n : {25, 0, 39, 9, 10}) {
        engine.goToFrame(n);
        EXPECT_EQ(engine.play().counter(), n + 1) << n;
        EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(Screen(drawn[size_t(n)], 4 + n, 6 + n))) << n;
    }
    EXPECT_EQ(engine.transport().shown(), Transport::Playing);  // a jump alone does not pause
    engine.stepBack();  // pauses, then shows frame 9
    EXPECT_EQ(engine.transport().shown(), Transport::Paused);
    EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(Screen(drawn[9], 13, 15)));
    // From frame 9, two steps lead to frame 11, across the key point at 10, so the counter is 12
    // and the cursor stands at (15, 17).
    engine.stepForward();
    engine.stepForward();
    EXPECT_EQ(engine.play().counter(), 12);
    EXPECT_EQ(PixelCrc(engine.picture().bitmap()), PixelCrc(Screen(drawn[11], 15, 17)));
    engine.goToFrame(0);
    engine.stepBack();  // nothing before the first frame
    EXPECT_EQ(engine.play().counter(), 1);
}

TEST(EngineOptions, TheMenuAndTheSettingsMoveTogether) {
    TempDir dir;
    Film film;
    film.width = 160;
    film.frames = 6;
    std::vector<Bitmap> drawn;
    const std::string path = WriteFilm(dir, WindowSpec(), film, "r", &drawn);
    EngineRig rig;
    Engine& engine = rig.open(path);
    // The check is named by a pointer to the member. Setting it must also change the matching play
    // setting and leave its neighbours alone, here AutoExit.
    engine.setCheck(&MenuChecks::loop, true);
    EXPECT_TRUE(engine.checks().loop);
    EXPECT_FALSE(engine.checks().autoExit);
    EXPECT_EQ(std::pair(engine.settings().LoopPlay, engine.settings().AutoExit), std::pair(1, 0));
    engine.setCheck(&MenuChecks::showTime, true);
    rig.tick();
    EXPECT_NE(PixelCrc(EngineProbe(engine).FrameBitmap()), PixelCrc(drawn[1]));  // the read-out is drawn
    engine.setCheck(&MenuChecks::showTime, false);
    rig.tick();
    // Frame 2 must equal the drawn one exactly, which shows that the read-out put on frame 1 was
    // not carried over into the next picture.
    EXPECT_EQ(PixelCrc(EngineProbe(engine).FrameBitmap()), PixelCrc(drawn[2]));  // and leaves no trace
    // Frame 2 is on screen, so three ticks show frames 3 to 5 and the fourth meets the end. The
    // loop check set through the menu then brings back frame 0, counter 1.
    rig.tick(4);  // the end: loop on, so back to the start
    EXPECT_FALSE(engine.transport().is(Transport::Ended));
    EXPECT_EQ(engine.play().counter(), 1);
}

}  // namespace
}  // namespace capsule::testing
