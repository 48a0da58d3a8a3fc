// The words on screen: read from real recordings written by our own writer,
// with Tesseract, into an index kept in a scratch folder.

#include "demo/DemoRecording.h"
#include "payload/Recording.h"
#include "payload/Writer.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"
#include "support/TextScreens.h"
#include "words/Index.h"
#include "words/Search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

using words::Hit;
using words::IndexFor;
using words::IndexOptions;
using words::IndexResult;

struct Indexed {
    IndexResult result;
    std::vector<std::string> warnings;
};

Indexed IndexFile(const std::string& file, const std::string& folder, std::stop_token stop = {},
                  const std::function<void(const words::BuildProgress&)>& progress = {}) {
    Indexed out;
    auto r = OpenFile(file);
    IndexOptions o;
    o.folder = folder;
    o.stop = stop;
    o.progress = progress;
    o.warn = [&](const std::string& text) { out.warnings.push_back(text); };
    out.result = IndexFor(*r, o);
    return out;
}

// The word read as `text` (give or take punctuation around it: a caret read
// with it, say).
const words::Word* Find(const words::Index& index, const std::string& text) {
    for (const words::Word& w : index.words) {
        const size_t from = w.text.find_first_not_of("_.,;:!?'\"-");
        const size_t to = w.text.find_last_not_of("_.,;:!?'\"-");
        if (from != std::string::npos && w.text.substr(from, to + 1 - from) == text) return &w;
    }
    return nullptr;
}

// The demo's words of three characters or more, letters and digits only, and
// the section and frame each is first seen whole in for long enough to be
// read (half a second: three of the demo's 200 ms frames; the prefixes of a
// word being typed are not words the demo shows), as the scene drew them.
std::map<std::string, std::pair<int, int>> DemoWords(const demo::ShownTexts& shown) {
    constexpr int kFramesToSettle = 3;
    std::map<std::string, std::pair<int, int>> first;
    for (int s = 0; s < int(shown.size()); ++s) {
        const auto& frames = shown[size_t(s)];
        std::vector<std::set<std::string>> tokens(frames.size());
        for (size_t f = 0; f < frames.size(); ++f)
            for (const std::string& text : frames[f]) {
                std::string word;
                for (size_t i = 0; i <= text.size(); ++i) {
                    if (i < text.size() && std::isalnum(uint8_t(text[i]))) {
                        word += text[i];
                        continue;
                    }
                    if (word.size() >= 3) tokens[f].insert(word);
                    word.clear();
                }
            }
        for (size_t f = 0; f + kFramesToSettle <= frames.size(); ++f)
            for (const std::string& word : tokens[f]) {
                bool stays = true;
                for (int k = 1; k < kFramesToSettle; ++k) stays = stays && tokens[f + size_t(k)].count(word);
                if (stays && !first.count(word)) first[word] = {s, int(f)};
            }
    }
    return first;
}

TEST(WordsOnScreen, TheDemosWordsAreFoundWithinASecondOfAppearing) {
    TempDir dir;
    EnsureQtApp();
    demo::ShownTexts shown;
    WriteFile(dir.file("demo"), demo::MakeDemoRecording({}, false, &shown));
    const Indexed built = IndexFile(dir.file("demo"), dir.file("index"));
    const words::Index& index = built.result.index;
    ASSERT_TRUE(index.complete);
    EXPECT_EQ(index.languages, "eng+chi_sim");  // the title is Chinese

    const auto expected = DemoWords(shown);
    ASSERT_GT(expected.size(), 40u);
    std::vector<std::string> missed;
    for (const auto& [word, where] : expected) {
        const auto [section, frame] = where;
        const int32_t interval = index.sections[size_t(section)].intervalMs;
        bool found = false;
        for (const Hit& h : words::Search(index, word))
            found = found || (h.section == section && h.frame >= frame && (h.frame - frame) * interval <= 1000);
        if (!found) missed.push_back(word + " (section " + std::to_string(section) + ", frame " + std::to_string(frame) + ")");
    }
    std::string list;
    for (const std::string& m : missed) list += "\n  " + m;
    std::printf("found %zu of %zu words; missed:%s\n", expected.size() - missed.size(), expected.size(), list.c_str());
    EXPECT_GE(double(expected.size() - missed.size()) / double(expected.size()), 0.95) << list;

    // What the demo never shows is not found; its Chinese texts are.
    for (const char* absent : {"zebra", "kangaroo", "printk"}) EXPECT_TRUE(words::Search(index, absent).empty()) << absent;
    const auto chinese = words::Search(index, "写字");
    ASSERT_FALSE(chinese.empty());
    EXPECT_EQ(chinese.front().section, 0);
    EXPECT_EQ(words::Search(index, "安静").front().section, 2);
}

// The settled-region rule, on small recordings whose changes are known.
TEST(WordsOnScreen, WordsAreReadOnceSettledAndEndWhenOverwritten) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> recording;
        int64_t most_reads;
        // word, its first frame, its end frame (-1: seen till the end)
        std::vector<std::tuple<std::string, int32_t, int32_t>> words;
    };
    const std::string typed = "make hello";
    std::vector<Case> cases;
    // Typed a character a frame (10 a second), then still: one read of the
    // first screen and one of the line, not one per key. (A screen taller
    // than a band is read in two.)
    cases.push_back({"typing",
                     Record(30, [&](int i, TextScreen& s) { s.line(0, "$ " + typed.substr(0, size_t(std::min<int>(i, 10)))); }),
                     2,
                     {{"make", 4, -1}, {"hello", 10, -1}}});
    // A word shown, then overwritten by another at frame 12.
    cases.push_back({"overwritten",
                     Record(25, [&](int i, TextScreen& s) { s.line(1, i < 12 ? "alpha bravo" : "charlie delta"); }),
                     3,
                     {{"alpha", 0, 12}, {"bravo", 0, 12}, {"charlie", 12, -1}, {"delta", 12, -1}}});
    // Lines scrolling up: a line that moves is the same line, seen since it appeared.
    cases.push_back({"scrolling",
                     Record(30,
                            [&](int i, TextScreen& s) {
                                if (i == 0) s.line(0, "first line here"), s.line(1, "second line here");
                                if (i == 10) s.scroll(), s.line(1, "third line here");
                            }),
                     3,
                     {{"first", 10 * 0, 10}, {"second", 0, -1}, {"third", 10, -1}}});
    // A change that never settles (a caret blinking after the word, to the
    // section's end): the word is read anyway, once it stopped changing.
    cases.push_back({"never settles",
                     Record(20, [&](int i, TextScreen& s) { s.line(2, std::string("waiting") + (i % 2 ? "_" : " ")); }),
                     3,
                     {{"waiting", 0, -1}}});
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string(c.what) + ".rec");
        WriteFile(file, c.recording);
        const Indexed built = IndexFile(file, dir.file("index"));
        const words::Index& index = built.result.index;
        EXPECT_LE(built.result.readsMade, c.most_reads) << c.what;
        for (const auto& [text, first, end] : c.words) {
            const words::Word* w = Find(index, text);
            ASSERT_TRUE(w) << c.what << ": " << text << " not read";
            EXPECT_EQ(w->first, first) << c.what << ": " << text;
            EXPECT_EQ(w->end, end) << c.what << ": " << text;
        }
    }
}

// With Chinese among the languages, a screen of Chinese and English is read
// in English first and, English being unsure of it, again in both: each
// script read whole, a run of ideographs as one word.
TEST(WordsOnScreen, ChineseAndEnglishOnOneScreenAreBothRead) {
    TempDir dir;
    const std::string file = dir.file("chinese.rec");
    WriteFile(file, Record(15, [](int i, TextScreen& s) {
                  if (i == 0) s.line(0, "打开网络设置"), s.line(2, "build finished");
              }));
    auto r = OpenFile(file);
    IndexOptions o;
    o.folder = dir.file("index");
    o.languages = "eng+chi_sim";
    const words::Index index = IndexFor(*r, o).index;
    std::string all;
    for (const words::Word& w : index.words) all += w.text + " ";
    for (const char* query : {"网络设置", "打开", "finished"}) {
        const auto hits = words::Search(index, query);
        ASSERT_EQ(hits.size(), 1u) << query << " in: " << all;
        EXPECT_EQ(hits[0].frame, 0) << query;
    }
}

TEST(WordsIndex, KeptReusedForACopyAndBuiltAgainWhenDamagedOrOld) {
    TempDir dir;
    const std::string folder = dir.file("index");
    WriteFile(dir.file("a.rec"), Record(15, [](int, TextScreen& s) { s.line(0, "quick brown fox"); }));
    const Indexed first = IndexFile(dir.file("a.rec"), folder);
    ASSERT_TRUE(first.result.built);
    EXPECT_GT(first.result.readsMade, 0);
    ASSERT_TRUE(Find(first.result.index, "brown"));

    // Used as it is, for the file and for a renamed copy: no reading at all.
    std::filesystem::copy_file(dir.file("a.rec"), dir.file("copy of a"));
    for (const char* name : {"a.rec", "copy of a"}) {
        const Indexed again = IndexFile(dir.file(name), folder);
        EXPECT_FALSE(again.result.built) << name;
        EXPECT_EQ(again.result.readsMade, 0) << name;
        EXPECT_TRUE(Find(again.result.index, "brown")) << name;
        EXPECT_TRUE(again.warnings.empty()) << name;
    }

    const std::string path = words::IndexPath(folder, first.result.index.id);
    const std::vector<uint8_t> good = ReadFile(path);
    // Damaged (a byte changed, cut short, not an index): built again after one warning.
    std::vector<std::vector<uint8_t>> damaged = {good, {good.begin(), good.begin() + long(good.size() / 2)},
                                                 {'h', 'e', 'l', 'l', 'o'}};
    damaged[0][good.size() - 10] ^= 0x20;
    for (const auto& bytes : damaged) {
        WriteFile(path, bytes);
        const Indexed rebuilt = IndexFile(dir.file("a.rec"), folder);
        EXPECT_TRUE(rebuilt.result.built);
        ASSERT_EQ(rebuilt.warnings.size(), 1u);
        EXPECT_NE(rebuilt.warnings[0].find("damaged"), std::string::npos) << rebuilt.warnings[0];
        EXPECT_TRUE(Find(rebuilt.result.index, "brown"));
        EXPECT_EQ(ReadFile(path), good);  // the same words stored again
    }
    // Of another version: built again without a word.
    std::string old(good.begin(), good.end());
    const std::string version = " " + std::to_string(words::Index::kVersion) + " ";
    ASSERT_EQ(old.find(version), std::string("capsule-words").size());
    old.replace(old.find(version), version.size(), " 0 ");
    WriteFile(path, std::vector<uint8_t>(old.begin(), old.end()));
    const Indexed fresh = IndexFile(dir.file("a.rec"), folder);
    EXPECT_TRUE(fresh.result.built);
    EXPECT_TRUE(fresh.warnings.empty());
}

TEST(WordsIndex, AStoppedBuildGoesOnWhereItStoppedAndAKillLeavesAGoodFile) {
    TempDir dir;
    // Words appear one line every 10 frames.
    const char* lines[] = {"alpha one", "bravo two", "charlie three", "delta four", "echo five"};
    WriteFile(dir.file("r"), Record(60, [&](int i, TextScreen& s) {
                  if (i % 10 == 0 && i / 10 < 5) s.line(i / 10, lines[i / 10]);
              }));
    const Indexed whole = IndexFile(dir.file("r"), dir.file("whole"));

    std::stop_source stop;
    const Indexed part = IndexFile(dir.file("r"), dir.file("parts"), stop.get_token(), [&](const words::BuildProgress& p) {
        if (p.framesDone == 25) stop.request_stop();
    });
    ASSERT_FALSE(part.result.index.complete);
    ASSERT_TRUE(part.result.index.resumption);
    EXPECT_EQ(part.result.index.resumption->frame, 24);
    const Indexed rest = IndexFile(dir.file("r"), dir.file("parts"));
    ASSERT_TRUE(rest.result.index.complete);
    EXPECT_EQ(part.result.readsMade + rest.result.readsMade, whole.result.readsMade);
    auto texts = [](const words::Index& index) {
        std::vector<std::tuple<std::string, int32_t, int32_t>> t;
        for (const words::Word& w : index.words) t.emplace_back(w.text, w.first, w.end);
        return t;
    };
    EXPECT_EQ(texts(rest.result.index), texts(whole.result.index));

    // Killed while it stores its place at every frame: what is left is a
    // good index or none, and no stray file.
    const std::string folder = dir.file("killed");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = Recording::Open(dir.file("r"));
        IndexOptions o;
        o.folder = folder;
        o.threads = 1;
        o.checkpointEvery = std::chrono::milliseconds(0);
        words::IndexFor(*r, o);
        _exit(0);
    }
    usleep(400 * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string why;
            EXPECT_TRUE(words::LoadIndex(entry.path().string(), &why)) << entry.path() << ": " << why;
        }
    }
}

TEST(WordsIndex, SearchMatchesWholeWordsAndPhrasesAsReadingConfusesThem) {
    words::Index index;
    index.sections = {{"intro", 100, 100}, {"第二节", 100, 100}};
    auto word = [&](const char* text, int section, int32_t first, int x, int y) {
        words::Word w;
        w.text = text;
        w.section = section;
        w.first = first;
        w.box = words::Box{x, y, 8 * int(std::strlen(text)), 12};
        index.words.push_back(w);
    };
    word("$", 0, 10, 10, 10);
    word("make", 0, 12, 26, 10);
    word("hel1o", 0, 14, 66, 10);  // read with a 1 for the l
    word("./HELLO", 1, 5, 10, 40);
    word("Makefile", 1, 6, 10, 60);
    word("编译完成", 1, 30, 10, 80);
    struct Case {
        const char* query;
        std::vector<std::pair<int, int32_t>> hits;  // section, frame
    };
    const Case cases[] = {
        {"make hello", {{0, 14}}},
        {"MAKEHELLO", {{0, 14}}},   // a space lost in reading
        {"hello", {{0, 14}, {1, 5}}},
        {"make", {{0, 12}}},        // not inside Makefile
        {"makefile", {{1, 6}}},
        {"0", {}},
        {"完成", {{1, 30}}},
        {"hell", {}},               // whole words only
        {"  ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int32_t>> got;
        for (const Hit& h : words::Search(index, c.query)) got.emplace_back(h.section, h.frame);
        EXPECT_EQ(got, c.hits) << c.query;
    }
    const auto hits = words::Search(index, "hello");
    EXPECT_EQ(hits[0].line, "$ make hel1o");
    EXPECT_EQ(hits[1].ms, 100 * 100 + 5 * 100);  // the second section starts after the first's 10 s
}

TEST(WordsCommands, SearchAndTextOnAFolderWithADamagedRecording) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("recs/deeper"));
    WriteFile(dir.file("recs/a.rec"), Record(15, [](int, TextScreen& s) { s.line(0, "deploy the server"); }));
    WriteFile(dir.file("recs/deeper/b.rec"), Record(15, [](int i, TextScreen& s) {
                  s.line(1, i < 8 ? "nothing yet" : "restart the server");
              }));
    // A recording whose last frame record is damaged, and a file that is no recording.
    WriteFile(dir.file("recs/broken.rec"), Record(15, [](int, TextScreen& s) { s.line(0, "lost words"); }));
    {
        std::vector<uint8_t> bytes = ReadFile(dir.file("recs/broken.rec"));
        const int64_t end = OpenFile(dir.file("recs/broken.rec"))->section(0).recordsEnd;
        const int32_t bad = -7;
        std::memcpy(bytes.data() + end - 4, &bad, 4);
        WriteFile(dir.file("recs/broken.rec"), bytes);
    }
    WriteFile(dir.file("recs/notes.txt"), {'s', 'e', 'r', 'v', 'e', 'r', '\n'});
    const std::string env = "XDG_CACHE_HOME=" + dir.file("cache");

    ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("recs"), "server", "--json"}, dir.file("err"), env);
    const auto hits = nlohmann::json::parse(r.out);
    ASSERT_EQ(hits.size(), 2u) << r.out << r.err;
    EXPECT_EQ(hits[0]["file"], dir.file("recs/a.rec"));
    EXPECT_EQ(hits[1]["file"], dir.file("recs/deeper/b.rec"));
    EXPECT_EQ(hits[1]["frame"], 8);
    EXPECT_DOUBLE_EQ(hits[1]["time"].get<double>(), 0.8);
    EXPECT_EQ(hits[1]["line"], "restart the server");
    EXPECT_EQ(hits[1]["source"], "screen");
    EXPECT_EQ(hits[1]["box"].size(), 4u);
    for (const char* field : {"section", "section_name"}) EXPECT_TRUE(hits[0].contains(field)) << field;
    // The damage is named; what came before it is searched and shown, and
    // the status says the recording is damaged, as for every command.
    EXPECT_NE(r.err.find("broken.rec: section 0 is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 65);
    r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("recs"), "lost words"}, dir.file("err"), env);
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_NE(r.out.find("broken.rec  section 0  0:00.0  frame 0  lost words"), std::string::npos) << r.out;

    r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("recs/a.rec"), "deploy"}, dir.file("err"), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a.rec  section 0  0:00.0  frame 0  deploy the server"), std::string::npos) << r.out;
    r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("recs/a.rec"), "kangaroo"}, dir.file("err"), env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("recs/a.rec")}, dir.file("err"), env);
    EXPECT_EQ(r.status, 64);

    r = RunProgram(CAPSULE_TOOL_PATH, {"text", dir.file("recs/deeper/b.rec")}, dir.file("err"), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0:00.0–0:00.8  nothing yet\n0:00.8–0:01.5  restart the server\n");
    // A recording that cannot be opened is an error, as in every command.
    r = RunProgram(CAPSULE_TOOL_PATH, {"search", dir.file("missing.rec"), "server"}, dir.file("err"), env);
    EXPECT_EQ(r.status, 66) << r.err;
}

}  // namespace
}  // namespace capsule::testing
