// When the clock wakes: while the sound leads, the frame timer's next tick is
// set for when the sound reaches the next frame, and set again only when the
// sound drifts from it; the cursor timer runs only while the cursor has a
// glide to make. All on the manual timers, which show what was armed.

#include "demo/DemoRecording.h"
#include "payload/SoundBlock.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "platform/TimerSchedule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

constexpr int32_t kInterval = 333;

TEST(ClockWake, TheWaitIsTheSoundsWayToTheFrameAtItsSpeedWithinOneFrame) {
    const struct {
        int64_t heard, due;
        double speed;
        int32_t period, wait;
    } cases[] = {
        {1000, 1332, 1, 333, 332},   // frame 4 of 333 ms frames, heard at 1 s
        {1000, 1332, 2, 167, 166},   // twice as fast: half the wait
        {1000, 1332, 0.5, 666, 664},
        {1000, 1100, 1.5, 67, 66},   // 66.7 ms: never late, rounded down
        {1332, 1332, 1, 333, 1},     // due now: at once (1 ms, the least a timer takes)
        {1400, 1332, 1, 333, 1},     // already past it
        {0, 1332, 1, 333, 333},      // far behind (a stall): looked at again a frame on
    };
    for (const auto& c : cases)
        EXPECT_EQ(Clock::SoundWait(c.heard, c.due, c.speed, c.period), c.wait) << c.heard << " to " << c.due << " at " << c.speed;
}

TEST(ClockWake, TheClockSetsItsTimersAgainOnlyWhileTheyRun) {
    ManualTimers timers;
    Clock clock;
    clock.setFrameInterval(kInterval);
    clock.attach(&timers, {[] { return true; }, [] {}, [] {}});
    // Not started: nothing is set.
    clock.wakeBySound(1000, 1332);
    EXPECT_EQ(clock.frameTimer(), 0u);
    ASSERT_TRUE(clock.claim());
    const uint32_t first = clock.startFrameTimer(clock.tickPeriod());
    const uint32_t cursor = clock.startCursorTimer();
    clock.wakeBySound(1000, 1332);
    EXPECT_FALSE(timers.alive(first));
    EXPECT_EQ(timers.first(clock.frameTimer()), 332);
    EXPECT_EQ(timers.period(clock.frameTimer()), kInterval);

    // The cursor timer rests held back, the same timer: it keeps its phase,
    // and a stop stops it as any other.
    clock.restCursor();
    EXPECT_TRUE(timers.held(cursor));
    clock.wakeCursor();
    EXPECT_EQ(clock.cursorTimer(), cursor);
    EXPECT_FALSE(timers.held(cursor));
    clock.restCursor();
    const Clock::Unstopped resting = clock.stop();
    EXPECT_FALSE(resting.frame || resting.cursor || resting.period);
    EXPECT_FALSE(timers.alive(cursor));

    // One the system refused stays off, and the stop still says so.
    ASSERT_TRUE(clock.claim());
    clock.startFrameTimer(clock.tickPeriod());
    timers.failSetEvent = true;
    EXPECT_EQ(clock.startCursorTimer(), 0u);
    timers.failSetEvent = false;
    clock.wakeCursor();
    EXPECT_EQ(clock.cursorTimer(), 0u);
    EXPECT_TRUE(clock.stop().cursor);
}

TEST(ClockWake, ATimerSetToTickFirstAtItsOwnTimeOrHeldBackKeepsItsDeadlines) {
    using std::chrono::milliseconds;
    const TimerSchedule::Clock::time_point t0{};
    TimerSchedule schedule;
    // Its first tick 25 ms on, then every 40 ms.
    const uint32_t cursor = schedule.add(t0, milliseconds(25), milliseconds(40), [] {});
    schedule.add(t0, milliseconds(300), [] {});
    EXPECT_EQ(schedule.nextDeadline(), t0 + milliseconds(25));
    ASSERT_NE(schedule.takeDue(t0 + milliseconds(25)), nullptr);
    EXPECT_EQ(schedule.nextDeadline(), t0 + milliseconds(65));
    // Held back, it is not waited for and nothing of it comes.
    ASSERT_TRUE(schedule.hold(cursor, true, t0 + milliseconds(30)));
    EXPECT_EQ(schedule.nextDeadline(), t0 + milliseconds(300));
    EXPECT_EQ(schedule.takeDue(t0 + milliseconds(170)), nullptr);
    // Let go at 170 ms: on its own deadlines (25 + 40k), the missed ones not made up.
    ASSERT_TRUE(schedule.hold(cursor, false, t0 + milliseconds(170)));
    EXPECT_EQ(schedule.nextDeadline(), t0 + milliseconds(185));
    EXPECT_EQ(schedule.takeDue(t0 + milliseconds(184)), nullptr);
    ASSERT_NE(schedule.takeDue(t0 + milliseconds(185)), nullptr);
    // Held and let go before a deadline passed: that deadline stands.
    schedule.hold(cursor, true, t0 + milliseconds(190));
    schedule.hold(cursor, false, t0 + milliseconds(200));
    EXPECT_EQ(schedule.nextDeadline(), t0 + milliseconds(225));
    EXPECT_FALSE(schedule.hold(99, true, t0));
    EXPECT_EQ(schedule.add(t0, milliseconds(0), milliseconds(40), [] {}), 0u);  // no first tick at all
}

std::string SoundFilm(const TempDir& dir, const Film& film) {
    SectionSpec spec = PlainSpec(2, true, kSoundStored);
    spec.frameInterval = kInterval;
    spec.wav = demo::MakeToneWav(film.frames * kInterval / 1000.0, 8000);
    return WriteFilm(dir, spec, film);
}

struct Rig : EngineRig {
    std::vector<int32_t> steps;  // the frames stepped to, in order
    Rig() {
        sound.tells = true;
        onStep = [this](int32_t frame) { steps.push_back(frame); };
    }
    uint32_t frameTimer() const { return EngineProbe(*engine).FrameTimer(); }
    int32_t counter() const { return engine->play().counter(); }
};

TEST(ClockWake, WhileTheSoundLeadsTheTimerWakesWhenTheNextFrameIsDueAndIsSetAgainOnDrift) {
    TempDir dir;
    Film film;
    film.frames = 20;
    Rig rig;
    rig.soundPath = dir.file("wumb.wav");
    rig.sound.heard = 0;
    rig.open(SoundFilm(dir, film));
    ASSERT_TRUE(rig.engine->clock().soundLeads());
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), kInterval);  // frame 1 at 333 ms
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), kInterval);

    const struct {
        int64_t heard;       // where the sound is at the tick
        int32_t counter;     // the next frame to show, after it
        int32_t wait;        // the next tick, when set again (0: kept)
        const char* why;
    } ticks[] = {
        {333, 2, 0, "frame 1 on time: the timer keeps its phase"},
        {640, 2, 26, "26 ms short of frame 2 (666): nothing shown, woken again when it is due"},
        {664, 3, 0, "2 ms short, close enough: shown"},
        {1000, 4, 0, "frame 3 (999) 1 ms late: shown"},
        {1000, 4, 332, "the sound stood still: woken again for frame 4 (1332)"},
        {1340, 5, 325, "8 ms late: shown, and the next tick set from the sound for frame 5 (1665)"},
        {2100, 7, 231, "the sound leapt ahead: frame 5 passed unshown, frame 6 shown, frame 7 at 2331"},
    };
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.why);
        const uint32_t before = rig.frameTimer();
        rig.sound.heard = t.heard;
        rig.tick();
        EXPECT_EQ(rig.counter(), t.counter);
        if (t.wait == 0) {
            EXPECT_EQ(rig.frameTimer(), before);
        } else {
            EXPECT_NE(rig.frameTimer(), before);
            EXPECT_EQ(rig.timers.first(rig.frameTimer()), t.wait);
        }
        EXPECT_EQ(rig.timers.period(rig.frameTimer()), kInterval);
    }
    EXPECT_EQ(rig.steps, (std::vector<int32_t>{1, 2, 3, 4, 6}));

    // The output ran dry: the sound starts again at the picture's time, and
    // with it the next frame is due at once.
    rig.sound.underrunCount = 1;
    rig.sound.heard = 2331;
    rig.tick();
    EXPECT_EQ(rig.sound.commands.back(), "play 2331");
    EXPECT_EQ(rig.counter(), 7);
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), 1);

    // Paused, the timer ticks once a frame and nothing moves; going on, the
    // sound plays from the picture's time and the next frame comes with it.
    rig.engine->togglePause();
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), kInterval);
    rig.tick(3);
    EXPECT_EQ(rig.counter(), 7);
    rig.engine->togglePause();
    EXPECT_EQ(rig.sound.commands.back(), "play 2331");
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), 1);
    rig.tick();
    EXPECT_EQ(rig.counter(), 8);

    // Muted and in fast play the timer keeps the time; then the sound again.
    const Clock& clock = rig.engine->clock();
    rig.engine->toggleMute();
    EXPECT_FALSE(clock.soundLeads());
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), kInterval);
    rig.sound.heard = 8 * kInterval;
    rig.engine->toggleMute();
    EXPECT_TRUE(clock.soundLeads());
    EXPECT_EQ(rig.sound.commands.back(), "play 2664");
    rig.engine->toggleFastPlay();
    EXPECT_FALSE(clock.soundLeads());
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), kInterval / 5);
    rig.engine->toggleFastPlay();
    EXPECT_TRUE(clock.soundLeads());
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), kInterval);

    // At 2x a frame lasts 167 ms of the wall, and the sound's way to the
    // frame takes half its length.
    rig.engine->setSpeed(2);
    EXPECT_TRUE(clock.soundLeads());
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), 167);
    rig.sound.heard = 8 * kInterval - 100;
    rig.tick();
    EXPECT_EQ(rig.counter(), 8);
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), 50);
    EXPECT_EQ(rig.timers.period(rig.frameTimer()), 167);

    // The sound has ended: the timer takes the time, a frame a tick.
    rig.sound.heard.reset();
    rig.tick();
    EXPECT_FALSE(clock.soundLeads());
    EXPECT_EQ(rig.counter(), 9);
    EXPECT_EQ(rig.timers.first(rig.frameTimer()), 167);
    rig.tick();
    EXPECT_EQ(rig.counter(), 10);
    rig.engine->close();
    EXPECT_TRUE(rig.messages.texts.empty());
}

TEST(ClockWake, TheCursorTimerRunsOnlyWhileTheCursorHasAGlideToMake) {
    TempDir dir;
    Film film;
    film.width = 120;
    film.height = 80;
    film.frames = 10;
    // It moves into frames 1 and 2, stands still to frame 4, and moves again into frame 5.
    film.cursor = [](int i) { return std::pair{i < 2 ? 10 + 10 * i : i < 5 ? 30 : 30 + 10 * (i - 4), 10}; };
    EngineRig rig;
    Engine& engine = rig.open(WriteFilm(dir, WindowSpec(kInterval), film));
    const uint32_t cursorTimer = EngineProbe(engine).CursorTimer();
    const auto resting = [&] { return rig.timers.held(cursorTimer); };
    EXPECT_EQ(rig.timers.period(cursorTimer), 41);  // 8 sub-steps of 333 ms
    rig.tick();  // frame 1 at (20, 10), frame 2 at (30, 10)
    EXPECT_FALSE(resting());
    rig.cursorTick(6);
    EXPECT_EQ(FindCursor(engine.picture().bitmap()), std::pair(int(20 + 10 * 6 / 7.0f), 10));
    rig.cursorTick();  // the glide is used up
    EXPECT_TRUE(resting());
    for (int frame : {2, 3}) {
        rig.tick();  // the cursor stays where it is: nothing to glide
        EXPECT_TRUE(resting()) << frame;
    }
    rig.tick();  // frame 4 at (30, 10), frame 5 at (40, 10)
    EXPECT_FALSE(resting());

    // Paused, the first sub-step finds the cursor still and the timer rests;
    // playing again, the glide goes on from where it was.
    engine.togglePause();
    rig.cursorTick();
    EXPECT_TRUE(resting());
    engine.togglePause();
    EXPECT_FALSE(resting());
    rig.cursorTick();
    EXPECT_EQ(FindCursor(engine.picture().bitmap()), std::pair(int(30 + 10 / 7.0f), 10));

    // Fast play has no glide.
    engine.toggleFastPlay();
    rig.tick();
    EXPECT_TRUE(resting());
    engine.toggleFastPlay();
    rig.tick();  // frame 6 at (50, 10), frame 7 at (60, 10)
    EXPECT_FALSE(resting());
    rig.cursorTick(7);
    EXPECT_TRUE(resting());
    // A resting timer is stopped with the others.
    engine.close();
    EXPECT_FALSE(rig.timers.alive(cursorTimer));
    EXPECT_TRUE(rig.messages.texts.empty());
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
