// What a hostile recording or a careless command line must not do to the
// user: steer the terminal, destroy the input through standard output, make a
// private folder public, take the machine's memory, or fail without a word.
// The real binary, with a time limit so that a hang fails the test.

#include "app/tool/Help.h"
#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

// A title that retitles the terminal, clears it and turns the text red.
const std::string kEscapes = "\x1b]0;PWNED\a\x1b[2J\x1b[31mRED";

// The tool through the shell, for redirections: `line` follows "capsule ".
ProcessResult Shell(const TempDir& dir, const std::string& line) {
    return RunProgram("sh", {"-c", "exec timeout 20 " + ShellQuote(CAPSULE_TOOL_PATH) + " " + line}, dir.file("stderr"));
}

// Three frames of 170 x 80: grey, then a white square.
std::vector<uint8_t> Recording(const std::string& title = "", const std::string& sectionName = "") {
    SectionSpec spec = PlainSpec(2, false);
    spec.settings.Title = title;
    spec.caption.Text = title;
    spec.name = sectionName;
    SectionWriter w(spec, 170, 80);
    Bitmap picture(170, 80, 0xFF808080u);
    w.addFrame(picture, 0, 0);
    for (int y = 10; y < 60; ++y)
        for (int x = 20; x < 70; ++x) picture.at(x, y) = 0xFFFFFFFFu;
    w.addFrame(picture, 0, 0);
    w.addFrame(picture, 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    if (!sectionName.empty()) {
        SectionWriter second(spec, 170, 80);
        second.addFrame(picture, 0, 0);
        sections.push_back(std::move(second));
    }
    return BuildRecordingFile(FakeProgram(), sections);
}

bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n') || u == 0x7f;
    });
}

TEST(ToolTrust, TextsFromARecordingNeverReachTheTerminalRaw) {
    TempDir dir;
    // The file's own name carries an escape too.
    const std::string file = dir.file("rec\x1b[2Jname");
    WriteFile(file, Recording(kEscapes, kEscapes));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", file}, {"info", "--json", file}, {"verify", file},
          {"verify", "--json", file}, {"search", file, "PWNED"}, {"search", "--json", file, "PWNED"},
          {"text", file}, {"text", "--json", file}, {"frame", file, "--frame", "9", "-o", dir.file("f.png")}}) {
        const ProcessResult r = Tool(dir, args);
        const std::string what = args[0] + (args[1] == "--json" ? " --json" : "");
        EXPECT_FALSE(HasControlBytes(r.out)) << what << ": " << r.out;
        EXPECT_FALSE(HasControlBytes(r.err)) << what << ": " << r.err;
        if ((args[0] == "verify" || args[0] == "info") && args[1] != "--json") {
            EXPECT_NE((r.out + r.err).find("rec\\x1b[2Jname"), std::string::npos) << what << ": " << r.out << r.err;
        }
        if (args[0] == "info" || args[0] == "text" || args[0] == "search") {
            EXPECT_NE(r.out.find("PWNED"), std::string::npos) << what << ": " << r.out;
        }
    }
    // Escaped visibly, as text and as JSON write them.
    EXPECT_NE(Tool(dir, {"info", file}).out.find("title \"\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mRED\""),
              std::string::npos);
    EXPECT_NE(Tool(dir, {"info", "--json", file}).out.find("\"Title\": \"\\u001b]0;PWNED\\u0007\\u001b[2J"),
              std::string::npos);
}

TEST(ToolTrust, StandardOutputThatIsTheInputIsRefused) {
    TempDir dir;
    const auto recording = Recording();
    const std::string rec = dir.file("rec");
    WriteFile(rec, recording);
    for (const std::string& line :
         std::vector<std::string>{"frame " + ShellQuote(rec) + " --frame 0 -o - >> " + ShellQuote(rec),
          "info " + ShellQuote(rec) + " >> " + ShellQuote(rec), "verify " + ShellQuote(rec) + " 1<> " + ShellQuote(rec),
          "frames " + ShellQuote(rec) + " --crc >> " + ShellQuote(rec)}) {
        const ProcessResult r = Shell(dir, line);
        EXPECT_EQ(r.status, 73) << line << ": " << r.err;
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(rec), recording) << line;
    }
    // Another file is fine.
    EXPECT_EQ(Shell(dir, "info " + ShellQuote(rec) + " >> " + ShellQuote(dir.file("log"))).status, 0);
}

TEST(ToolTrust, AWriteErrorOnStandardOutputIsNoSuccess) {
    TempDir dir;
    const std::string rec = ShellQuote(dir.file("rec"));
    WriteFile(dir.file("rec"), Recording("title"));
    for (const std::string& line : std::vector<std::string>{"info " + rec, "info " + rec + " -o -", "info --json " + rec, "verify " + rec,
                                    "frames --crc " + rec, "--help", "info --help", "search " + rec + " title",
                                    "text " + rec, "frame " + rec + " --frame 0 -o -"}) {
        const ProcessResult r = Shell(dir, line + " > /dev/full");
        EXPECT_EQ(r.status, 74) << line << ": " << r.err;
        EXPECT_NE(r.err.find("No space left"), std::string::npos) << line << ": " << r.err;
    }
}

// A character device or a FIFO named as the output is written into, as any
// program would; nothing is put in its place.
TEST(ToolTrust, DevicesAndFifosAreWrittenInto) {
    TempDir dir;
    const std::string rec = dir.file("rec");
    WriteFile(rec, Recording());
    ASSERT_EQ(Tool(dir, {"frame", rec, "--frame", "1", "-o", dir.file("f.png")}).status, 0);
    const auto png = ReadFile(dir.file("f.png"));
    ASSERT_EQ(std::vector<uint8_t>(png.begin() + 1, png.begin() + 4), (std::vector<uint8_t>{'P', 'N', 'G'}));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frame", rec, "--frame", "1", "-o", "/dev/null"}, {"info", rec, "-o", "/dev/null"},
          {"audio", rec, "-o", "/dev/null"}, {"frames", rec, "--crc", "-o", "/dev/null"},
          {"thumbnail", rec, "/dev/null", "32"}, {"sheet", rec, "-o", "/dev/null"}}) {
        const ProcessResult r = Tool(dir, args);
        EXPECT_TRUE(r.status == 0 || (args[0] == "audio" && r.status == 64)) << args[0] << ": " << r.err;
        struct stat st {};
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << args[0] << " replaced /dev/null";
    }
    // /dev/stdout into a pipe: the picture's bytes come through the pipe.
    const ProcessResult piped = Tool(dir, {"frame", rec, "--frame", "1", "-o", "/dev/stdout"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(std::vector<uint8_t>(piped.out.begin(), piped.out.end()), png);
    // A FIFO with a reader at its other end.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const ProcessResult fifo = Shell(dir, "frame " + ShellQuote(rec) + " --frame 1 -o " + ShellQuote(dir.file("fifo")) +
                                              " & cat " + ShellQuote(dir.file("fifo")) + " > " +
                                              ShellQuote(dir.file("got")) + "; wait $!");
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(ReadFile(dir.file("got")), png);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // /dev/full takes nothing: the disk is full, and it stays a device.
    const ProcessResult full = Tool(dir, {"frame", rec, "--frame", "1", "-o", "/dev/full"});
    EXPECT_EQ(full.status, 74) << full.err;
    EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
}

// A folder the user made for the output keeps its mode, owner, group and set-gid bit.
TEST(ToolTrust, AGivenFolderKeepsWhatItWas) {
    TempDir dir;
    const std::string rec = dir.file("rec");
    WriteFile(rec, Recording("", "one"));
    struct Case {
        std::vector<std::string> args;
        std::string folder;
        mode_t mode;
        const char* file;  // one of the files it gets
    };
    const Case cases[] = {
        {{"frames", rec, "-o", dir.file("private")}, dir.file("private"), 0700, "000002.png"},
        {{"split", rec, "-o", dir.file("parts")}, dir.file("parts"), 02750, "section-01.capsule"},
        {{"frames", rec, "--section", "1", "-o", dir.file("shared")}, dir.file("shared"), 02775, "000000.png"},
    };
    const bool root = ::geteuid() == 0;
    const gid_t group = 4242;  // any group number will do for root
    for (const Case& c : cases) {
        ASSERT_EQ(::mkdir(c.folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        if (root) {
            ASSERT_EQ(::chown(c.folder.c_str(), 0, group), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(c.folder.c_str(), &before), 0);
        const ProcessResult r = Tool(dir, c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        struct stat after {};
        ASSERT_EQ(::stat(c.folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.folder;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.folder;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.folder;
        EXPECT_TRUE(fs::exists(c.folder + "/" + c.file)) << c.folder;
    }
    if (!root) return;
    // Someone else's folder we may write into but cannot give away: the
    // files go into it, and it stays theirs.
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(rec.c_str(), 0644), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
        ::execl(CAPSULE_TOOL_PATH, "capsule", "frames", rec.c_str(), "-o", theirs.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "the tool cannot be run as nobody here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_TRUE(fs::exists(theirs + "/000002.png"));
}

TEST(ToolTrust, ASheetTooLargeIsRefusedBeforeAnythingIsDecoded) {
    TempDir dir;
    const std::string rec = dir.file("rec");
    WriteFile(rec, Recording());
    // Frames of 170 x 80. With gap g = W / 200, a tile of 4 columns is
    // (W - 5g) / 4 wide and 80/170 of that high: 5 rows and their gaps are
    // about 0.6 W high, and 0.6 W * W reaches 100 megapixels at W = 12,900,
    // less the band of text above (some 250 pixels): about 12,700. One column
    // of 50 rows is 50 * (0.4706 (W - 2g) + g) high, about 23.8 W: 2,050.
    const struct {
        std::vector<std::string> args;
        int widestFrom, widestTo;
    } cases[] = {
        {{"sheet", rec, "-o", dir.file("s.png"), "--width", "16384"}, 12400, 12900},
        {{"sheet", rec, "-o", dir.file("s.png"), "--cols", "1", "--rows", "50", "--width", "16384"}, 2000, 2100},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Tool(dir, c.args);
        EXPECT_EQ(r.status, 64) << r.err;
        EXPECT_NE(r.err.find("at most 100 megapixels"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("s.png")));
        const size_t at = r.err.find("--width ", r.err.find("megapixels"));
        ASSERT_NE(at, std::string::npos) << r.err;
        const int widest = std::stoi(r.err.substr(at + 8));
        EXPECT_GE(widest, c.widestFrom) << r.err;
        EXPECT_LE(widest, c.widestTo) << r.err;
    }
    EXPECT_EQ(Tool(dir, {"sheet", rec, "-o", dir.file("s.png")}).status, 0);
}

TEST(ToolTrust, EveryCommandHasItsOwnHelp) {
    TempDir dir;
    for (const CommandHelp& c : CommandHelps()) {
        const std::string usage = std::string("usage: capsule ") + c.name + " " + c.synopsis + "\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{c.name, "--help"}, {c.name, "-h"}, {"help", c.name}, {c.name, "x", "--help"}}) {
            const ProcessResult r = Tool(dir, args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << args[0] << " " << args[1] << ": " << r.out;
            for (const OptionHelp& o : c.options) EXPECT_NE(r.out.find(o.flag), std::string::npos) << c.name << o.flag;
        }
    }
    const ProcessResult unknown = Tool(dir, {"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos);
    EXPECT_EQ(Tool(dir, {"help"}).out, Tool(dir, {"--help"}).out);
    // After "--", --help is a file's name.
    const ProcessResult file = Tool(dir, {"info", "--", "--help"});
    EXPECT_EQ(file.status, 66) << file.err;
    EXPECT_NE(file.err.find("--help: No such file"), std::string::npos) << file.err;
}

TEST(ToolTrust, SmallerMistakesGetClearMessages) {
    TempDir dir;
    const std::string rec = dir.file("rec");
    WriteFile(rec, Recording("title"));
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"join", rec, rec, "--names", "\xF0\x9F\x98\x80,b", "-o", dir.file("j")}, 64, "U+1F600"},
        {{"search", rec, "*"}, 64, "with words in it"},
        {{"search", rec, " "}, 64, "with words in it"},
        {{"export", rec, "-o", dir.file("d/%99999999d.png")}, 64, "must end in"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_LT(r.err.size(), 600u) << c.args[0] << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("j")));
    EXPECT_FALSE(fs::exists(dir.file("d")));
    // A full disk: the message names the file where the user would find it.
    const std::string disk = dir.file("disk");
    const FullDisk mounted(disk, 16 * 1024);
    if (!mounted.mounted()) GTEST_SKIP() << "cannot mount a small file system";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"frames", rec, "-o", disk + "/frames"},
          {"export", rec, "--vfr", "-o", disk + "/pngs/%03d.png"}}) {
        const ProcessResult r = Tool(dir, args);
        EXPECT_TRUE(r.status == 73 || r.status == 74) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find(".capsule-"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(disk + (args[0] == "frames" ? "/frames/0" : "/pngs/0")), std::string::npos)
            << args[0] << ": " << r.err;
    }
}

}  // namespace
}  // namespace capsule::testing
