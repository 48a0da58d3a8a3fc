// The engine's parts, each alone with the manual clock and no window: the
// transport's states, the clock's arithmetic, its choice of the leading clock
// and its step gate, and the frames the section play lands on.

#include "engine/Clock.h"
#include "engine/EngineProbe.h"
#include "engine/SectionPlay.h"
#include "engine/Transport.h"
#include "payload/Writer.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <gtest/gtest.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using S = Transport::State;
using I = Transport::Intent;

TEST(EngineTransport, EveryIntentInEveryState) {
    // Columns: Prepare, Start, TogglePause, ToggleFastPlay, Fail, Close.
    const struct {
        S from;
        S after[Transport::kIntents];
    } table[] = {
        {S::Stopped, {S::Stopped, S::Playing, S::Stopped, S::Stopped, S::Failed, S::Ended}},
        {S::Playing, {S::Stopped, S::Playing, S::Paused, S::FastPlay, S::Failed, S::Ended}},
        {S::Paused, {S::Stopped, S::Playing, S::Playing, S::Paused, S::Failed, S::Ended}},
        {S::FastPlay, {S::Stopped, S::Playing, S::FastPlay, S::Playing, S::Failed, S::Ended}},
        {S::Ended, {S::Ended, S::Ended, S::Ended, S::Ended, S::Ended, S::Ended}},
        {S::Failed, {S::Stopped, S::Failed, S::Failed, S::Failed, S::Failed, S::Ended}},
    };
    static_assert(std::size(table) == Transport::kStates);
    const I intents[] = {I::Prepare, I::Start, I::TogglePause, I::ToggleFastPlay, I::Fail, I::Close};
    for (const auto& row : table)
        for (int i = 0; i < Transport::kIntents; ++i)
            EXPECT_EQ(int(Transport::After(row.from, intents[i])), int(row.after[i]))
                << "state " << int(row.from) << ", intent " << i;
}

TEST(EngineTransport, ALifeAsTheMenusAndTheTimerThreadSeeIt) {
    const struct {
        I intent;
        bool changed;
        S state, shown;
        bool moving;
    } steps[] = {
        {I::TogglePause, false, S::Stopped, S::Stopped, false},  // nothing to pause before a start
        {I::Start, true, S::Playing, S::Playing, true},
        {I::ToggleFastPlay, true, S::FastPlay, S::FastPlay, true},
        {I::TogglePause, false, S::FastPlay, S::FastPlay, true},  // no pause in fast play
        {I::ToggleFastPlay, true, S::Playing, S::Playing, true},
        {I::TogglePause, true, S::Paused, S::Paused, false},
        {I::Fail, true, S::Failed, S::Stopped, false},
        {I::Prepare, true, S::Stopped, S::Stopped, false},  // another section
        {I::Start, true, S::Playing, S::Playing, true},
        {I::Close, true, S::Ended, S::Stopped, false},
        {I::Start, false, S::Ended, S::Stopped, false},
    };
    Transport t;
    int n = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(t.apply(s.intent), s.changed) << n;
        EXPECT_EQ(int(t.state()), int(s.state)) << n;
        EXPECT_EQ(int(t.shown()), int(s.shown)) << n;
        EXPECT_EQ(t.moving(), s.moving) << n;
        ++n;
    }
}

TEST(EngineClock, TheSoundLeadsOnlyWhileItIsHeardAndCanTellWhere) {
    const struct {
        const char* name;
        Clock::Sound sound;
        bool soundLeads;
    } cases[] = {
        {"heard, telling its place", {true, false, false, true}, true},
        {"no sound", {false, false, false, true}, false},
        {"muted", {true, true, false, true}, false},
        {"fast play is silent", {true, false, true, true}, false},
        {"a device that cannot tell", {true, false, false, false}, false},
    };
    for (const auto& c : cases) {
        Clock clock;
        clock.setFrameInterval(100);
        EXPECT_EQ(Clock::SoundLeads(c.sound), c.soundLeads) << c.name;
        // Taking it is a change only from the timer; the frame timer still
        // ticks once a frame (the sound places the ticks).
        EXPECT_EQ(clock.choose(c.sound), c.soundLeads) << c.name;
        EXPECT_EQ(clock.soundLeads(), c.soundLeads) << c.name;
        EXPECT_EQ(clock.tickPeriod(), 100) << c.name;
        EXPECT_FALSE(clock.choose(c.sound)) << c.name;
    }
    // A sound that ended hands the time back to the timer.
    Clock clock;
    clock.setFrameInterval(100);
    clock.choose({true, false, false, true});
    clock.timerLeads();
    EXPECT_EQ(clock.tickPeriod(), 100);
}

TEST(EngineClock, PeriodsAtEachSpeed) {
    const struct {
        int32_t interval;
        double speed;
        int32_t frame, cursor;
    } cases[] = {
        {100, 1, 100, 50},     // 2 sub-steps of 50 ms
        {100, 1.5, 67, 33},    // 66.7 and 33.3 rounded
        {100, 0.25, 400, 200},
        {30, 4, 8, 8},         // one sub-step; 7.5 rounds up
        {1, 4, 1, 1},          // never below 1 ms
        {125, 2.5, 50, 16},    // 3 sub-steps of 41 ms: 16.4
    };
    for (const auto& c : cases) {
        Clock clock;
        clock.setFrameInterval(c.interval);
        if (c.speed != 1) {
            ASSERT_TRUE(clock.setSpeed(c.speed));
        }
        EXPECT_EQ(clock.framePeriod(), c.frame) << c.interval << " at " << c.speed;
        EXPECT_EQ(clock.cursorPeriod(), c.cursor) << c.interval << " at " << c.speed;
    }
    Clock clock;
    EXPECT_FALSE(clock.setSpeed(4.5));  // beyond the fastest
    EXPECT_FALSE(clock.setSpeed(0.2));  // below the slowest
    EXPECT_FALSE(clock.setSpeed(1));    // already
    EXPECT_EQ(clock.nextSpeed(1), 1.25);
    ASSERT_TRUE(clock.setSpeed(4));
    EXPECT_EQ(clock.nextSpeed(1), 4);
    EXPECT_EQ(clock.nextSpeed(-1), 3);
}

TEST(EngineClock, TheStepGateOnTheManualClock) {
    ManualTimers timers;
    bool moving = true;
    int posted = 0;
    Clock clock;
    clock.setFrameInterval(100);
    clock.attach(&timers, {[&] { return moving; }, [&] { ++posted; }, [] {}});
    ASSERT_TRUE(clock.claim());
    const uint32_t frameTimer = clock.startFrameTimer(clock.tickPeriod());
    ASSERT_EQ(timers.period(frameTimer), 100);
    StepGate& gate = clock.gate();

    enum Op { Tick, TickStill, Enter, Leave, Seek, SeekDone, Hold, Open };
    const struct {
        Op op;
        bool entered;  // what enter() says (Enter only)
        int32_t state;
        int posted;    // steps posted so far
        int32_t missed;
    } steps[] = {
        {Tick, false, 0, 1, 0},          // open and moving: a step is posted
        {TickStill, false, 0, 1, 0},     // open, the picture still: nothing
        {Enter, true, 1, 1, 0},
        {Tick, false, 2, 1, 1},          // ticks during a step are counted
        {Tick, false, 3, 1, 2},
        {Leave, false, 0, 1, 0},
        {Seek, false, -2, 1, 0},
        {Enter, true, -2, 1, 0},         // the seek's own step runs
        {Tick, false, -2, 1, 0},         // and no tick counts or posts
        {Leave, false, -2, 1, 0},        // the seek keeps the gate
        {SeekDone, false, 0, 1, 0},
        {Tick, false, 0, 2, 0},
        {Seek, false, -2, 2, 0},
        {Hold, false, -1, 2, 0},         // a close during a seek
        {SeekDone, false, -1, 2, 0},     // keeps it shut
        {Enter, false, -1, 2, 0},
        {Leave, false, -1, 2, 0},
        {Tick, false, -1, 2, 0},
        {Open, false, 0, 2, 0},
        {Tick, false, 0, 3, 0},
    };
    int n = 0;
    for (const auto& s : steps) {
        moving = s.op != TickStill;
        switch (s.op) {
        case Tick:
        case TickStill: timers.fire(frameTimer); break;
        case Enter: EXPECT_EQ(gate.enter(), s.entered) << n; break;
        case Leave: gate.leave(); break;
        case Seek: gate.seek(); break;
        case SeekDone: gate.seekDone(); break;
        case Hold: gate.hold(); break;
        case Open: gate.open(); break;
        }
        EXPECT_EQ(gate.state(), s.state) << n;
        EXPECT_EQ(posted, s.posted) << n;
        EXPECT_EQ(gate.missed(), s.missed) << n;
        ++n;
    }

    // Stopped, the timers and the resolution are given back; a second stop
    // finds nothing to stop and says so.
    clock.startCursorTimer();
    const Clock::Unstopped first = clock.stop();
    EXPECT_FALSE(first.frame || first.cursor || first.period);
    EXPECT_FALSE(timers.alive(frameTimer));
    EXPECT_EQ(timers.periodsHeld, 0);
    EXPECT_FALSE(clock.started());
    const Clock::Unstopped again = clock.stop();
    EXPECT_TRUE(again.frame && again.cursor && again.period);
}

// 12 frames of 12 x 2 pixels, key frames at 0, 4 and 8: frame k has the
// first k + 1 pixels of its top row black, the rest white.
std::string StairsFilm(TempDir& dir) {
    SectionSpec spec = PlainSpec(1, /*cursor=*/false);  // lossless
    spec.keyInterval = 4;
    SectionWriter writer(spec, 12, 2);
    for (int k = 0; k < 12; ++k) {
        Bitmap b(12, 2, 0xFFFFFFFFu);
        for (int x = 0; x <= k; ++x) b.at(x, 0) = 0xFF000000u;
        writer.addFrame(b, 0, 0);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(writer));
    WriteFile(dir.file("r"), BuildRecordingFile(FakeProgram(), sections));
    return dir.file("r");
}

// Which frame of StairsFilm a bitmap holds: its black pixels less one; -1
// when it is no frame of it.
int StairsFrame(const Bitmap& b) {
    int black = 0;
    for (int x = 0; x < b.width; ++x) {
        const uint32_t p = b.at(x, 0) & 0xFFFFFFu;
        if (p == 0 && black == x) ++black;
        else if (p != 0xFFFFFFu) return -1;
    }
    for (int x = 0; x < b.width; ++x)
        if ((b.at(x, 1) & 0xFFFFFFu) != 0xFFFFFFu) return -1;
    return black - 1;
}

TEST(EngineSectionPlay, GoToFrameAndStepBackLandOnExactFrames) {
    TempDir dir;
    EngineRig rig;
    Engine& engine = rig.open(StairsFilm(dir));
    ASSERT_EQ(engine.play().count(), 12);
    EXPECT_EQ(engine.play().shown(), 0);
    EXPECT_EQ(StairsFrame(EngineProbe(engine).FrameBitmap()), 0);
    const struct {
        const char* what;
        int32_t goTo;    // -1: a step back instead
        int32_t stepBackReturns;
        int32_t shown;
    } steps[] = {
        {"just before a key frame", 3, 0, 3},
        {"a key frame", 4, 0, 4},
        {"back over a key frame", -1, 3, 3},
        {"the last frame", 11, 0, 11},
        {"back from the last", -1, 10, 10},
        {"past the end: nothing", 12, 0, 10},
        {"before the start: nothing", -5, 0, 10},
        {"back to a key frame", 9, 0, 9},
        {"back onto it", -1, 8, 8},
        {"the first frame", 0, 0, 0},
        {"nothing before the first", -1, -1, 0},
    };
    for (const auto& s : steps) {
        if (s.goTo == -1)
            EXPECT_EQ(engine.stepBack(), s.stepBackReturns) << s.what;
        else
            engine.goToFrame(s.goTo);
        EXPECT_EQ(engine.play().shown(), s.shown) << s.what;
        EXPECT_EQ(StairsFrame(EngineProbe(engine).FrameBitmap()), s.shown) << s.what;
    }
    EXPECT_EQ(rig.stops, 0);
}

// The part alone, without a cache: a range's first frame, passing over
// frames up to (never onto) the range's last, and jumps rebuilt from the key
// frame before them.
TEST(EngineSectionPlay, ARangeAndJumpsWithoutACache) {
    TempDir dir;
    auto recording = OpenFile(StairsFilm(dir));
    const Section s = recording->section(0);
    SectionPlay play;
    play.begin(*recording, s, PlayRangeSpec{2, 6}, {});
    ASSERT_TRUE(play.range());
    play.first(0);
    EXPECT_EQ(StairsFrame(play.frame()), 2);
    EXPECT_EQ(play.counter(), 3);
    EXPECT_EQ(play.shown(), 2);
    EXPECT_EQ(play.passable(10), 2);  // frames 3 and 4; 5, the range's last, is shown
    play.pass(2);
    EXPECT_EQ(StairsFrame(play.frame()), 4);
    EXPECT_FALSE(play.atEnd());
    play.step();
    play.counted();
    EXPECT_EQ(StairsFrame(play.frame()), 5);
    EXPECT_TRUE(play.atEnd());
    EXPECT_EQ(play.passable(1), 0);

    // Jumps reach the whole section; the next step shows the frame asked for.
    const struct {
        int32_t goTo;  // -1: a step back
        int32_t result, shownAfterStep;
    } jumps[] = {{7, 1, 7}, {-1, 6, 6}, {4, 1, 4}, {-1, 3, 3}, {11, 1, 11}, {12, 0, 11}, {0, 1, 0}, {-1, -1, 0}};
    for (const auto& j : jumps) {
        const int32_t before = play.counter();
        const int32_t result = j.goTo == -1 ? play.stepBack(nullptr, {}, 0) : int32_t(play.goToFrame(j.goTo, nullptr, {}, 0));
        EXPECT_EQ(result, j.result) << j.goTo;
        if (j.result < 0 || (j.goTo != -1 && j.result == 0)) {
            EXPECT_EQ(play.counter(), before) << j.goTo;  // nothing moved
            continue;
        }
        play.step();
        play.counted();
        EXPECT_EQ(StairsFrame(play.frame()), j.shownAfterStep) << j.goTo;
        EXPECT_EQ(play.shown(), j.shownAfterStep) << j.goTo;
    }

    // A range the section cannot hold is not kept: the play starts at frame 0.
    SectionPlay whole;
    whole.begin(*recording, s, PlayRangeSpec{2, 13}, {});
    EXPECT_FALSE(whole.range());
    whole.first(0);
    EXPECT_EQ(StairsFrame(whole.frame()), 0);
}

}  // namespace
}  // namespace capsule::testing
