// capsule publish (and export) as a careless or hostile user would run them:
// sites over their own inputs, folders that are not sites, two runs at once,
// signals and kills, full disks, odd names. The real binary, and a look at
// every file the user had afterwards.

#include "publish/Site.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "support/TextScreens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

// Everything under `folder`: each file's bytes, each link's target, each folder.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink()) out[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[name] = "folder";
        else if (it->is_regular_file()) out[name] = Text(it->path().string());
        else out[name] = "other";
    }
    return out;
}

// The hidden work files and folders of ours in `folder`.
std::set<std::string> Hidden(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".capsule-", 0) == 0 && name != ".capsule-site") out.insert(name);
        if (name.rfind(".building-", 0) == 0) out.insert(name);
    }
    return out;
}

DrawFrame Saying(const std::string& text) {
    return [=](int, TextScreen& s) { s.line(1, text); };
}

// Large pictures that change every frame: slow enough to export that a
// signal finds the work half done.
std::vector<uint8_t> SlowRecording() {
    SectionWriter w(PlainSpec(1, false), 1600, 1200);
    for (int f = 0; f < 120; ++f) {
        Bitmap picture(1600, 1200, 0xFF000000u | uint32_t(f * 2000));
        w.addFrame(picture, 0, 0, nullptr, true);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    return BuildRecordingFile({}, sections);
}

// The program running on its own, its stderr (or its stdout) read as it comes.
class Running {
public:
    enum Read { Stderr, Stdout };
    Running(const std::vector<std::string>& args, const std::string& cache, bool ownGroup = false, Read read = Stderr) {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        // All made before fork: the child only calls what is safe there.
        std::vector<std::string> words{CAPSULE_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env.emplace_back(*e);
        env.push_back("XDG_CACHE_HOME=" + cache);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (ownGroup) ::setpgid(0, 0);
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(read == Stderr ? null : pipe[1], 1);
            ::dup2(read == Stderr ? pipe[1] : null, 2);
            ::execve(CAPSULE_TOOL_PATH, argv.data(), envp.data());
            ::_exit(127);
        }
        if (ownGroup) ::setpgid(pid_, pid_);
        ::close(pipe[1]);
        fd_ = pipe[0];
    }
    ~Running() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    pid_t pid() const { return pid_; }

    // Reads until what it wrote holds `text`, or it ends.
    bool said(const std::string& text) {
        while (fd_ >= 0 && text_.find(text) == std::string::npos) {
            char buffer[1024];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
            } else {
                text_.append(buffer, size_t(n));
            }
        }
        return text_.find(text) != std::string::npos;
    }
    // How it ended: its exit status, or 1000 + the signal that killed it.
    int wait() {
        said(std::string(1, '\0'));  // to the end of what it writes
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    const std::string& err() const { return text_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string text_;
};

// Waits until `done` holds, for as long as a slow machine could need.
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class PublishTrust : public ::testing::Test {
protected:
    ProcessResult Run(const std::vector<std::string>& args) {
        return RunProgram(CAPSULE_TOOL_PATH, args, scratch.file("err"), cache);
    }
    // Runs the tool in `folder`, so that names are as a user types them.
    ProcessResult RunIn(const std::string& folder, const std::vector<std::string>& args) {
        std::string line = "cd " + ShellQuote(folder) + " && exec " + ShellQuote(CAPSULE_TOOL_PATH);
        for (const std::string& a : args) {
            line += ' ';
            line += ShellQuote(a);
        }
        return RunProgram("sh", {"-c", line}, scratch.file("err"), cache);
    }
    TempDir dir, scratch;
    const std::string cache = "XDG_CACHE_HOME=" + scratch.file("cache");
};

// A site that is an input, holds one, or lies inside an input folder is
// refused before anything is written, however it is named.
TEST_F(PublishTrust, ASiteOverItsOwnInputsIsRefused) {
    fs::create_directories(dir.file("in/deeper"));
    WriteFile(dir.file("talk.capsule"), Record(3, Saying("talk")));
    WriteFile(dir.file("in/a.capsule"), Record(3, Saying("alpha")));
    fs::create_directory_symlink(dir.file("in"), dir.file("link-to-in"));
    const auto before = Snapshot(dir.path());
    const struct {
        const char* in;  // where it is run
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"", {"publish", "talk.capsule", "-o", "."}, "it holds the input talk.capsule"},
        {"", {"publish", "talk.capsule", "-o", "./"}, "it holds the input talk.capsule"},
        {"", {"publish", "talk.capsule", "-o", "talk.capsule"}, "it is the input talk.capsule"},
        {"", {"publish", "in", "-o", "in"}, "it is the input in"},
        {"", {"publish", "in", "-o", "link-to-in"}, "it is the input in"},
        {"", {"publish", "in/a.capsule", "-o", "in"}, "it holds the input in/a.capsule"},
        {"", {"publish", "in", "-o", "in/site"}, "it is inside the input in"},
        {"", {"publish", "in", "-o", "in/deeper/site"}, "it is inside the input in"},
        {"", {"publish", "link-to-in", "-o", "in/new/site"}, "it is inside the input link-to-in"},
        {"in/deeper", {"publish", "../a.capsule", "-o", ".."}, "it holds the input ../a.capsule"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = RunIn(dir.file(c.in), c.args);
        const std::string what = c.args[1] + " -o " + c.args.back();
        EXPECT_EQ(r.status, 73) << what << ": " << r.err;
        std::string site = c.args.back();  // as the message names it
        while (site.size() > 1 && site.back() == '/') site.pop_back();
        EXPECT_EQ(r.err.rfind("capsule: will not write the site into " + site + ": " + c.says, 0), 0u)
            << what << ": " << r.err;
        EXPECT_EQ(Snapshot(dir.path()), before) << what;
    }
}

// Only an empty folder, or one that publish made, becomes a site; inside a
// site, nothing that publish did not write is replaced or removed; and no
// recording's folder takes the name of the site's own files.
TEST_F(PublishTrust, OnlyAFolderPublishMadeIsWrittenInto) {
    // The user's own page, and a folder with their thesis.
    fs::create_directories(dir.file("u/a.capsule"));
    WriteFile(dir.file("u/index.html"), {'m', 'i', 'n', 'e'});
    WriteFile(dir.file("u/site.css"), {'b', '{', '}'});
    WriteFile(dir.file("u/index.js"), {'/', '/'});
    WriteFile(dir.file("u/a.capsule/thesis.tex"), {'\\', 'b'});
    fs::create_directories(dir.file("in"));
    WriteFile(dir.file("in/a.capsule"), Record(3, Saying("alpha")));
    // Recordings named like the site's own files.
    fs::create_directories(dir.file("odd"));
    WriteFile(dir.file("odd/index.html"), Record(3, Saying("index")));
    WriteFile(dir.file("odd/site.css"), Record(3, Saying("style")));
    const auto user = Snapshot(dir.file("u"));

    const struct {
        std::vector<std::string> args;
    } refused[] = {
        {{"publish", dir.file("in"), "-o", dir.file("u")}},
        {{"publish", "--index-only", "-o", dir.file("u")}},
        {{"publish", dir.file("in"), "-o", dir.file("u/a.capsule")}},
    };
    for (const auto& c : refused) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, 73) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("capsule: will not write into " + c.args.back() + ": it holds files and is not a site", 0), 0u)
            << r.err;
        EXPECT_EQ(Snapshot(dir.file("u")), user);
    }

    // An empty folder becomes a site, marked as one.
    fs::create_directories(dir.file("site"));
    ProcessResult r = Run({"publish", dir.file("in"), dir.file("odd"), "-o", dir.file("site")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Text(dir.file("site/.capsule-site")), "capsule site 1\n");
    for (const char* folder : {"a.capsule", "index.html-2", "site.css-2"})
        EXPECT_TRUE(fs::exists(dir.file("site/") + folder + "/recording.json")) << folder;
    EXPECT_TRUE(fs::is_regular_file(dir.file("site/index.html")));
    EXPECT_NE(Text(dir.file("site/cards/0-title-0.js")).find("[\"index.html-2\","), std::string::npos);
    EXPECT_NE(Text(dir.file("site/site.css")).find("{"), std::string::npos);

    // A site made before sites were marked is one; with a file of the user's in it, it is not.
    fs::copy(dir.file("site"), dir.file("older"), fs::copy_options::recursive);
    fs::remove(dir.file("older/.capsule-site"));
    // Such a site held its search in one file, and had no folders of the index.
    fs::remove_all(dir.file("older/search"));
    fs::remove_all(dir.file("older/cards"));
    const std::string data = "window.capsuleSite = [];\n";
    WriteFile(dir.file("older/search-data.js"), std::vector<uint8_t>(data.begin(), data.end()));
    fs::copy(dir.file("older"), dir.file("older-mine"), fs::copy_options::recursive);
    WriteFile(dir.file("older-mine/thesis.tex"), {'\\'});
    EXPECT_EQ(Run({"publish", "--index-only", "-o", dir.file("older-mine")}).status, 73);
    EXPECT_FALSE(fs::exists(dir.file("older-mine/.capsule-site")));
    r = Run({"publish", "--index-only", "-o", dir.file("older")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Text(dir.file("older/.capsule-site")), "capsule site 1\n");

    // What the user puts into the site is theirs: a file beside the
    // recordings, a file in a recording's folder, a folder named as a
    // recording's would be.
    WriteFile(dir.file("site/notes.txt"), {'n'});
    WriteFile(dir.file("site/a.capsule/mine.txt"), {'m'});
    fs::create_directories(dir.file("site/b.capsule"));
    WriteFile(dir.file("site/b.capsule/keep.txt"), {'k'});
    WriteFile(dir.file("in/a.capsule"), Record(4, Saying("alpha again")));
    WriteFile(dir.file("in/b.capsule"), Record(3, Saying("beta")));
    const auto mine = Snapshot(dir.file("site"));
    r = Run({"publish", dir.file("in"), dir.file("odd"), "-o", dir.file("site")});
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_NE(r.out.find("0 published, 2 unchanged, 0 skipped, 2 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("will not replace " + dir.file("site/a.capsule") + ": it holds mine.txt"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("will not replace " + dir.file("site/b.capsule") + ": it is not a recording's folder"),
              std::string::npos)
        << r.out;
    for (const char* kept : {"notes.txt", "a.capsule/mine.txt", "b.capsule/keep.txt", "a.capsule/words.json"})
        EXPECT_EQ(Snapshot(dir.file("site"))[kept], mine.at(kept)) << kept;

    // Once the user's files are gone from there, the recording is replaced.
    fs::remove(dir.file("site/a.capsule/mine.txt"));
    r = Run({"publish", dir.file("in/a.capsule"), "-o", dir.file("site")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(Text(dir.file("site/a.capsule/words.json")).find("alpha again"), std::string::npos);
    EXPECT_EQ(Text(dir.file("site/notes.txt")), "n");

    // A mark of another kind is no site of ours.
    fs::create_directories(dir.file("other"));
    WriteFile(dir.file("other/.capsule-site"), {'c', 'a', 'p', 's', 'u', 'l', 'e', ' ', 's', 'i', 't', 'e', ' ', '9', '\n'});
    r = Run({"publish", dir.file("in"), "-o", dir.file("other")});
    EXPECT_EQ(r.status, 73) << r.err;
    EXPECT_NE(r.err.find("a site of another format"), std::string::npos) << r.err;
}

// Holds the lock of a site that a run of publish holds: the whole mark for a
// whole run, byte 1 + I for share I, byte 0 for --index-only.
int HoldSite(const std::string& site, int byte = -1) {
    const int fd = ::open((site + "/.capsule-site").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte < 0 ? 0 : byte;
    lock.l_len = byte < 0 ? 0 : 1;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    return fd;
}

// A second publish into a site that another is writing waits for it, says
// so, and then publishes: neither removes the other's work. The shares of
// one site run at once.
TEST_F(PublishTrust, ASecondPublishIntoOneSiteWaitsForTheFirst) {
    fs::create_directories(dir.file("in"));
    WriteFile(dir.file("in/a.capsule"), Record(3, Saying("alpha")));
    WriteFile(dir.file("in/b.capsule"), Record(3, Saying("beta")));
    fs::create_directories(dir.file("site"));
    ASSERT_EQ(Run({"publish", "--index-only", "-o", dir.file("site")}).status, 0);
    const std::string waits = "capsule: another publish is writing into " + dir.file("site") + "; waiting for it to end";

    // Another share's run, and the index written after it, do not hold this
    // one up; a run of the same share does.
    int held = HoldSite(dir.file("site"), 1 + 0);
    ProcessResult r = Run({"publish", dir.file("in"), "-o", dir.file("site"), "--shard", "1/2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(waits), std::string::npos) << r.err;
    r = Run({"publish", "--index-only", "-o", dir.file("site")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(waits), std::string::npos) << r.err;
    {
        Running same({"publish", dir.file("in"), "-o", dir.file("site"), "--shard", "0/2"}, scratch.file("cache"));
        EXPECT_TRUE(same.said(waits)) << same.err();
        ::close(held);
        EXPECT_EQ(same.wait(), 0) << same.err();
    }

    // A whole run waits for the run that holds the site.
    fs::remove_all(dir.file("site/a.capsule"));
    fs::remove_all(dir.file("site/b.capsule"));
    held = HoldSite(dir.file("site"));
    Running second({"publish", dir.file("in"), "-o", dir.file("site")}, scratch.file("cache"));
    EXPECT_TRUE(second.said(waits)) << second.err();
    EXPECT_FALSE(fs::exists(dir.file("site/a.capsule")));
    EXPECT_TRUE(Hidden(dir.file("site")).empty());
    ::close(held);
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(fs::exists(dir.file("site/a.capsule/recording.json")));
    EXPECT_TRUE(fs::exists(dir.file("site/b.capsule/recording.json")));
}

// Inputs that are no recordings, languages that are not installed and a full
// disk each get the status of their kind.
TEST_F(PublishTrust, EachMistakeHasTheStatusOfItsKind) {
    WriteFile(dir.file("a.capsule"), Record(3, Saying("alpha")));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;  // on stdout's failure line, or stderr
    } cases[] = {
        {{"publish", dir.file("missing.capsule"), "-o", dir.file("s1")}, 66, "No such file"},
        {{"publish", dir.file("fifo"), "-o", dir.file("s2")}, 66, "is a FIFO"},
        {{"publish", "/dev/null", "-o", dir.file("s3")}, 66, "is a device"},
        {{"publish", dir.file("a.capsule"), dir.file("missing.capsule"), "-o", dir.file("s4")}, 66, "No such file"},
        {{"publish", dir.file("a.capsule"), "-o", dir.file("s5"), "--lang", "xyz"}, 64, "xyz"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("s5")));
    EXPECT_TRUE(fs::exists(dir.file("s4/a.capsule/recording.json")));

    // A disk full to the last byte, under a site made while there was room.
    const std::string disk = dir.file("disk");
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "cannot mount a small file system";
    fs::create_directory(disk + "/site");
    ASSERT_EQ(Run({"publish", "--index-only", "-o", disk + "/site"}).status, 0);
    std::vector<uint8_t> filler(512 * 1024, 1);
    while (!filler.empty()) {
        try {
            WriteFile(disk + "/filler", filler);
            break;
        } catch (...) {
            filler.resize(filler.size() - 512);
        }
    }
    const auto full = Snapshot(disk);
    const ProcessResult r = Run({"publish", dir.file("a.capsule"), "-o", disk + "/site"});
    EXPECT_EQ(r.status, 74) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("No space left on device"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(".building-"), std::string::npos) << "names a hidden folder: " << r.out << r.err;
    EXPECT_EQ(Snapshot(disk), full);
    ::umount(disk.c_str());
}

// Every signal that can be caught stops export, publish (and the reading of
// the words) with 128 + its number, and leaves no hidden work behind.
TEST_F(PublishTrust, EachSignalStopsWithItsOwnStatusAndLeavesNothing) {
    WriteFile(dir.file("slow.capsule"), SlowRecording());
    fs::create_directories(dir.file("in"));
    WriteFile(dir.file("in/words.capsule"), Record(60, Saying("many words on the screen")));
    // Other words every 0.6 s: many places to read.
    WriteFile(dir.file("changing.capsule"),
              Record(300, [](int i, TextScreen& s) { s.line(1, "line number " + std::to_string(i / 6)); }));
    fs::create_directories(dir.file("out"));
    WriteFile(dir.file("out/kept"), {7});
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const std::string what = std::string("signal ") + strsignal(sig);
        // A PNG per picture, into a hidden folder until complete.
        const auto before = Snapshot(dir.file("out"));
        {
            Running run({"export", dir.file("slow.capsule"), "-o", dir.file("out/pngs/%06d.png")}, scratch.file("cache"));
            ASSERT_TRUE(Eventually([&] {
                for (const std::string& h : Hidden(dir.file("out")))
                    if (!fs::is_empty(dir.file("out/" + h))) return true;
                return false;
            })) << what;
            ::kill(run.pid(), sig);
            EXPECT_EQ(run.wait(), 128 + sig) << what << ": " << run.err();
            EXPECT_EQ(Snapshot(dir.file("out")), before) << what;
        }
        // A video, once it has begun.
        {
            Running run({"export", dir.file("slow.capsule"), "-o", dir.file("out/v.mp4"), "--progress"},
                        scratch.file("cache"), false, Running::Stdout);
            ASSERT_TRUE(run.said("out_time_ms=")) << what;
            ::kill(run.pid(), sig);
            EXPECT_EQ(run.wait(), 128 + sig) << what;
            EXPECT_EQ(Snapshot(dir.file("out")), before) << what;
        }
        // The words on screen, read into a cache of their own each time.
        {
            Running run({"text", dir.file("changing.capsule"), "--progress"},
                        scratch.file("text-cache-" + std::to_string(sig)), false, Running::Stdout);
            ASSERT_TRUE(run.said("progress=continue")) << what;
            ::kill(run.pid(), sig);
            EXPECT_EQ(run.wait(), 128 + sig) << what;
        }
        // A site, stopped while a recording is being built (its words read anew each time).
        {
            Running run({"publish", dir.file("in"), "-o", dir.file("site"), "-j", "1"},
                        scratch.file("publish-cache-" + std::to_string(sig)));
            ASSERT_TRUE(Eventually([&] { return fs::exists(dir.file("site")) && !Hidden(dir.file("site")).empty(); }))
                << what;
            ::kill(run.pid(), sig);
            EXPECT_EQ(run.wait(), 128 + sig) << what << ": " << run.err();
            EXPECT_NE(run.err().find("capsule: publish stopped"), std::string::npos) << run.err();
            EXPECT_TRUE(Hidden(dir.file("site")).empty()) << what << ": " << *Hidden(dir.file("site")).begin();
            EXPECT_FALSE(fs::exists(dir.file("site/words.capsule"))) << what;
        }
    }
}

// A kill of the whole process group, the program's helpers with it: what was
// left hidden is gone once the watcher or the next run that writes there has
// seen it, and a hidden name of ours that a live run holds, another user
// owns or that is no work of ours is left alone.
TEST_F(PublishTrust, WorkLeftByAKilledRunIsRemovedAndNothingElse) {
    WriteFile(dir.file("slow.capsule"), SlowRecording());
    WriteFile(dir.file("small.capsule"), Record(3, Saying("small")));
    fs::create_directories(dir.file("out"));
    {
        Running run({"export", dir.file("slow.capsule"), "-o", dir.file("out/pngs/%06d.png")}, scratch.file("cache"),
                    true);
        ASSERT_TRUE(Eventually([&] {
            for (const std::string& h : Hidden(dir.file("out")))
                if (!fs::is_empty(dir.file("out/" + h))) return true;
            return false;
        }));
        ::kill(-run.pid(), SIGKILL);
        EXPECT_EQ(run.wait(), 1000 + SIGKILL);
        EXPECT_TRUE(Eventually([&] { return Hidden(dir.file("out")).empty(); })) << *Hidden(dir.file("out")).begin();
    }
    {
        fs::create_directories(dir.file("in"));
        WriteFile(dir.file("in/words.capsule"), Record(60, Saying("many words on the screen")));
        Running run({"publish", dir.file("in"), "-o", dir.file("site"), "-j", "1"}, scratch.file("cache"), true);
        ASSERT_TRUE(Eventually([&] { return fs::exists(dir.file("site")) && !Hidden(dir.file("site")).empty(); }));
        ::kill(-run.pid(), SIGKILL);
        EXPECT_EQ(run.wait(), 1000 + SIGKILL);
        const ProcessResult r = Run({"publish", dir.file("in"), "-o", dir.file("site")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Hidden(dir.file("site")).empty()) << *Hidden(dir.file("site")).begin();
        EXPECT_TRUE(fs::exists(dir.file("site/words.capsule/recording.json")));
    }

    // Left by runs killed outright, or not ours to remove.
    const std::string out = dir.file("out"), site = dir.file("site");
    fs::create_directories(out + "/.capsule-Stale1");
    WriteFile(out + "/.capsule-Stale1/000001.png", {1});
    WriteFile(out + "/.capsule-Stale2", {2});
    WriteFile(out + "/.capsule-0123456789ab", {3});
    fs::create_directories(out + "/.capsule-Alive1");
    fs::create_directories(out + "/.capsule-Their1");
    fs::create_directories(out + "/target");
    WriteFile(out + "/target/precious", {4});
    fs::create_directory_symlink(out + "/target", out + "/.capsule-Link01");
    WriteFile(out + "/.capsule-notes.txt", {5});
    fs::create_directories(site + "/.building-old.capsule-Stale3");
    WriteFile(site + "/.building-old.capsule-Stale3/poster.png", {6});
    fs::create_directories(site + "/.building-b.capsule-Alive2");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((out + "/.capsule-Their1").c_str(), 65534, 65534), 0);
    }
    const int alive1 = ::open((out + "/.capsule-Alive1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int alive2 = ::open((site + "/.building-b.capsule-Alive2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(alive1, LOCK_EX), 0);
    ASSERT_EQ(::flock(alive2, LOCK_EX), 0);

    ProcessResult r = Run({"export", dir.file("small.capsule"), "-o", out + "/more/%03d.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run({"publish", dir.file("small.capsule"), "-o", site});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::set<std::string> kept = {".capsule-Alive1", ".capsule-Link01", ".capsule-notes.txt"};
    std::set<std::string> expected = kept;
    if (root) expected.insert(".capsule-Their1");
    EXPECT_EQ(Hidden(out), expected);
    EXPECT_EQ(Hidden(site), (std::set<std::string>{".building-b.capsule-Alive2"}));
    EXPECT_EQ(Text(out + "/target/precious"), "\x04");
    EXPECT_EQ(Text(out + "/.capsule-notes.txt"), "\x05");
    ::close(alive1);
    ::close(alive2);
}

// Names that start with '-' are files after "--", in export and in the
// commands that publish runs.
TEST_F(PublishTrust, NamesThatLookLikeOptions) {
    WriteFile(dir.file("-x"), Record(3, Saying("dash")));
    ProcessResult r = RunIn(dir.path().string(), {"export", "-o", "-e.mp4", "--", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(dir.file("-e.mp4")), 0u);
    r = RunIn(dir.path().string(), {"export", "--vfr", "-o", "e2.mp4", "-x"});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("unknown option -x"), std::string::npos) << r.err;
    r = RunIn(dir.path().string(), {"export", "-o", "e3.mp4", "--", "-x", "more"});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("unexpected \"more\""), std::string::npos) << r.err;
    r = RunIn(dir.path().string(), {"publish", "-o", "site", "--", "-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir.file("site/x/recording.json"))) << r.out;
}

// Chapter names are cue text: escaped as WebVTT asks, and no name ends its
// cue or makes one of its own.
TEST(PublishVtt, ChapterNamesCannotBreakTheCues) {
    publish::Card card;
    card.chapters = {{"<img src=x onerror=alert(1)>", 0, 1000},
                     {"a --> b & c", 1000, 500},
                     {"two\n\n3\n00:00:09.000 --> 00:00:10.000\nfake", 1500, 500}};
    EXPECT_EQ(publish::ChaptersVtt(card),
              "WEBVTT\n"
              "\n1\n00:00:00.000 --> 00:00:01.000\n1. &lt;img src=x onerror=alert(1)&gt;\n"
              "\n2\n00:00:01.000 --> 00:00:01.500\n2. a --&gt; b &amp; c\n"
              "\n3\n00:00:01.500 --> 00:00:02.000\n3. two  3 00:00:09.000 --&gt; 00:00:10.000 fake\n");
}

}  // namespace
}  // namespace capsule::testing
