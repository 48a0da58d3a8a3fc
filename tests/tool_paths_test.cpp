// Every command of the tool against odd paths and odd files, as a careless or
// hostile user would try them: the real binary, with a time limit so that a
// hang fails the test, and a look at what was left behind.

#include "app/tool/Help.h"
#include "demo/DemoRecording.h"
#include "payload/Layout.h"
#include "payload/Playhead.h"
#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
constexpr int kHung = 124;  // what `timeout` gives a command that did not end

// Black, then two white squares far apart, then the same again: frame 0 is
// the only key frame.
std::vector<uint8_t> Squares(int32_t interval = 100, std::vector<uint8_t> wav = {}) {
    SectionSpec spec = PlainSpec(2, false, wav.empty() ? 0 : 1);
    spec.wav = std::move(wav);
    spec.frameInterval = interval;
    SectionWriter w(spec, 170, 80);
    Bitmap picture(170, 80, kBlack);
    w.addFrame(picture, 0, 0);
    for (int y = 5; y < 65; ++y)
        for (int x = 0; x < 60; ++x) picture.at(5 + x, y) = picture.at(100 + x, y + 10) = kWhite;
    w.addFrame(picture, 0, 0);
    w.addFrame(picture, 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    return BuildRecordingFile(FakeProgram(), sections);
}

// What a folder holds, names and sizes.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(e.path().lexically_relative(folder).string() + ":" +
                     (e.is_regular_file() ? std::to_string(e.file_size()) : "-"));
    return names;
}

bool IsEnglish(const std::string& text, const std::string& except) {
    std::string rest = text;
    for (size_t at; !except.empty() && (at = rest.find(except)) != std::string::npos;) rest.erase(at, except.size());
    return std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The inspecting and writing commands on one input, each writing into `out`.
std::vector<std::vector<std::string>> CommandsOn(const std::string& file, const TempDir& out) {
    return {
        {"info", file},
        {"verify", file},
        {"frame", file, "--frame", "0", "-o", out.file("f.png")},
        {"frames", file, "--crc"},
        {"frames", file, "-o", out.file("frames")},
        {"audio", file, "-o", out.file("a.wav")},
        {"thumbnail", file, out.file("t.png"), "64"},
        {"join", file, "-o", out.file("joined")},
        {"split", file, "-o", out.file("parts")},
    };
}

TEST(ToolInputs, AnythingButARecordingIsRefusedAtOnceWith66) {
    TempDir dir, out;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    WriteFile(dir.file("empty"), {});
    WriteFile(dir.file("text"), {'h', 'e', 'l', 'l', 'o', '\n'});
    auto half = Squares();
    half.resize(half.size() / 2);  // the mark at its end is gone with the rest
    WriteFile(dir.file("half"), half);
    fs::create_directory(dir.file("folder"));
    const struct {
        std::string file, says;
    } inputs[] = {
        {dir.file("missing"), "No such file"},  {dir.file("folder"), "is a folder"},
        {dir.file("fifo"), "is a FIFO"},         {"/dev/null", "is a device"},
        {dir.file("empty"), "holds no recording"}, {dir.file("text"), "holds no recording"},
        {"/bin/sh", "holds no recording"},       {dir.file("half"), "holds no recording"},
    };
    for (const auto& input : inputs)
        for (const auto& args : CommandsOn(input.file, out)) {
            const ProcessResult r = Tool(dir, args);
            const std::string what = args[0] + " " + input.file;
            EXPECT_EQ(r.status, 66) << what << ": " << r.err;
            EXPECT_NE(r.err.find(input.file), std::string::npos) << what << ": " << r.err;
            EXPECT_NE(r.err.find(input.says), std::string::npos) << what << ": " << r.err;
            EXPECT_TRUE(IsEnglish(r.err, input.file)) << what << ": " << r.err;
            EXPECT_TRUE(fs::is_empty(out.path())) << what << " left " << *Listing(out.path()).begin();
        }
}

TEST(ToolOutputs, NothingIsOverwrittenThatIsNotAFileToReplace) {
    TempDir dir;
    const auto recording = Squares();
    const std::string rec = dir.file("rec");
    WriteFile(rec, recording);
    fs::create_symlink(rec, dir.file("link"));
    fs::create_hard_link(rec, dir.file("hard"));
    fs::create_symlink(rec, dir.file("rec.mp4"));
    fs::create_directory(dir.file("pngs"));
    ASSERT_EQ(Tool(dir, {"frame", rec, "--frame", "1", "-o", dir.file("pngs/0.png")}).status, 0);
    fs::create_directory(dir.file("full"));
    WriteFile(dir.file("full/keep"), {1, 2, 3});
    fs::create_directory(dir.file("empty-folder"));
    const std::string longName = dir.file(std::string(246, 'n'));
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        // Outputs that are the input, however named.
        {{"frame", rec, "--frame", "1", "-o", rec}, 73, "it is the input"},
        {{"frame", rec, "--frame", "1", "-o", dir.file("link")}, 73, "it is the input"},
        {{"audio", rec, "-o", dir.file("hard")}, 73, "it is the input"},
        {{"thumbnail", rec, rec, "64"}, 73, "it is the input"},
        {{"join", rec, rec, "-o", rec}, 73, "it is the input"},
        {{"info", rec, "-o", rec}, 73, "it is the input"},
        {{"frames", rec, "--crc", "-o", dir.file("link")}, 73, "it is the input"},
        {{"frames", rec, "-o", rec}, 73, "it is the input"},
        {{"export", rec, "-o", dir.file("rec.mp4")}, 73, "it is the input"},
        {{"pack", dir.file("pngs"), "-o", dir.file("pngs/0.png")}, 73, "it is the input"},
        // Outputs that are not files to replace.
        // Devices are written into, never replaced: /dev/full takes nothing.
        {{"thumbnail", rec, "/dev/full", "64"}, 74, "No space left"},
        {{"join", rec, "-o", dir.file("full")}, 73, "is a folder"},
        {{"frames", rec, "-o", dir.file("full")}, 73, "not empty"},
        {{"split", rec, "-o", dir.file("full")}, 73, "not empty"},
        {{"split", rec, "-o", dir.file("full/keep")}, 73, "not a folder"},
        {{"join", rec, "-o", "-"}, 64, "standard output"},
        {{"split", rec, "-o", dir.file("parts"), "--player", dir.file("pngs/0.png")}, 66, "is not a program"},
        // What works.
        {{"frame", rec, "--frame", "1", "-o", longName}, 0, ""},
        {{"frames", rec, "-o", dir.file("empty-folder")}, 0, ""},
        {{"frame", rec, "--frame", "1", "-o", "-"}, 0, ""},
        // A new folder for a PNG pattern is made; a "%" in its name is no format.
        {{"export", rec, "--vfr", "-o", dir.file("new%sfolder/%03d.png")}, 0, ""},
    };
    for (const auto& c : cases) {
        const std::set<std::string> before = Listing(dir.path());
        const ProcessResult r = Tool(dir, c.args);
        std::string what;
        for (const auto& a : c.args) what += a.substr(0, 40) + " ";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(ReadFile(rec), recording) << what;
        EXPECT_EQ(ReadFile(dir.file("full/keep")), (std::vector<uint8_t>{1, 2, 3})) << what;
        if (c.status != 0) {
            std::set<std::string> after = Listing(dir.path());
            after.erase("stderr:" + std::to_string(r.err.size()));
            std::set<std::string> expected = before;
            for (auto it = expected.begin(); it != expected.end();)
                it = it->rfind("stderr:", 0) == 0 ? expected.erase(it) : std::next(it);
            EXPECT_EQ(after, expected) << what << ": something was left behind or removed";
        }
    }
    EXPECT_EQ(ReadFile(longName).at(1), 'P');
    EXPECT_TRUE(fs::exists(dir.file("empty-folder/000002.png")));
    EXPECT_TRUE(fs::exists(dir.file("new%sfolder/002.png")));
    EXPECT_EQ(ReadFile(dir.file("hard")), recording);
}

// `frames -o` stopped by a signal, SIGKILL included: the folder it was
// writing into holds exactly what it held before, and the status tells the
// signal. Slow enough to be caught halfway: many frames of a large picture.
TEST(ToolOutputs, AStoppedFolderOutputLeavesNothing) {
    TempDir dir;
    SectionWriter w(PlainSpec(1, false), 1600, 1200);
    for (int f = 0; f < 120; ++f) {
        Bitmap picture(1600, 1200, 0xFF000000u | uint32_t(f * 2000));
        w.addFrame(picture, 0, 0, nullptr, true);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    WriteFile(dir.file("rec"), BuildRecordingFile({}, sections));
    fs::create_directory(dir.file("site"));
    WriteFile(dir.file("site/kept"), {7});
    const std::set<std::string> before = Listing(dir.file("site"));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
            ::execl(CAPSULE_TOOL_PATH, "capsule", "frames", dir.file("rec").c_str(), "-o",
                    dir.file("site/frames").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the hidden folder has some frames in it.
        bool writing = false;
        for (int i = 0; i < 400 && !writing; ++i) {
            for (const auto& e : fs::directory_iterator(dir.file("site")))
                if (e.is_directory() && !fs::is_empty(e.path())) writing = true;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing) << "signal " << sig << ": no folder was being written";
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        // A killed process cannot clean up after itself; its watcher does, at once.
        for (int i = 0; i < 200 && Listing(dir.file("site")) != before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Listing(dir.file("site")), before) << "signal " << sig;
    }
}

TEST(ToolOutputs, AFullDiskLeavesNothing) {
    TempDir dir;
    WriteFile(dir.file("rec"), Squares());
    const std::string disk = dir.file("disk");
    const FullDisk mounted(disk, 64 * 1024);
    if (!mounted.mounted()) GTEST_SKIP() << "cannot mount a small file system";
    const std::set<std::string> full = Listing(disk);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frames", dir.file("rec"), "-o", disk + "/frames"},
          {"split", dir.file("rec"), "-o", disk + "/parts"},
          {"join", dir.file("rec"), dir.file("rec"), "-o", disk + "/joined"}}) {
        const ProcessResult r = Tool(dir, args);
        EXPECT_TRUE(r.status == 73 || r.status == 74) << args[0] << ": " << r.status << " " << r.err;
        EXPECT_NE(r.err.find("No space"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_EQ(Listing(disk), full) << args[0];
    }
}

// verify says 0 exactly when every command succeeds: each kind of damage that
// makes a command fail is one verify reports.
TEST(ToolStatus, VerifyFailsExactlyWhenAnotherCommandWould) {
    TempDir dir;
    const auto intact = Squares();
    std::vector<uint8_t> probe = intact;
    WriteFile(dir.file("probe"), probe);
    auto rec = OpenFile(dir.file("probe"));
    const Section s = rec->section(0);
    // Record 0 is its image's length word, the image (RawLength, then the zlib
    // stream) and the end word; frame 1's first rectangle follows.
    const size_t key = size_t(s.videoStart + kStreamHeadSize) + 4 + 4;
    int64_t rect = 0;
    {
        Playhead reader(rec->file(), s, {});
        Bitmap b(170, 80);
        CursorState c;
        reader.next(b, c);
        rect = reader.offset();
    }
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool damaged;
    } kinds[] = {
        {"intact", [](auto&) {}, false},
        {"an image that does not inflate", [&](auto& b) { b[size_t(rect) + 24 + 4] = b[size_t(rect) + 24 + 5] = 0xFF; },
         true},
        {"a key frame that does not inflate", [&](auto& b) { b[key + 2] = b[key + 3] = 0xFF; }, true},
    };
    for (const auto& kind : kinds) {
        auto bytes = intact;
        kind.damage(bytes);
        const std::string file = dir.file("r");
        WriteFile(file, bytes);
        TempDir out;
        const ProcessResult verify = Tool(dir, {"verify", file});
        EXPECT_EQ(verify.status, kind.damaged ? 65 : 0) << kind.name << ": " << verify.out;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"frame", file, "--frame", "2", "-o", out.file("f.png")},
              {"frames", file, "--crc"},
              {"frames", file, "-o", out.file("frames")}}) {
            const ProcessResult r = Tool(dir, args);
            EXPECT_EQ(r.status, kind.damaged ? 65 : 0) << kind.name << ": " << args[0] << ": " << r.err;
            EXPECT_TRUE(IsEnglish(r.err, file)) << r.err;
            if (kind.damaged) {
                EXPECT_NE(r.err.find("section 0, frame"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("does not inflate"), std::string::npos) << r.err;
            }
        }
        // The output is written all the same, the damaged image left unpainted.
        EXPECT_TRUE(fs::exists(out.file("f.png"))) << kind.name;
        EXPECT_EQ(fs::exists(out.file("frames/000002.png")), true) << kind.name;
    }
    // A sound track that decodes but cannot be played: export says so, and so must verify.
    auto wav = demo::MakeToneWav(0.5, 8000);
    wav[22] = wav[23] = 0;  // no channels
    WriteFile(dir.file("mute"), Squares(100, wav));
    TempDir out;
    const ProcessResult mute = Tool(dir, {"verify", dir.file("mute")});
    EXPECT_EQ(mute.status, 65);
    EXPECT_NE(mute.out.find("0 channels"), std::string::npos) << mute.out;
    EXPECT_EQ(Tool(dir, {"export", dir.file("mute"), "-o", out.file("m.mkv")}).status, 65);

    // A recording that cannot be timed plays nowhere.
    WriteFile(dir.file("untimed"), Squares(0));
    const ProcessResult r = Tool(dir, {"verify", dir.file("untimed")});
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.out.find("frame interval is 0 ms"), std::string::npos) << r.out;
}

TEST(ToolCommandLine, DoubleDashEndsTheOptions) {
    TempDir dir;
    WriteFile(dir.file("-rec"), Squares());
    const std::string rec = "-rec";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--", dir.file("-rec")}, {"verify", "--json", "--", dir.file("-rec")},
          {"thumbnail", "--", dir.file("-rec"), dir.file("t.png"), "32"},
          {"frames", "--crc", "--", dir.file("-rec")}}) {
        const ProcessResult r = Tool(dir, args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    const ProcessResult lines = Tool(dir, {"frames", "--crc", "-o", dir.file("crc.txt"), "--", dir.file("-rec")});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_TRUE(lines.out.empty());
    const auto text = ReadFile(dir.file("crc.txt"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// --help and the manual page are made from one description; every option it
// describes is one its command takes.
TEST(ToolCommandLine, EveryDescribedCommandAndOptionExists) {
    TempDir dir;
    WriteFile(dir.file("rec"), Squares());
    const ProcessResult help = Tool(dir, {"--help"});
    const ProcessResult manual = Tool(dir, {"--manual"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(manual.status, 0);
    for (const CommandHelp& c : CommandHelps()) {
        EXPECT_NE(help.out.find(std::string("capsule ") + c.name + " "), std::string::npos) << c.name;
        EXPECT_NE(manual.out.find(std::string(".B capsule ") + c.name + "\n"), std::string::npos) << c.name;
        const ProcessResult known = Tool(dir, {c.name});
        EXPECT_EQ(known.err.find("unknown command"), std::string::npos) << c.name;
        for (const OptionHelp& o : c.options) {
            // "--skip-idle[=SECONDS]" is the flag --skip-idle with an optional value.
            const std::string flag = std::string(o.flag).substr(0, std::string(o.flag).find_first_of(" ["));
            const ProcessResult r = Tool(dir, {c.name, dir.file("rec"), flag});
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << c.name << " " << flag << ": " << r.err;
            EXPECT_EQ(r.err.find("has no option"), std::string::npos) << c.name << " " << flag << ": " << r.err;
        }
    }
    // The installed page is the one the tool makes.
    const auto page = ReadFile(std::string(CAPSULE_BINARY_DIR) + "/packaging/capsule.1");
    EXPECT_EQ(std::string(page.begin(), page.end()), manual.out);
}

}  // namespace
}  // namespace capsule::testing
