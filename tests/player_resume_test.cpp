// Going on where the user stopped: Shift+Q and the menu's "退出并记住位置"
// remember the section and frame on screen, and the next run of the same
// recording (known by what it holds, not by its name) starts there, once.
// The real player window (offscreen) on recordings written by the tests, with
// the user's folders pointed into a scratch folder of the test's own.

#include "demo/DemoRecording.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"
#include "support/WindowParts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sys/stat.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

constexpr char kHeader[] = "capsule positions 1\n";

void Press(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&window, &e);
}

// The note over the picture, "" when none is shown.
std::string Note(TPlayForm& form) {
    const QLabel* label = form.findChild<QLabel*>(QStringLiteral("note"));
    return label && label->isVisible() ? label->text().toStdString() : std::string();
}

bool NoteTimerRuns(TPlayForm& form, int ms) {
    for (const QTimer* t : form.findChildren<QTimer*>())
        if (t->isActive() && t->isSingleShot() && t->interval() == ms) return true;
    return false;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = Text(path);
    for (size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    return lines;
}

// A film whose every frame differs from the others (one more pixel each).
Film Counting(int frames) {
    Film film;
    film.frames = frames;
    film.paint = [](int i, Bitmap& b) { b.at(i % b.width, (i / b.width) % b.height) = 0xFF000000u | uint32_t(i * 997); };
    return film;
}

// 250 frames of 333 ms with a sound track: key frames at 0, 100 and 200.
std::string LongFilm(const TempDir& dir, const char* name = "film", const char* title = "测试", int frames = 250) {
    SectionSpec spec = WindowSpec(333);
    spec.settings.Title = title;
    spec.settings.SoundCoding = 1;
    spec.wav = demo::MakeToneWav(1.0, 8000);
    return WriteFilm(dir, spec, Counting(frames), name);
}

// The user's home and state folders point into the test's scratch folder and
// are given back afterwards.
class Resume : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();  // every test here opens windows, whichever runs first
        PlayerRig::resumes = true;
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::create_directories(home());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_STATE_HOME", state().c_str(), 1);
    }
    void TearDown() override {
        PlayerRig::resumes = false;
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::string home() const { return dir.file("home"); }
    std::string state() const { return dir.file("state"); }
    std::string store() const { return state() + "/capsule/positions"; }

    // Plays `path` from the beginning (a place already remembered left
    // aside) until frame `frame` is on screen and quits with Shift+Q.
    void QuitAt(const std::string& path, int frame) {
        PlayerRig rig;
        rig.windows = std::make_unique<PlayerWindows>(path, PlayRequest{}, rig.services());
        TPlayForm& form = rig.windows->player();
        form.setResumeAtStart(false);
        form.show();
        rig.tick(frame);
        ASSERT_EQ(form.engine().play().counter(), frame + 1);
        Press(form, Qt::Key_Q, Qt::ShiftModifier);
        ASSERT_TRUE(form.closed());
    }
    // The frame counter right after a run of `path` has started.
    int32_t StartsAt(const std::string& path) {
        PlayerRig rig;
        return rig.open(path).engine().play().counter();
    }

    TempDir dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Resume, ShiftQRemembersTheFrameAndTheNextRunGoesOnThereOnce) {
    const std::string path = LongFilm(dir);
    Bitmap onScreen;
    {
        PlayerRig rig;
        rig.soundPath = dir.file("wumb.wav");
        TPlayForm& form = rig.open(path);
        rig.tick(200);  // frame 200, the second key frame ...
        rig.tick(7);    // ... and seven records after it
        onScreen = form.engine().picture().bitmap();
        Press(form, Qt::Key_Q, Qt::ShiftModifier);
        EXPECT_TRUE(form.closed());
    }
    EXPECT_TRUE(fs::is_regular_file(store()));

    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(path);
    Engine& engine = form.engine();
    EXPECT_EQ(engine.play().section(), 0);
    EXPECT_EQ(engine.play().counter(), 208);  // frame 207 on screen
    EXPECT_EQ(engine.picture().bitmap().pixels, onScreen.pixels);
    // The sound goes on from the picture: 208 frames of 333 ms.
    ASSERT_FALSE(rig.sound.commands.empty());
    EXPECT_EQ(rig.sound.commands.back(), "play 69264");
    // Frame 207 starts at 68.931 s.
    EXPECT_EQ(Note(form), "从 1:08 继续 — Home 从头");
    EXPECT_TRUE(NoteTimerRuns(form, 3000));
    rig.tick();
    EXPECT_EQ(engine.play().counter(), 209);
    Press(form, Qt::Key_Home);
    EXPECT_EQ(engine.play().counter(), 1);

    // Used once: the run after starts from the beginning.
    EXPECT_EQ(StartsAt(path), 1);
}

// The menu's item does what Shift+Q does, here in the second of three
// sections; it is the last item, after the section items and a separator.
TEST_F(Resume, TheMenuItemRemembersTheSectionToo) {
    std::vector<SectionWriter> writers;
    for (const char* name : {"A", "B", "C"}) {
        SectionSpec spec = WindowSpec(100);
        spec.name = name;
        SectionWriter w(spec, 32, 24);
        Bitmap picture(32, 24, kGrey);
        for (int i = 0; i < 120; ++i) {
            picture.at(i % 32, name[0] - 'A') = 0xFF000000u | uint32_t(i);
            w.addFrame(picture, 1, 1, i == 0 ? MarkIcon() : nullptr);
        }
        writers.push_back(std::move(w));
    }
    const std::string path = dir.file("abc");
    WriteFile(path, BuildRecordingFile(FakeProgram(), writers));
    {
        PlayerRig rig;
        TPlayForm& form = rig.open(path);
        const auto actions = PlayerParts(form).PopupMenu1->actions();
        // N13, the three section items, then the extra part: its separator
        // first, this item last.
        QAction* extra = Part<QAction>(form, "NExtra");
        QAction* resume = Part<QAction>(form, "NResume");
        const qsizetype sections = actions.indexOf(Part<QAction>(form, "N13")) + 1;
        ASSERT_EQ(actions.indexOf(extra), sections + 3);
        EXPECT_EQ(actions[sections + 2]->text(), QStringLiteral("3. C"));
        EXPECT_TRUE(extra->isSeparator());
        EXPECT_EQ(actions.back(), resume);
        EXPECT_EQ(resume->text(), QStringLiteral("退出并记住位置"));
        // The key list names Shift+Q.
        Press(form, Qt::Key_F1);
        const QString keys = Part<QWidget>(form, "keys")->accessibleDescription();
        EXPECT_TRUE(keys.contains(QStringLiteral("Shift+Q\t退出并记住位置\n"))) << keys.toStdString();

        actions[sections + 1]->trigger();  // "2. B"
        rig.tick(110);
        Part<QAction>(form, "NResume")->trigger();
        EXPECT_TRUE(form.closed());
    }
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    EXPECT_EQ(form.engine().play().section(), 1);
    EXPECT_EQ(form.engine().play().counter(), 111);
    EXPECT_EQ(ControlParts(rig.control()).SpeedButton2->text(), QStringLiteral("2/3节"));
    EXPECT_EQ(Note(form), "从 0:11 继续 — Home 从头");
}

// A recording is known by what it holds: a copy under another name goes on
// where the original stopped; a recording with other contents does not, even
// at the same size.
TEST_F(Resume, ACopyGoesOnAndAChangedRecordingDoesNot) {
    const std::string original = LongFilm(dir);
    fs::create_directory(dir.file("mailed"));
    fs::copy_file(original, dir.file("mailed/lesson (1)"));
    const std::string retitled = LongFilm(dir, "retitled", "测验");
    ASSERT_EQ(fs::file_size(retitled), fs::file_size(original));
    const struct {
        const char* name;
        std::string path;
        int32_t startsAt;
    } cases[] = {
        {"a renamed copy elsewhere", dir.file("mailed/lesson (1)"), 41},
        {"one frame more", LongFilm(dir, "longer", "测试", 251), 1},
        {"another title of the same length", retitled, 1},
    };
    for (const auto& c : cases) {
        QuitAt(original, 40);
        EXPECT_EQ(StartsAt(c.path), c.startsAt) << c.name;
    }
}

// A store that is not one, or cannot be read, is ignored with one line on
// stderr for the whole run, playback starts from the beginning, and the next
// remembered place writes a good store over it.
TEST_F(Resume, AStoreThatCannotBeUsedIsIgnoredWithOneWarning) {
    const std::string path = LongFilm(dir);
    std::string garbage;
    for (int i = 0; i < 600; ++i) garbage += char((i * 7919 + 13) % 256);
    const struct {
        const char* name;
        std::string bytes;  // written to the store; none: a folder stands there
        bool folder;
        int32_t laterStartsAt;
    } cases[] = {
        {"garbage bytes", garbage, false, 41},
        {"an unknown header", "capsule positions 2\n", false, 41},
        {"a line that is no place", std::string(kHeader) + "0123456789abcdef0123456789abcdef 0 -4\n", false, 41},
        {"a line cut short", std::string(kHeader) + "0123456789abcdef0123456789abcdef 0", false, 41},
        {"an empty file", "", false, 41},
        {"a folder", "", true, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(state());
        fs::create_directories(state() + "/capsule");
        if (c.folder)
            fs::create_directory(store());
        else
            WriteFile(store(), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        ::testing::internal::CaptureStderr();
        {
            PlayerRig rig;
            TPlayForm& form = rig.open(path);
            EXPECT_EQ(form.engine().play().counter(), 1) << c.name;
            rig.tick(40);
            Press(form, Qt::Key_Q, Qt::ShiftModifier);
            EXPECT_TRUE(form.closed()) << c.name;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(err, store()), 1u) << c.name << ": " << err;
        EXPECT_EQ(Count(err, "capsule: "), 1u) << c.name << ": " << err;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(StartsAt(path), c.laterStartsAt) << c.name;
        ::testing::internal::GetCapturedStderr();
    }
}

// A place the recording does not have (the store edited by hand) is not gone
// to, and is dropped; it is no damage, so nothing is said.
TEST_F(Resume, APlaceOutsideTheRecordingIsIgnoredAndDropped) {
    const std::string path = LongFilm(dir);
    for (const char* place : {"0 250", "1 10", "0 2147483647"}) {
        QuitAt(path, 40);
        const std::vector<std::string> lines = FileLines(store());
        ASSERT_EQ(lines.size(), 2u);
        const std::string id = lines[1].substr(0, lines[1].find(' '));
        EXPECT_EQ(lines[1], id + " 0 40");
        const std::string edited = kHeader + id + " " + place + "\n";
        WriteFile(store(), std::vector<uint8_t>(edited.begin(), edited.end()));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(StartsAt(path), 1) << place;
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find(store()), std::string::npos) << place;
        EXPECT_EQ(FileLines(store()).size(), 1u) << place;
    }
}

// The store keeps the 1000 newest places; remembering one more lets the
// oldest go, and remembering a recording again moves its line to the end.
TEST_F(Resume, TheStoreKeepsTheThousandNewestPlaces) {
    const std::string path = LongFilm(dir);
    auto fakeId = [](int i) {
        char id[40];
        std::snprintf(id, sizeof id, "%032x", i);
        return std::string(id);
    };
    std::string full = kHeader;
    for (int i = 0; i < 1000; ++i) full += fakeId(i) + " 0 " + std::to_string(i) + "\n";
    fs::create_directories(state() + "/capsule");
    WriteFile(store(), std::vector<uint8_t>(full.begin(), full.end()));

    for (const int frame : {40, 60}) {
        QuitAt(path, frame);
        const std::vector<std::string> lines = FileLines(store());
        ASSERT_EQ(lines.size(), 1001u) << frame;
        EXPECT_EQ(lines[0] + "\n", kHeader);
        for (int i = 1; i < 1000; ++i) ASSERT_EQ(lines[size_t(i)], fakeId(i) + " 0 " + std::to_string(i)) << frame;
        EXPECT_TRUE(lines[1000].ends_with(" 0 " + std::to_string(frame))) << lines[1000];
    }
    EXPECT_EQ(StartsAt(path), 61);
}

// Where the store lives: $XDG_STATE_HOME, or ~/.local/state when it is unset
// or not an absolute path.
TEST_F(Resume, TheStoreLivesInTheStateFolder) {
    const std::string path = LongFilm(dir);
    const struct {
        std::optional<std::string> stateHome;
        std::string store;
    } cases[] = {
        {state(), state() + "/capsule/positions"},
        {std::nullopt, home() + "/.local/state/capsule/positions"},
        {"relative/state", home() + "/.local/state/capsule/positions"},
    };
    for (const auto& c : cases) {
        if (c.stateHome)
            ::setenv("XDG_STATE_HOME", c.stateHome->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        QuitAt(path, 40);
        EXPECT_TRUE(fs::is_regular_file(c.store)) << c.store;
        EXPECT_EQ(StartsAt(path), 41) << c.store;
        // Written beside itself and renamed: nothing else is left in its folder.
        const fs::path folder = fs::path(c.store).parent_path();
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.store;
        fs::remove(c.store);
    }
    EXPECT_FALSE(fs::exists(home() + "/relative"));
}

// Starting from the beginning when asked (--no-resume) or when the command
// line asks for a range: the place stays remembered for the run after.
TEST_F(Resume, NoResumeAndAPlayRangeStartWhereTheySayAndKeepThePlace) {
    const std::string path = LongFilm(dir);
    const struct {
        const char* name;
        bool resume;
        const char* commandLine;
        int32_t startsAt;
    } cases[] = {
        {"--no-resume", false, "", 1},
        {"playfromto", true, "playfromto(5,15)", 6},
    };
    for (const auto& c : cases) {
        QuitAt(path, 40);
        const std::string remembered = Text(store());
        {
            PlayerRig rig;
            rig.windows = std::make_unique<PlayerWindows>(path, ParsePlayRequest(c.commandLine), rig.services());
            TPlayForm& form = rig.windows->player();
            form.setResumeAtStart(c.resume);
            form.show();
            EXPECT_EQ(form.engine().play().counter(), c.startsAt) << c.name;
            EXPECT_EQ(Note(form), "") << c.name;
        }
        EXPECT_EQ(Text(store()), remembered) << c.name;
        EXPECT_EQ(StartsAt(path), 41) << c.name;
    }
}

// The programs as a user runs them, headless: `capsule play FILE --no-resume`
// and the self-playing file's own `--no-resume` start from the beginning and
// keep the place; a plain `capsule play` goes on from it. The first progress
// line tells: from the beginning it comes at 10% (frame 6), going on it is
// the frame the seek shows (frame 41, 68%).
TEST_F(Resume, CommandLinesOfBothPrograms) {
    SectionSpec spec = PlainSpec(2);
    spec.frameInterval = 20;
    const Film film = Counting(60);
    SectionWriter w(spec, film.width, film.height);
    Bitmap picture(film.width, film.height, kGrey);
    for (int i = 0; i < film.frames; ++i) {
        film.paint(i, picture);
        w.addFrame(picture, 4, 6, i == 0 ? MarkIcon() : nullptr);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    const std::string recording = dir.file("recording");
    WriteFile(recording, BuildRecordingFile(ReadFile(CAPSULE_PLAYER_PATH), sections));
    ::chmod(recording.c_str(), 0755);
    QuitAt(recording, 40);
    const std::string remembered = Text(store());

    const std::string env = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy HOME=" +
                            ShellQuote(home()) + " XDG_STATE_HOME=" + ShellQuote(state()) +
                            " XDG_RUNTIME_DIR=" + ShellQuote(dir.path().string());
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* firstLine;
        bool keeps;
    } cases[] = {
        {"capsule play --no-resume", CAPSULE_TOOL_PATH, {"play", recording, "--no-resume"}, "playing: frame 6 of 60 (10%)", true},
        {"the file's own --no-resume", recording, {"--no-resume"}, "playing: frame 6 of 60 (10%)", true},
        {"capsule play", CAPSULE_TOOL_PATH, {"play", recording}, "playing: frame 41 of 60 (68%)", false},
    };
    for (const auto& c : cases) {
        const ProcessResult r = RunProgram("timeout", [&] {
            std::vector<std::string> args{"-k", "3", "30", c.program};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return args;
        }(), dir.file("stderr"), env);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("stopped after frame 60 of 60"), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(r.err.find("not understood"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(Text(store()) == remembered, c.keeps) << c.name;
    }
    EXPECT_EQ(FileLines(store()).size(), 1u);
}

}  // namespace
}  // namespace capsule::testing
