// capsule publish: the real program on small recordings of text written by our
// own writer, the words read by Tesseract into a scratch cache.

#include "files/TimeText.h"
#include "payload/Playhead.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "support/TextScreens.h"

#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

// Counts the lines of `out` that start with `word`.
int LinesStarting(const std::string& out, const std::string& word) {
    int n = 0;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        if (out.compare(at, word.size(), word) == 0) ++n;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return n;
}

// The recording folders of a site that are complete, and whether anything
// half-made is there.
std::set<std::string> Published(const std::string& site, bool* partial = nullptr) {
    std::set<std::string> out;
    if (partial) *partial = false;
    for (const auto& e : fs::directory_iterator(site)) {
        const std::string name = e.path().filename().string();
        if (!e.is_directory() || name == "search" || name == "cards") continue;  // the index's own
        if (name[0] == '.') {
            if (partial) *partial = true;
            continue;
        }
        for (const char* file : {"video.mp4", "chapters.vtt", "sheet.png", "words.json", "page.html"})
            EXPECT_TRUE(fs::exists(e.path() / file)) << name << "/" << file;
        if (fs::exists(e.path() / "recording.json")) {
            out.insert(name);
            // The poster is whichever of its PNG and JPEG is smaller; the card names it.
            const nlohmann::json card = nlohmann::json::parse(Text((e.path() / "recording.json").string()));
            const std::string poster = card.value("poster", ""), small = card.value("poster_small", "");
            EXPECT_TRUE(poster == "poster.png" || poster == "poster.jpg") << name << ": " << poster;
            EXPECT_TRUE(fs::exists(e.path() / poster)) << name << "/" << poster;
            // The small poster: the same picture, its longer side 320 (two thirds of 480), as alike in colour
            // as the formats let it be.
            EXPECT_TRUE(small == "poster-small.png" || small == "poster-small.jpg") << name << ": " << small;
            const QImage big(QString::fromStdString((e.path() / poster).string()));
            const QImage less(QString::fromStdString((e.path() / small).string()));
            EXPECT_EQ(std::max(big.width(), big.height()), 480) << name;
            EXPECT_EQ(std::max(less.width(), less.height()), 320) << name;
            EXPECT_NEAR(double(less.width()) / less.height(), double(big.width()) / big.height(), 0.01) << name;
            auto mean = [](const QImage& image) {
                double sum = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
                return sum / std::max(1, image.width() * image.height());
            };
            EXPECT_NEAR(mean(less), mean(big), 3.0) << name;
        } else if (partial) {
            *partial = true;
        }
    }
    return out;
}

DrawFrame Saying(const std::string& first, const std::string& then, int at) {
    return [=](int i, TextScreen& s) { s.line(1, i < at ? first : then); };
}

class Publish : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> args) {
        return RunProgram(CAPSULE_TOOL_PATH, args, dir.file("err"), env);
    }
    TempDir dir;
    const std::string env = "XDG_CACHE_HOME=" + dir.file("cache");
};

// A folder of two recordings (one of two sections), a damaged one and a file
// that is no recording: the good ones are published, the damaged one is
// named with its reason, and the next runs redo only what changed.
TEST_F(Publish, StatusesWordsAndIncrementalRuns) {
    fs::create_directories(dir.file("recs/more"));
    WriteFile(dir.file("recs/alpha.rec"), Record(15, Saying("nothing yet", "restart the server", 8)));
    WriteFile(dir.file("recs/more/beta two.rec"),
              RecordSections({{10, Saying("deploy", "deploy", 0)}, {20, Saying("tail the log", "kangaroo court", 12)}}));
    // A recording whose video stream header is overwritten: nothing of it can
    // be shown (a damaged picture alone is published: see below).
    WriteFile(dir.file("recs/broken.rec"), Record(15, [](int, TextScreen& s) { s.line(0, "lost words"); }));
    {
        std::vector<uint8_t> bytes = ReadFile(dir.file("recs/broken.rec"));
        const Section s = OpenFile(dir.file("recs/broken.rec"))->section(0);
        std::fill_n(bytes.begin() + s.videoStart, 48, 0xee);
        WriteFile(dir.file("recs/broken.rec"), bytes);
    }
    WriteFile(dir.file("recs/notes.txt"), {'h', 'i', '\n'});
    const std::string site = dir.file("site");

    ProcessResult r = Run({"publish", dir.file("recs"), "-o", site, "-j", "2"});
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_EQ(LinesStarting(r.out, "published  "), 2) << r.out;
    EXPECT_EQ(LinesStarting(r.out, "failed     " + dir.file("recs/broken.rec") + ": "), 1) << r.out;
    EXPECT_NE(r.out.find("2 published, 0 unchanged, 0 skipped, 1 failed"), std::string::npos) << r.out;
    bool partial = true;
    EXPECT_EQ(Published(site, &partial), (std::set<std::string>{"alpha.rec", "beta-two.rec"}));
    EXPECT_FALSE(partial);

    // The words with their times (frame 8 of 100 ms frames; the second
    // section starts at 1 s), the chapters, and the cards of the index.
    const auto alpha = nlohmann::json::parse(Text(site + "/alpha.rec/words.json"));
    bool restart = false;
    for (const auto& line : alpha)
        if (line["text"] == "restart the server") {
            restart = true;
            EXPECT_DOUBLE_EQ(line["start"].get<double>(), 0.8);
            EXPECT_DOUBLE_EQ(line["end"].get<double>(), 1.5);
        }
    EXPECT_TRUE(restart) << alpha.dump();
    const auto beta = nlohmann::json::parse(Text(site + "/beta-two.rec/words.json"));
    bool kangaroo = false;
    for (const auto& line : beta)
        if (line["text"] == "kangaroo court") {
            kangaroo = true;
            EXPECT_EQ(line["section"], 1);
            EXPECT_DOUBLE_EQ(line["start"].get<double>(), 2.2);
        }
    EXPECT_TRUE(kangaroo) << beta.dump();
    // The page's text layer: each word with its box on line 1 (y 30..50, the
    // text from x = 10) and its times; the line's picture in crops.png.
    const std::string page = Text(site + "/beta-two.rec/page.html");
    const size_t from = page.find("id=\"layer\">") + 11;
    const auto layer = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
    EXPECT_EQ(layer["sizes"], nlohmann::json::parse("[[480, 200], [480, 200]]"));
    bool court = false;
    for (const auto& w : layer["words"])
        if (w[7] == "court") {
            court = true;
            EXPECT_EQ(w[2], 1);
            EXPECT_DOUBLE_EQ(w[0].get<double>(), 2.2);
            EXPECT_DOUBLE_EQ(w[1].get<double>(), 3.0);
            EXPECT_GT(w[3].get<int>(), 10 + 8 * 8);  // after "kangaroo "
            EXPECT_GE(w[4].get<int>(), 30);
            EXPECT_LE(w[4].get<int>() + w[6].get<int>(), 50);
        }
    EXPECT_TRUE(court) << layer.dump();
    for (const auto& line : beta)
        if (line["text"] == "kangaroo court") EXPECT_TRUE(line.contains("crop")) << line.dump();
    EXPECT_TRUE(fs::exists(site + "/beta-two.rec/crops.png"));
    const std::string vtt = Text(site + "/beta-two.rec/chapters.vtt");
    EXPECT_NE(vtt.find("WEBVTT\n"), std::string::npos);
    EXPECT_NE(vtt.find("00:00:00.000 --> 00:00:01.000\n1. "), std::string::npos) << vtt;
    EXPECT_NE(vtt.find("00:00:01.000 --> 00:00:03.000\n2. "), std::string::npos) << vtt;
    // The index's cards, a page of them: each recording's folder and file.
    const std::string cards = Text(site + "/cards/0-title-0.js");
    EXPECT_NE(cards.find("[\"alpha.rec\","), std::string::npos) << cards;
    EXPECT_NE(cards.find("[\"beta-two.rec\","), std::string::npos) << cards;
    EXPECT_NE(cards.find("\"beta two.rec\""), std::string::npos) << cards;
    EXPECT_EQ(cards.find("broken.rec"), std::string::npos) << cards;
    EXPECT_FALSE(fs::exists(site + "/search-data.js"));
    // The folder each came from, as the cards' filter names it.
    EXPECT_EQ(nlohmann::json::parse(Text(site + "/alpha.rec/recording.json"))["source"], "recs");
    EXPECT_EQ(nlohmann::json::parse(Text(site + "/beta-two.rec/recording.json"))["source"], "recs/more");
    EXPECT_NE(Text(site + "/beta-two.rec/page.html").find("href=\"#t=1.0\""), std::string::npos);

    // Nothing changed: nothing is made again.
    struct stat before {}, after {};
    ASSERT_EQ(::stat((site + "/alpha.rec/video.mp4").c_str(), &before), 0);
    r = Run({"publish", dir.file("recs/alpha.rec"), dir.file("recs/more"), "-o", site});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 published, 2 unchanged, 0 skipped, 0 failed"), std::string::npos) << r.out;
    ASSERT_EQ(::stat((site + "/alpha.rec/video.mp4").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // One recording made again: only it is published, its words are the new ones.
    WriteFile(dir.file("recs/alpha.rec"), Record(12, Saying("nothing yet", "rebuild the cache", 5)));
    r = Run({"publish", dir.file("recs/alpha.rec"), dir.file("recs/more"), "-o", site});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 published, 1 unchanged, 0 skipped, 0 failed"), std::string::npos) << r.out;
    EXPECT_NE(Text(site + "/alpha.rec/words.json").find("rebuild the cache"), std::string::npos);
    EXPECT_EQ(Text(site + "/alpha.rec/words.json").find("restart the server"), std::string::npos);
    EXPECT_EQ(Published(site, &partial), (std::set<std::string>{"alpha.rec", "beta-two.rec"}));
    EXPECT_FALSE(partial);

    // Other options make every video again.
    r = Run({"publish", dir.file("recs/alpha.rec"), dir.file("recs/more"), "-o", site, "--fps", "10"});
    EXPECT_NE(r.out.find("2 published, 0 unchanged, 0 skipped, 0 failed"), std::string::npos) << r.out;
}

// N shares cover every recording exactly once, and the index made from
// their folders is the index of one whole run.
TEST_F(Publish, SharesCoverEveryRecordingOnceAndIndexOnlyMatchesAWholeRun) {
    const std::vector<std::string> said = {"apple pie", "blue moon", "cold tea", "dark room", "east wind",
                                           "fine day"};
    fs::create_directories(dir.file("recs"));
    for (size_t i = 0; i < said.size(); ++i)
        WriteFile(dir.file("recs/r" + std::to_string(i) + ".rec"), Record(6, Saying(said[i], said[i], 0)));

    const int shares = 3;
    std::map<std::string, int> times;
    for (int i = 0; i < shares; ++i) {
        const ProcessResult r = Run({"publish", dir.file("recs"), "-o", dir.file("shared"), "--shard",
                                     std::to_string(i) + "/" + std::to_string(shares)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir.file("shared/index.html")));
        int published = -1, unchanged = -1, skipped = -1;
        const size_t summary = r.out.rfind('\n', r.out.find(" published, "));
        ASSERT_EQ(std::sscanf(r.out.c_str() + (summary == std::string::npos ? 0 : summary + 1),
                              "%d published, %d unchanged, %d skipped", &published, &unchanged, &skipped),
                  3)
            << r.out;
        EXPECT_EQ(published + skipped, int(said.size())) << r.out;
        for (size_t k = 0; k < said.size(); ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "r%zu.rec", k);
            const std::string line = "published  " + (fs::path(dir.file("recs")) / name).string() + " ";
            if (r.out.find(line) != std::string::npos) ++times[name];
        }
        EXPECT_EQ(LinesStarting(r.out, "published  "), published);
    }
    ASSERT_EQ(times.size(), said.size());
    for (const auto& [name, n] : times) EXPECT_EQ(n, 1) << name;

    ProcessResult r = Run({"publish", "--index-only", "-o", dir.file("shared")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 recordings"), std::string::npos) << r.out;
    r = Run({"publish", dir.file("recs"), "-o", dir.file("whole")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = {"index.html", "index.js", "page.js", "site.css"};
    for (const char* folder : {"search", "cards"})
        for (const auto& e : fs::directory_iterator(dir.file(std::string("whole/") + folder)))
            files.push_back(std::string(folder) + "/" + e.path().filename().string());
    std::string texts;
    for (const std::string& file : files) {
        EXPECT_EQ(Text((fs::path(dir.file("shared")) / file).string()), Text((fs::path(dir.file("whole")) / file).string()))
            << file;
        if (file.rfind("search/text-", 0) == 0) texts += Text(dir.file("whole/" + file));
    }
    for (const std::string& s : said) EXPECT_NE(texts.find(s), std::string::npos) << s;
}

// Ctrl-C in the middle keeps every recording that was complete and nothing
// of the one being made.
TEST_F(Publish, CtrlCKeepsTheCompleteRecordingsOnly) {
    fs::create_directories(dir.file("recs"));
    for (int i = 0; i < 4; ++i)
        WriteFile(dir.file("recs/r" + std::to_string(i) + ".rec"),
                  Record(60, Saying("line " + std::to_string(i), "stop here", 30)));
    const std::string site = dir.file("site");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string cache = env;
    std::vector<std::string> words = {CAPSULE_TOOL_PATH, "publish", dir.file("recs"), "-o", site, "-j", "1"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> envWords;
    for (char** e = environ; *e; ++e) envWords.push_back(*e);
    envWords.push_back(cache);
    std::vector<char*> envp;
    for (std::string& w : envWords) envp.push_back(w.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, CAPSULE_TOOL_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Once the first recording is out, the second is being made: stop then.
    std::string printed;
    char buffer[4096];
    bool sent = false;
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, size_t(n));
        if (!sent && printed.find("published  ") != std::string::npos) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(sent) << printed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << printed;
    const int published = LinesStarting(printed, "published  ");
    EXPECT_GE(published, 1);
    EXPECT_LT(published, 4) << printed;
    bool partial = true;
    EXPECT_EQ(int(Published(site, &partial).size()), published);
    EXPECT_FALSE(partial);

    // The next run makes the rest.
    const ProcessResult r = Run({"publish", dir.file("recs"), "-o", site});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(4 - published) + " published, " + std::to_string(published) + " unchanged"),
              std::string::npos)
        << r.out;
}

// What cannot be done is said, with the status of its kind, before anything is written.
TEST_F(Publish, CommandLineAndOutputMistakes) {
    WriteFile(dir.file("a.rec"), Record(3, Saying("x", "x", 0)));
    WriteFile(dir.file("file"), {'x'});
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"publish", dir.file("a.rec")}, 64, "publish needs -o SITE"},
        {{"publish", "-o", dir.file("site")}, 64, "publish needs the recordings"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("site"), "--shard", "3/3"}, 64, "--shard takes I/N"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("site"), "--shard", "x"}, 64, "--shard takes I/N"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("site"), "-j", "0"}, 64, "-j takes 1 to 256"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("site"), "--fps", "0"}, 64, "--fps takes 1 to 120"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("site"), "--index-only"}, 64, "give no recordings"},
        {{"publish", "--index-only", "-o", dir.file("nothing")}, 66, "there is no site at"},
        {{"publish", dir.file("a.rec"), "-o", dir.file("file")}, 73, "it is not a folder"},
        {{"publish", dir.file("empty"), "-o", dir.file("site")}, 66, "no recordings were found"},
    };
    fs::create_directories(dir.file("empty"));
    for (const auto& c : cases) {
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("site")));
}

// A recording cut short in a folder is not passed over as some other file:
// it is in the summary as a failure, said as when it is named, while a file
// that is no recording is left alone.
TEST_F(Publish, ARecordingCutShortInAFolderIsInTheSummary) {
    fs::create_directories(dir.file("recs"));
    WriteFile(dir.file("recs/whole.capsule"), Record(6, Saying("whole", "whole", 0)));
    std::vector<uint8_t> cut = Record(6, Saying("cut short", "cut short", 0));
    cut.resize(cut.size() / 3);
    WriteFile(dir.file("recs/cut.capsule"), cut);
    WriteFile(dir.file("recs/notes.txt"), {'h', 'i', '\n'});
    const std::string cutFile = dir.file("recs/cut.capsule");

    for (const std::string& input : {dir.file("recs"), cutFile}) {
        const ProcessResult r = Run({"publish", input, "-o", dir.file("site")});
        EXPECT_EQ(r.status, 66) << input << ": " << r.out << r.err;
        EXPECT_EQ(LinesStarting(r.out, "failed     " + cutFile + ": "), 1) << r.out;
        EXPECT_NE(r.out.find("  failed: " + cutFile + ": " + cutFile + ": holds no recording\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;
    }
}

// Times as the sheet's tiles and the pages show them: cut down, with the
// digits after the point that tell apart tiles a step apart.
TEST(PublishTimes, TilesLessThanASecondApartReadApart) {
    const struct {
        int64_t ms;
        int decimals;
        const char* text;
    } times[] = {{0, 0, "0:00"}, {1999, 0, "0:01"}, {61500, 1, "1:01.5"}, {750, 1, "0:00.7"},
                 {1234, 2, "0:01.23"}, {5, 3, "0:00.005"}, {-40, 1, "0:00.0"}};
    for (const auto& t : times) EXPECT_EQ(MinutesSeconds(t.ms, t.decimals), t.text) << t.ms;
    const std::pair<int64_t, int> steps[] = {{60000, 0}, {1000, 0}, {999, 1}, {100, 1}, {75, 2}, {10, 2}, {9, 3}, {0, 3}};
    for (const auto& [step, decimals] : steps) EXPECT_EQ(DecimalsFor(step), decimals) << step;
}

// A picture that cannot be decoded: the recording is published as far as it
// reads, its page and card say where, and the run (and the next, which finds
// it unchanged) ends as for damaged data.
TEST_F(Publish, ADamagedPictureIsPublishedWithItsPlace) {
    // Ten 100 ms frames of a white square moving on black, zlib-coded.
    SectionSpec spec = PlainSpec(2, false);
    spec.frameInterval = 100;
    SectionWriter w(spec, 170, 80);
    for (int f = 0; f < 10; ++f) {
        Bitmap picture(170, 80, 0xFF000000u);
        for (int y = 20; y < 50; ++y)
            for (int x = 0; x < 30; ++x) picture.at(10 + 12 * f + x, y) = 0xFFFFFFFFu;
        w.addFrame(picture, 0, 0);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    std::vector<uint8_t> bytes = BuildRecordingFile({}, sections);
    const std::string file = dir.file("recs/squares.capsule");
    fs::create_directories(dir.file("recs"));
    WriteFile(file, bytes);
    // Frame 6's first image, its zlib stream broken: frame 6 lies at 0.6 s.
    {
        auto probe = OpenFile(file);
        Playhead reader(probe->file(), probe->section(0), {});
        Bitmap frame(170, 80);
        CursorState cursor;
        for (int f = 0; f < 6; ++f) reader.next(frame, cursor);
        const size_t rect = size_t(reader.offset());
        bytes[rect + 24 + 4] = bytes[rect + 24 + 5] = 0xFF;
        WriteFile(file, bytes);
    }
    const std::string site = dir.file("site");

    ProcessResult r = Run({"publish", dir.file("recs"), "-o", site});
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("1 published, 0 unchanged, 0 skipped, 0 failed, 1 damaged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  damaged: " + file + ": section 0 at 0:00.6: "), std::string::npos) << r.out;
    EXPECT_EQ(Published(site), (std::set<std::string>{"squares.capsule"}));
    const auto card = nlohmann::json::parse(Text(site + "/squares.capsule/recording.json"));
    ASSERT_EQ(card["damage"].size(), 1u) << card.dump();
    EXPECT_EQ(card["damage"][0]["section"], 0);
    EXPECT_EQ(card["damage"][0]["ms"], 600);
    const std::string page = Text(site + "/squares.capsule/page.html");
    EXPECT_NE(page.find("This recording is damaged."), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#t=0.6\">section 1 at 0:00.6</a>"), std::string::npos) << page;
    // Twenty tiles 50 ms apart over one second: each labelled apart.
    EXPECT_NE(page.find("aria-label=\"Picture at 0:00.05\""), std::string::npos);
    EXPECT_NE(page.find("aria-label=\"Picture at 0:00.95\""), std::string::npos);

    r = Run({"publish", dir.file("recs"), "-o", site});
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("0 published, 1 unchanged, 0 skipped, 0 failed, 1 damaged"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace capsule::testing
