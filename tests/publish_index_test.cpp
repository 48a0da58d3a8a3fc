// The published index at scale: its search in pieces and its pages of cards,
// written by the real `capsule publish --index-only` from recording folders
// made here by hand.

#include "publish/Site.h"

#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

struct Folder {
    std::string name, title, source;
    std::vector<std::string> chapters;
    std::vector<std::string> lines;  // a second each, in section 0
    int64_t modified = 0;            // 0: written as a folder published before it was kept
    std::string posterSmall = {};    // named in recording.json (empty: not named)
};

// A recording's folder as publish leaves it, as far as the index reads it.
void WriteFolder(const std::string& site, const Folder& f) {
    fs::create_directories(site + "/" + f.name);
    json chapters = json::array(), words = json::array();
    for (size_t i = 0; i < f.chapters.size(); ++i)
        chapters.push_back({{"name", f.chapters[i]}, {"start_ms", 1000 * int(i)}, {"length_ms", 1000}});
    json card = {{"format", 1},   {"key", "k-" + f.name}, {"options", "o"},    {"file", f.name + ".rec"},
                 {"title", f.title}, {"name", f.title},   {"length_ms", 1000 * int(f.chapters.size())},
                 {"width", 640},  {"height", 480},        {"chapters", chapters},
                 {"sheet", {{"cols", 4}, {"rows", 5}, {"width", 1280}, {"height", 0}, {"gap", 6},
                            {"tile_width", 310}, {"tile_height", 232}}}};
    if (!f.source.empty()) card["source"] = f.source;
    if (f.modified) card["modified"] = f.modified;
    if (!f.posterSmall.empty()) card["poster_small"] = f.posterSmall;
    for (size_t i = 0; i < f.lines.size(); ++i)
        words.push_back({{"section", 0}, {"start", double(i)}, {"end", double(i + 1)}, {"text", f.lines[i]}});
    const std::string c = card.dump(), w = words.dump();
    WriteFile(site + "/" + f.name + "/words.json", std::vector<uint8_t>(w.begin(), w.end()));
    WriteFile(site + "/" + f.name + "/recording.json", std::vector<uint8_t>(c.begin(), c.end()));
}

std::string NewSite(const TempDir& dir) {
    const std::string site = dir.file("site");
    fs::create_directories(site);
    const std::string mark = "capsule site 1\n";
    WriteFile(site + "/.capsule-site", std::vector<uint8_t>(mark.begin(), mark.end()));
    return site;
}

// The data a piece hands to the page: the JSON after "NAME(" up to ");".
json Data(const std::string& path, const std::string& call) {
    const std::string text = Text(path);
    EXPECT_EQ(text.rfind(call + "(", 0), 0u) << path;
    const size_t from = call.size() + 1, to = text.rfind(");");
    return json::parse(text.substr(from, to - from));
}

// A piece of words: "capsuleWords(N,JSON.parse('{...}'));".
json Words(const std::string& site, int file) {
    const std::string text = Text(site + "/search/" + std::to_string(file) + ".js");
    const std::string start = "capsuleWords(" + std::to_string(file) + ",JSON.parse('";
    EXPECT_EQ(text.rfind(start, 0), 0u) << file;
    const size_t to = text.rfind("'));");
    return json::parse(text.substr(start.size(), to - start.size()));
}

// A word's postings as a piece writes them (five bits a character, low
// first, a character of the second half while more follow: the count, then
// the steps to each one's recording, place and word), read back as the step
// to the recording, the place and the word's number there.
json Postings(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t at = 0;
    auto number = [&] {
        uint32_t n = 0;
        for (int shift = 0;; shift += 5) {
            const size_t d = digits.find(text.at(at++));
            EXPECT_NE(d, std::string::npos) << text;
            n |= uint32_t(d & 31) << shift;
            if (d < 32) return n;
        }
    };
    json out = json::array();
    uint32_t place = 0, word = 0;
    for (uint32_t n = number(); n > 0; --n) {
        const uint32_t dr = number(), dp = number(), dw = number();
        if (dr) place = dp, word = dw;
        else if (dp) place += dp, word = dw;
        else word += dw;
        out.insert(out.end(), {dr, place, word});
    }
    EXPECT_EQ(at, text.size()) << text;
    return out;
}

// The files of the index, each with its inode (a file written again is a new one).
std::map<std::string, ino_t> IndexFiles(const std::string& site) {
    std::map<std::string, ino_t> out;
    for (const auto& e : fs::recursive_directory_iterator(site)) {
        const std::string rel = fs::relative(e.path(), site).string();
        if (!e.is_regular_file() ||
            (rel.find('/') != std::string::npos && rel.rfind("search/", 0) != 0 && rel.rfind("cards/", 0) != 0))
            continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[rel] = st.st_ino;
    }
    return out;
}

ProcessResult IndexOnly(const TempDir& dir, const std::string& site) {
    return Tool(dir, {"publish", "--index-only", "-o", site});
}

// A word folds as reading confuses its strokes, and each ideograph is a word.
TEST(PublishIndex, WordsAsTheSearchKeysThem) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> terms;  // key, alt
    };
    const std::vector<Case> cases = {
        {"Open the Terminal", {{"open", ""}, {"the", ""}, {"terminal", ""}}},
        {"flies files", {{"flies", ""}, {"files", ""}}},
        {"Index 10|O", {{"lndex", "index"}, {"lolo", ""}}},
        {"x-ray, A.B", {{"x", ""}, {"ray", ""}, {"a", ""}, {"b", ""}}},
        {"打开终端窗口", {{"打", ""}, {"开", ""}, {"终", ""}, {"端", ""}, {"窗", ""}, {"口", ""}}},
        {"ÉCOLE Straße", {{"école", ""}, {"straße", ""}}},
        {"ПРИВЕТ мир", {{"привет", ""}, {"мир", ""}}},
        {"  ...  ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const publish::Term& t : publish::SearchTerms(c.text)) got.push_back({t.key, t.alt});
        EXPECT_EQ(got, c.terms) << c.text;
    }
}

// A word lands in the piece the directory names for it, and only there, with
// where it stands; the pieces split once a site has many words.
TEST(PublishIndex, AWordIsInThePieceTheDirectoryNames) {
    TempDir dir;
    const std::string site = NewSite(dir);
    // Many words of many beginnings, so that the directory splits them.
    for (int r = 0; r < 120; ++r) {
        Folder f{"r" + std::to_string(1000 + r), "Take " + std::to_string(r), "", {"Intro"}, {}};
        for (int l = 0; l < 40; ++l)
            f.lines.push_back("alpha beta" + std::to_string(l) + " gamma" + std::to_string(r) + " delta" +
                              std::to_string(r * 40 + l) + " epsilon");
        WriteFolder(site, f);
    }
    // Recordings 120 and 121 (in folder order), their places: the title, the
    // sections, then the lines.
    WriteFolder(site, {"z1", "Zebra", "", {"Intro"}, {"the kangaroo court", "打开终端窗口"}});
    WriteFolder(site, {"z2", "Kangaroo", "", {"One", "Two"}, {"no", "a kangaroo", "kanji kanji kanga"}});
    const ProcessResult r = IndexOnly(dir, site);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "index: 122 recordings in " + site + "/index.html\n");

    const json directory = Data(site + "/search/directory.js", "capsuleDirectory");
    std::map<std::string, int> keys;
    for (const json& k : directory["keys"]) keys[k[0].get<std::string>()] = k[1].get<int>();
    EXPECT_GT(keys.size(), 20u) << directory.dump();
    // The piece for a word: the one of the longest beginning of it in the directory.
    auto pieceOf = [&](const std::string& word) {
        for (size_t n = word.size() + 1; n-- > 0;)
            if (auto it = keys.find(word.substr(0, n)); it != keys.end()) return it->second;
        return -1;
    };
    // The words most found of a beginning of two letters, most first, then in order; a word of two is not
    // among them (it is found as it is).
    EXPECT_EQ(directory["common"]["ka"], json::parse(R"(["kangaroo", "kanji", "kanga"])"));
    // (gamma0 to gamma119, 40 each: in order of their keys, where 1 is l and 0 is o, after the digits)
    EXPECT_EQ(directory["common"]["ga"], json::parse(R"(["gamma2", "gamma22", "gamma23"])"));
    EXPECT_EQ(directory["common"]["al"], json::parse(R"(["alpha"])"));
    EXPECT_FALSE(directory["common"].contains("no"));
    EXPECT_FALSE(directory["common"].contains("打开"));
    int files = 0;
    for (const auto& e : fs::directory_iterator(site + "/search"))
        if (e.path().filename().string().find_first_not_of("0123456789.js") == std::string::npos) ++files;
    // Postings: the step to the recording from the one before, the place, the word's number there.
    const std::map<std::string, json> expected = {
        {"kangaroo", json::array({120, 2, 1, 1, 0, 0, 0, 4, 1})},
        {"端", json::array({120, 3, 3})},
        {"delta4799", json::array({119, 41, 3})},
        {"gamma7", json::array(
            {7, 2, 2, 0, 3, 2, 0, 4, 2, 0, 5, 2, 0, 6, 2, 0, 7, 2, 0, 8, 2, 0, 9, 2, 0, 10, 2, 0, 11, 2, 0, 12, 2,
             0, 13, 2, 0, 14, 2, 0, 15, 2, 0, 16, 2, 0, 17, 2, 0, 18, 2, 0, 19, 2, 0, 20, 2, 0, 21, 2, 0, 22, 2,
             0, 23, 2, 0, 24, 2, 0, 25, 2, 0, 26, 2, 0, 27, 2, 0, 28, 2, 0, 29, 2, 0, 30, 2, 0, 31, 2, 0, 32, 2,
             0, 33, 2, 0, 34, 2, 0, 35, 2, 0, 36, 2, 0, 37, 2, 0, 38, 2, 0, 39, 2, 0, 40, 2, 0, 41, 2})},
    };
    // As written, by hand: 3 postings; 120 (24 + 32 with more to come, then 3), 2, 1; 1, 0, 0; 0, 4 (a step in
    // the same recording), 1. Then 1 posting: 120, 3, 3.
    EXPECT_EQ(Words(site, pieceOf("kangaroo"))["kangaroo"], "D4DCBBAAAEB");
    EXPECT_EQ(Words(site, pieceOf("端"))["端"], "B4DDD");
    for (const auto& [word, postings] : expected) {
        const int piece = pieceOf(word);
        ASSERT_GE(piece, 0) << word;
        EXPECT_EQ(Postings(Words(site, piece)[word]), postings) << word;
        int holding = 0;
        for (int f = 0; f < files; ++f) holding += Words(site, f).contains(word);
        EXPECT_EQ(holding, 1) << word;
    }
    // The texts the hits show: recording 121's folder, title and its second line.
    int textFile = -1;
    for (const json& first : directory["texts"])
        if (first.get<int>() <= 121) ++textFile;
    const json texts = Data(site + "/search/text-" + std::to_string(textFile) + ".js", "capsuleTexts");
    const json& z2 = texts[1][121 - directory["texts"][textFile].get<int>()];
    EXPECT_EQ(z2[0], "z2");
    EXPECT_EQ(z2[1], "Kangaroo");
    EXPECT_EQ(z2[4][1][1], "a kangaroo");
    EXPECT_DOUBLE_EQ(z2[4][1][0].get<double>(), 1.0);
}

// The cards: pages of a hundred in each order, a set per source folder; a
// rerun with nothing changed writes nothing again, a change rewrites only
// what it changes, and what is no longer written goes.
TEST(PublishIndex, CardsInPagesAndRerunsWriteOnlyWhatChanged) {
    TempDir dir;
    const std::string site = NewSite(dir);
    for (int r = 0; r < 150; ++r)
        WriteFolder(site, {"r" + std::to_string(1000 + r), "Take " + std::to_string(1000 + r),
                           r % 3 ? "talks/2024" : "talks", {"Intro"}, {"words of take " + std::to_string(r)},
                           1700000000 + 86400 * int64_t(r % 7)});
    WriteFolder(site, {"old", "an old one", "", {"Intro"}, {"published before the times were kept"}});
    const std::string before = "window.capsuleSite = [];\n";  // a site written when the search was one file
    WriteFile(site + "/search-data.js", std::vector<uint8_t>(before.begin(), before.end()));
    ASSERT_EQ(IndexOnly(dir, site).status, 0);
    EXPECT_FALSE(fs::exists(site + "/search-data.js"));

    const std::string index = Text(site + "/index.html");
    const size_t from = index.find("id=\"site\">") + 10;
    const json manifest = json::parse(index.substr(from, index.find("</script>", from) - from));
    EXPECT_EQ(manifest["sets"], json::parse(R"([["", 151], ["", 1], ["talks", 50], ["talks/2024", 100]])"));
    // Title order, case aside: "an old one" first, then the takes; 100 a page.
    const json first = Data(site + "/cards/0-title-0.js", "capsuleCards");
    ASSERT_EQ(first[1].size(), 100u);
    EXPECT_EQ(first[1][0][0], "old");
    EXPECT_EQ(first[1][1][0], "r1000");
    // index.html holds the same first page as cards of its own, in the same order.
    std::vector<std::string> shown;
    const std::string cardStart = "<li class=\"card\"><a class=\"poster\" href=\"";
    for (size_t at = 0; (at = index.find(cardStart, at)) != std::string::npos;) {
        at += cardStart.size();
        shown.push_back(index.substr(at, index.find('/', at) - at));
    }
    ASSERT_EQ(shown.size(), 100u);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], first[1][i][0]) << i;
    EXPECT_EQ(Data(site + "/cards/0-title-1.js", "capsuleCards")[1].size(), 51u);
    // Newest first: the old one by its folder's time (today), then the takes
    // of 1700000000 + 6 days (r % 7 == 6), by title.
    const json byDate = Data(site + "/cards/0-date-0.js", "capsuleCards");
    EXPECT_EQ(byDate[1][0][0], "old");
    EXPECT_EQ(byDate[1][1][0], "r1006");
    EXPECT_EQ(byDate[1][1][4], "2023-11-20");
    EXPECT_EQ(byDate[1][2][0], "r1013");
    // A folder's own cards: talks holds every third take.
    const json talks = Data(site + "/cards/2-title-0.js", "capsuleCards");
    ASSERT_EQ(talks[1].size(), 50u);
    EXPECT_EQ(talks[1][1][0], "r1003");
    // The poster's size for a 640x480 recording, its longer side 480.
    EXPECT_EQ(first[1][1][5], 480);
    EXPECT_EQ(first[1][1][6], 360);

    const std::map<std::string, ino_t> written = IndexFiles(site);
    ASSERT_EQ(IndexOnly(dir, site).status, 0);
    EXPECT_EQ(IndexFiles(site), written);

    // One recording's words change: its text piece and its words' pieces are
    // written again, the cards are not.
    WriteFolder(site, {"r1149", "Take 1149", "talks/2024", {"Intro"}, {"wombat"}, 1700000000 + 86400 * 2});
    ASSERT_EQ(IndexOnly(dir, site).status, 0);
    const std::map<std::string, ino_t> now = IndexFiles(site);
    std::vector<std::string> changed;
    for (const auto& [file, inode] : now)
        if (!written.count(file) || written.at(file) != inode) changed.push_back(file);
    EXPECT_FALSE(changed.empty());
    for (const std::string& file : changed) EXPECT_EQ(file.rfind("search/", 0), 0u) << file;

    // Fewer recordings: the pages no longer written are gone.
    for (int r = 60; r < 150; ++r) fs::remove_all(site + "/r" + std::to_string(1000 + r));
    ASSERT_EQ(IndexOnly(dir, site).status, 0);
    EXPECT_TRUE(fs::exists(site + "/cards/0-title-0.js"));
    EXPECT_FALSE(fs::exists(site + "/cards/0-title-1.js"));
}

// The first page's cards are plain HTML in index.html, every text escaped and
// a folder renamed by hand linked by its %-escaped name; a card whose small
// poster is there offers it for screens that need no more.
TEST(PublishIndex, TheFirstCardsAreInTheIndexPage) {
    TempDir dir;
    const std::string site = NewSite(dir);
    WriteFolder(site, {"a b#c", "Tom & \"Jerry\" <3", "", {"Intro", "<Part 2>"}, {"hello"}, 1700000000});
    WriteFolder(site, {"small", "With a small poster", "", {"Intro"}, {}, 1700000000, "poster-small.jpg"});
    WriteFile(site + "/small/poster-small.jpg", {0xFF, 0xD8});
    WriteFolder(site, {"lost", "Its small poster lost", "", {"Intro"}, {}, 1700000000, "poster-small.png"});
    WriteFolder(site, {"odd", "A small poster of another name", "", {"Intro"}, {}, 1700000000, "../x.png"});
    ASSERT_EQ(IndexOnly(dir, site).status, 0);
    const std::string index = Text(site + "/index.html");
    const std::string title = "Tom &amp; &quot;Jerry&quot; &lt;3";
    EXPECT_NE(index.find("<li class=\"card\"><a class=\"poster\" href=\"a%20b%23c/page.html\"><img "
                         "src=\"a%20b%23c/poster.png\" alt=\"\" loading=\"lazy\" width=\"480\" height=\"360\"><span "
                         "class=\"title\">" + title + "</span></a><p class=\"meta\">0:02 · 2 sections · 2023-11-14</p>"
                         "<p class=\"file\">a b#c.rec</p><ol class=\"sections\" aria-label=\"Sections of " + title + "\">"
                         "<li><a href=\"a%20b%23c/page.html#t=0.0\">1. Intro</a> <span class=\"time\">0:00</span></li>"
                         "<li><a href=\"a%20b%23c/page.html#t=1.0\">2. &lt;Part 2&gt;</a> <span class=\"time\">0:01</span>"
                         "</li></ol></li>\n"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("<img src=\"small/poster.png\" srcset=\"small/poster-small.jpg 320w, small/poster.png 480w\" "
                         "sizes=\"(max-width: 35.25rem) calc(100vw - 3.5rem), "),
              std::string::npos);
    EXPECT_NE(index.find("<img src=\"lost/poster.png\" alt=\"\""), std::string::npos);
    EXPECT_EQ(index.find("odd/"), std::string::npos);
    // One page only: nothing to say of other pages without the script.
    EXPECT_NE(index.find("<noscript><p class=\"meta\">Searching needs JavaScript.</p></noscript>"), std::string::npos);
}

// A link put where the index's folder goes is not written through: the run
// fails with 73 and the folder it points to keeps what it held.
TEST(PublishIndex, ALinkInPlaceOfTheIndexFolderIsNotFollowed) {
    TempDir dir;
    const std::string site = NewSite(dir);
    WriteFolder(site, {"r1", "Take 1", "", {"Intro"}, {"hello there"}});
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere);
    WriteFile(elsewhere + "/keep.txt", std::vector<uint8_t>{'m', 'i', 'n', 'e'});
    fs::create_directory_symlink(elsewhere, site + "/search");
    const auto run = IndexOnly(dir, site);
    EXPECT_EQ(run.status, 73);
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator(elsewhere)) held.push_back(e.path().filename().string());
    EXPECT_EQ(held, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(Text(elsewhere + "/keep.txt"), "mine");
}

}  // namespace CAPSULE_TEST_FILE
}  // namespace capsule::testing
