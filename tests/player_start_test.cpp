// The real player started on what a hostile or careless user hands it: it
// either plays or ends by itself with a status and one plain line, never
// waits for ever. Every run is under `timeout`, so a hang fails (124 or 137).

#include "demo/DemoRecording.h"
#include "demo/Scene.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Kills the run after 20 s (KILL 3 s later): a player that hangs ends with 124 or 137.
ProcessResult RunBounded(const std::string& program, std::vector<std::string> args, const std::string& scratch,
                         const std::string& env) {
    args.insert(args.begin(), {"-k", "3", "20", program});
    return RunProgram("timeout", args, scratch, env);
}

// Without a display at all, and on Qt's offscreen platform.
const char* const kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM SDL_AUDIODRIVER=dummy";
const char* const kOffscreen = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy";

std::string Recording(const TempDir& dir, const std::string& name, int32_t interval, int frames = 12,
                      std::vector<uint8_t> wav = {}) {
    SectionSpec spec = PlainSpec(1, true, wav.empty() ? 0 : kSoundStored);
    spec.frameInterval = interval;
    spec.wav = std::move(wav);
    std::vector<SectionWriter> sections;
    sections.push_back(demo::MakeSceneSection(spec, 64, 48, frames, 2));
    const std::string path = dir.file(name);
    WriteFile(path, BuildRecordingFile({}, sections));
    return path;
}

// Every line on stderr is the player's own, none a library's.
void ExpectOnlyOurLines(const std::string& err, const std::string& what) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("capsule: ", 0), 0u) << what << ": a line not of ours: " << line;
}

TEST(PlayerStart, WhatIsNoRecordingIsRefusedAtOnceWithItsName) {
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);  // nobody ever writes to it
    WriteFile(dir.file("empty"), {});
    const std::string text = "some notes, nothing to play\n";
    WriteFile(dir.file("notes"), std::vector<uint8_t>(text.begin(), text.end()));
    // A recording nobody may read: refused before its bytes are looked at.
    const std::string locked = Recording(dir, "locked", 20);
    ::chmod(locked.c_str(), 0);
    // Root reads any file: the locked row then runs as nobody (the folder must be passable).
    const bool root = ::geteuid() == 0;
    ::chmod(dir.path().c_str(), 0755);

    const struct {
        std::string path;
        const char* says;  // besides the file's name
        bool asNobody = false;
    } cases[] = {
        {dir.file("missing"), "cannot be opened"},
        {dir.file("folder"), "not a regular file (a directory)"},
        {dir.file("fifo"), "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a character device)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {dir.file("empty"), "holds no recording"},
        {dir.file("notes"), "holds no recording"},
        {"/bin/ls", "holds no recording"},
        {locked, "cannot be opened (Permission denied)", root},
    };
    for (const auto& c : cases) {
        for (const char* env : {kNoDisplay, kOffscreen}) {
            ProcessResult r;
            if (c.asNobody) {
                r = RunBounded("setpriv",
                               {"--reuid=nobody", "--regid=nogroup", "--clear-groups", CAPSULE_TOOL_PATH, "play",
                                c.path},
                               dir.file("stderr"), std::string(env) + " XDG_RUNTIME_DIR=" + dir.path().string());
            } else {
                r = RunBounded(CAPSULE_TOOL_PATH, {"play", c.path}, dir.file("stderr"), env);
            }
            EXPECT_EQ(r.status, 66) << c.path << " [" << env << "]: " << r.err;
            EXPECT_EQ(Count(r.err, c.path + ": "), 1u) << c.path << " [" << env << "]: " << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << " [" << env << "]: " << r.err;
            EXPECT_EQ(r.out, "") << c.path;
            ExpectOnlyOurLines(r.err, c.path);
        }
    }
}

TEST(PlayerStart, ARecordingThatCannotBeTimedEndsHeadlessWithStatus65) {
    TempDir dir;
    for (const int32_t interval : {0, -40}) {
        const std::string path = Recording(dir, std::to_string(-interval) + ".untimed", interval);
        for (const char* env : {kNoDisplay, kOffscreen}) {
            const std::string what = std::to_string(interval) + " ms [" + env + "]";
            // The player's own file holds it too: the same end.
            for (const bool selfPlaying : {false, true}) {
                ProcessResult r;
                if (selfPlaying) {
                    const std::string player = dir.file("player");
                    SectionSpec spec = PlainSpec(1);
                    spec.frameInterval = interval;
                    std::vector<SectionWriter> sections;
                    sections.push_back(demo::MakeSceneSection(spec, 64, 48, 12, 2));
                    WriteFile(player, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
                    ::chmod(player.c_str(), 0755);
                    r = RunBounded(player, {}, dir.file("stderr"), env);
                } else {
                    r = RunBounded(CAPSULE_TOOL_PATH, {"play", path}, dir.file("stderr"), env);
                }
                EXPECT_EQ(r.status, 65) << what << ": " << r.err;
                EXPECT_NE(r.err.find("frame interval " + std::to_string(interval) + " ms: the recording cannot be timed"),
                          std::string::npos)
                    << what << ": " << r.err;
                if (!selfPlaying) {
                    EXPECT_NE(r.err.find(path + ": "), std::string::npos) << what << ": " << r.err;
                }
                // That one line is all: the timers' own box texts ("设置定时器1失败"
                // at the start, "error1" at the close) only follow from it.
                EXPECT_EQ(Count(r.err, "\n") - Count(r.err, "no display found"), 1u) << what << ": " << r.err;
                EXPECT_EQ(r.err.find("定时器"), std::string::npos) << what << ": " << r.err;
                EXPECT_EQ(r.err.find("error1"), std::string::npos) << what << ": " << r.err;
                EXPECT_NE(r.out.find("stopped after frame 1 of 12"), std::string::npos) << what << ": " << r.out;
                ExpectOnlyOurLines(r.err, what);
            }
        }
    }
}

// The engine on its own: a clock that cannot run is told to the listeners
// after the timers' own messages, and no sound starts under a still picture.
TEST(PlayerStartClock, AClockThatCannotRunIsToldAndNoSoundStarts) {
    TempDir dir;
    const struct {
        const char* name;
        int32_t interval;
        bool devCaps, failSetEvent;
        std::vector<std::string> said;
        int failures;
        bool recordingAtFault;
    } cases[] = {
        {"20 ms", 20, true, false, {}, 0, false},
        {"0 ms", 0, true, false, {"设置定时器1失败", "设置定时器2失败"}, 1, true},
        {"-40 ms", -40, true, false, {"设置定时器1失败", "设置定时器2失败"}, 1, true},
        {"no capabilities", 20, false, false, {"设置定时器失败"}, 1, false},
        {"no timers", 20, true, true, {"设置定时器1失败", "设置定时器2失败"}, 1, false},
    };
    struct Heard : EngineListener {
        int failures = 0;
        bool recordingAtFault = false;
        std::string why;
        void clockFailed(const std::string& w, bool fault) override {
            ++failures;
            why = w;
            recordingAtFault = fault;
        }
    };
    int made = 0;
    for (const auto& c : cases) {
        const std::string path =
            Recording(dir, std::to_string(++made) + ".rec", c.interval, 6, demo::MakeToneWav(0.5, 8000));
        EnsureQtApp();
        ManualTimers timers;
        timers.devCapsOk = c.devCaps;
        timers.failSetEvent = c.failSetEvent;
        RecordedMessages messages;
        RecordedSound sound;
        EngineServices services;
        services.timers = &timers;
        services.messages = &messages;
        services.sound = &sound;
        services.signalNamedEvent = [](const std::string&) { return false; };
        services.soundPath = [&](std::string*) { return dir.file("wumb.wav"); };
        Engine engine(PlayRequest{}, services);
        Heard heard;
        engine.addListener(&heard);
        ASSERT_TRUE(engine.open(path)) << c.name;
        engine.start();
        EXPECT_EQ(messages.texts, c.said) << c.name;
        EXPECT_EQ(heard.failures, c.failures) << c.name;
        EXPECT_EQ(heard.recordingAtFault, c.recordingAtFault) << c.name;
        if (c.recordingAtFault) {
            EXPECT_EQ(heard.why, "frame interval " + std::to_string(c.interval) + " ms: the recording cannot be timed");
        }
        EXPECT_EQ(engine.play().counter(), 1) << c.name;  // the first frame is shown all the same
        // The sound device is opened by the preparation; it plays only under a running clock.
        const bool played = std::find(sound.commands.begin(), sound.commands.end(), "play 0") != sound.commands.end();
        EXPECT_EQ(played, c.failures == 0) << c.name;
        engine.close();
        engine.removeListener(&heard);
    }
}

TEST(PlayerStart, WordsNotUnderstoodAreSaidOnceAndTheWholeRecordingPlays) {
    TempDir dir;
    const std::string path = Recording(dir, "plain", 20, 10);
    const struct {
        std::vector<std::string> words;
        bool understood;
        const char* stoppedAfter;
    } cases[] = {
        {{}, true, "stopped after frame 10 of 10"},
        {{"nowav"}, true, "stopped after frame 10 of 10"},
        {{"playfromto(2,5)"}, true, "stopped after frame 5 of 10"},
        {{"PlayFromTo(2,5)"}, true, "stopped after frame 5 of 10"},
        {{"playfromto(5,2)"}, false, "stopped after frame 10 of 10"},
        {{"playfromto(2,10)"}, true, "stopped after frame 10 of 10"},  // up to the last frame
        {{"playfromto(9,10)"}, true, "stopped after frame 10 of 10"},
        {{"playfromto(2,11)"}, false, "stopped after frame 10 of 10"},
        {{"playfromto(2,x)"}, false, "stopped after frame 10 of 10"},
        {{"foo"}, false, "stopped after frame 10 of 10"},
        {{"NOWAV"}, false, "stopped after frame 10 of 10"},
        {{"nowav", "playfromto(2,5)"}, false, "stopped after frame 10 of 10"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"play", path};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const std::string what = c.words.empty() ? "(no words)" : c.words.front();
        const ProcessResult r = RunBounded(CAPSULE_TOOL_PATH, args, dir.file("stderr"), kOffscreen);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_NE(r.out.find(c.stoppedAfter), std::string::npos) << what << ": " << r.out;
        EXPECT_EQ(Count(r.err, "not understood"), c.understood ? 0u : 1u) << what << ": " << r.err;
        if (!c.understood) {
            EXPECT_NE(r.err.find("the whole recording plays"), std::string::npos) << r.err;
        }
        ExpectOnlyOurLines(r.err, what);
    }
}

TEST(PlayerStart, WithoutASoundCardOneLineOfOursSaysItPlaysSilently) {
    TempDir dir;
    const std::string path = Recording(dir, "sound", 20, 10, demo::MakeToneWav(0.5, 8000));
    // ALSA with no configuration at all finds no device, on any machine.
    WriteFile(dir.file("alsa.conf"), {});
    const ProcessResult r = RunBounded(CAPSULE_TOOL_PATH, {"play", path}, dir.file("stderr"),
                                       std::string(kOffscreen) + " SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=" +
                                           dir.file("alsa.conf") + " XDG_RUNTIME_DIR=" + dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "plays silently"), 1u) << r.err;
    EXPECT_NE(r.out.find("stopped after frame 10 of 10"), std::string::npos) << r.out;
    ExpectOnlyOurLines(r.err, "no sound card");
}

}  // namespace
}  // namespace capsule::testing
