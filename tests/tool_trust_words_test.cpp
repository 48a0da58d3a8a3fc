// The words on screen as a hostile or careless user would try them: links,
// devices, FIFOs and other users' files where the word index or the
// remembered places are kept, damaged recordings, and languages that are not
// installed. The real binary, with a time limit so that a hang fails the test.

#include "audio/ExtractSound.h"
#include "demo/DemoRecording.h"
#include "payload/Identity.h"
#include "payload/Layout.h"
#include "payload/Playhead.h"
#include "player/Resume.h"
#include "support/Fixtures.h"
#include "support/Process.h"
#include "support/TextScreens.h"
#include "words/Index.h"
#include "words/Ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

ProcessResult Capsule(const TempDir& dir, const std::vector<std::string>& args, const std::string& env = "") {
    std::vector<std::string> words{"120", CAPSULE_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("timeout", words, dir.file("stderr"), "XDG_CACHE_HOME=" + dir.file("cache") + " " + env);
}

size_t LineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// What a path is, as far as anyone who relies on it can tell: its kind,
// owner and device number, where a link points, and a file's bytes.
struct Thing {
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t device = 0;
    std::string target;
    std::vector<uint8_t> bytes;
    bool operator==(const Thing&) const = default;
};

std::optional<Thing> Look(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    Thing t{st.st_mode, st.st_uid, st.st_rdev, {}, {}};
    if (S_ISLNK(st.st_mode)) t.target = fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) t.bytes = ReadFile(path);
    return t;
}

// The files in a folder, recursively (none when it is missing).
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(it->path().lexically_relative(folder).string());
    return names;
}

// An index of the recording that says it holds a word the recording does not
// show: were it read, the word would be printed.
void PlantForgedIndex(const std::string& path, const std::string& id) {
    words::Index forged;
    forged.id = id;
    forged.languages = "eng";
    forged.complete = true;
    forged.sections = {{"", 15, 100}};
    words::Word w;
    w.text = "forged";
    w.box = {0, 0, 40, 12};
    forged.words.push_back(w);
    words::StoreIndex(forged, path);
}

bool Root() { return ::geteuid() == 0; }

// One line of text on every frame: what `text` prints is known by hand.
std::vector<uint8_t> Deploy() { return Record(15, [](int, TextScreen& s) { s.line(0, "deploy the server"); }); }
constexpr char kDeployText[] = "0:00.0–0:01.5  deploy the server\n";

TEST(WordsCacheTrust, NothingInTheIndexsPlaceIsFollowedReadOrReplaced) {
    TempDir dir;
    const std::string rec = dir.file("a.rec");
    WriteFile(rec, Deploy());
    const std::string id = RecordingIdentity(*OpenFile(rec));
    const std::string words = dir.file("cache/capsule/words"), index = words + "/" + id + ".words";
    WriteFile(dir.file("precious"), {'m', 'i', 'n', 'e', '\n'});
    PlantForgedIndex(dir.file("forged/index.words"), id);

    const struct {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> watched;  // what must stay as it was
        bool root = false;                  // needs root to set up
    } cases[] = {
        {"a link to the user's file", [&] { fs::create_symlink(dir.file("precious"), index); }, {index, dir.file("precious")}},
        {"a link to nothing", [&] { fs::create_symlink(dir.file("nothing"), index); }, {index, dir.file("nothing")}},
        {"a link to an index", [&] { fs::create_symlink(dir.file("forged/index.words"), index); },
         {index, dir.file("forged/index.words")}},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }, {index}},
        {"a folder", [&] { fs::create_directory(index); }, {index}},
        {"a device", [&] { ASSERT_EQ(::mknod(index.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); }, {index}, true},
        {"a link to a device",
         [&] {
             ASSERT_EQ(::mknod(dir.file("device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
             fs::create_symlink(dir.file("device"), index);
         },
         {index, dir.file("device")}, true},
        {"another user's index",
         [&] {
             fs::copy_file(dir.file("forged/index.words"), index);
             ASSERT_EQ(::chown(index.c_str(), kNobody, kNobody), 0);
         },
         {index}, true},
        {"the words folder a link",
         [&] {
             fs::remove(words);
             fs::create_directories(dir.file("elsewhere"));
             fs::create_symlink(dir.file("elsewhere"), words);
         },
         {words, dir.file("elsewhere")}},
        {"the capsule folder a link",
         [&] {
             fs::remove_all(dir.file("cache/capsule"));
             fs::create_directories(dir.file("other/words"));
             PlantForgedIndex(dir.file("other/words/" + id + ".words"), id);
             fs::create_symlink(dir.file("other"), dir.file("cache/capsule"));
         },
         {dir.file("cache/capsule"), dir.file("other/words/" + id + ".words")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && !Root()) continue;
        fs::remove_all(dir.file("cache"));
        fs::remove_all(dir.file("elsewhere"));
        fs::remove_all(dir.file("other"));
        fs::remove(dir.file("device"));
        fs::create_directories(words);
        c.plant();
        std::vector<std::optional<Thing>> before;
        for (const std::string& path : c.watched) before.push_back(Look(path));
        // Each run says once that the cache is passed over, and reads the words all the same.
        for (const char* run : {"first", "second"}) {
            SCOPED_TRACE(run);
            const ProcessResult r = Capsule(dir, {"text", rec});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, kDeployText);
            EXPECT_EQ(LineCount(r.err), 1u) << r.err;
            EXPECT_EQ(r.err.rfind("capsule: the word cache is not used: ", 0), 0u) << r.err;
        }
        for (size_t i = 0; i < c.watched.size(); ++i) EXPECT_EQ(Look(c.watched[i]), before[i]) << c.watched[i];
        EXPECT_TRUE(Files(dir.file("elsewhere")).empty());
    }

    // A search through many recordings says it once, not once per recording.
    fs::remove_all(dir.file("cache"));
    fs::create_directories(dir.file("cache/capsule"));
    fs::create_directories(dir.file("elsewhere"));
    fs::create_symlink(dir.file("elsewhere"), words);
    fs::create_directories(dir.file("recs"));
    fs::copy_file(rec, dir.file("recs/one.rec"));
    fs::copy_file(rec, dir.file("recs/two.rec"));
    const ProcessResult many = Capsule(dir, {"search", dir.file("recs"), "deploy", "-j", "2"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(LineCount(many.out), 2u) << many.out;
    EXPECT_EQ(LineCount(many.err), 1u) << many.err;
    EXPECT_NE(many.err.find("the word cache is not used: " + words + " is a symbolic link"), std::string::npos)
        << many.err;
    EXPECT_TRUE(Files(dir.file("elsewhere")).empty());

    // And where nothing is in the way, the index is made, kept and used.
    fs::remove_all(dir.file("cache"));
    for (const char* run : {"first", "second"}) {
        const ProcessResult r = Capsule(dir, {"text", rec});
        EXPECT_EQ(r.status, 0) << run << ": " << r.err;
        EXPECT_EQ(r.out, kDeployText) << run;
        EXPECT_EQ(r.err, "") << run;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(index.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Files(words), std::vector<std::string>{id + ".words"});  // nothing stray beside it
}

// The remembered places: never read through a link or from a device, never
// written through one, a FIFO never waited on; one line says why.
TEST(WordsCacheTrust, TheRememberedPlacesAreNeverReadOrWrittenThroughALink) {
    TempDir dir;
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string folder = dir.file("state/capsule"), store = folder + "/positions";
    const std::string good = "capsule positions 1\n" + id + " 0 5\n";
    WriteFile(dir.file("places"), std::vector<uint8_t>(good.begin(), good.end()));

    const struct {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> watched;
        bool root = false;
    } cases[] = {
        {"a link to a store", [&] { fs::create_symlink(dir.file("places"), store); }, {store, dir.file("places")}},
        {"a link to nothing", [&] { fs::create_symlink(dir.file("nothing"), store); }, {store, dir.file("nothing")}},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); }, {store}},
        {"a device", [&] { ASSERT_EQ(::mknod(store.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); }, {store}, true},
        {"another user's store",
         [&] {
             fs::copy_file(dir.file("places"), store);
             ASSERT_EQ(::chown(store.c_str(), kNobody, kNobody), 0);
         },
         {store}, true},
        {"the folder a link",
         [&] {
             fs::remove(folder);
             fs::create_directories(dir.file("elsewhere"));
             fs::copy_file(dir.file("places"), dir.file("elsewhere/positions"));
             fs::create_symlink(dir.file("elsewhere"), folder);
         },
         {folder, dir.file("elsewhere/positions")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && !Root()) continue;
        fs::remove_all(dir.file("state"));
        fs::remove_all(dir.file("elsewhere"));
        fs::create_directories(folder);
        c.plant();
        std::vector<std::optional<Thing>> before;
        for (const std::string& path : c.watched) before.push_back(Look(path));
        std::vector<std::string> warnings;
        ResumeStore places(store, [&](const std::string& text) { warnings.push_back(text); });
        EXPECT_EQ(places.find(id), std::nullopt);
        places.remember(id, {0, 9});
        places.forget(id);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.watched[0]), std::string::npos) << warnings[0];
        for (size_t i = 0; i < c.watched.size(); ++i) EXPECT_EQ(Look(c.watched[i]), before[i]) << c.watched[i];
    }

    // Nothing in the way: kept, read back, and the folder made private.
    fs::remove_all(dir.file("state"));
    std::vector<std::string> warnings;
    ResumeStore places(store, [&](const std::string& text) { warnings.push_back(text); });
    places.remember(id, {2, 7});
    EXPECT_EQ(ResumeStore(store).find(id), (ResumePoint{2, 7}));
    const std::string expected = "capsule positions 1\n" + id + " 2 7\n";
    EXPECT_EQ(ReadFile(store), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(Files(folder), std::vector<std::string>{"positions"});
    EXPECT_TRUE(warnings.empty());
}

// The player's sound file in its private folder: only ever a regular file of
// ours is written, never a device, a FIFO (not waited on either) or a link.
TEST(WordsCacheTrust, TheSoundFileIsWrittenOnlyIntoARegularFileOfOurs) {
    TempDir dir;
    SectionSpec spec = PlainSpec(2, false, 1);
    spec.wav = demo::MakeToneWav(0.2, 8000);
    SectionWriter w(spec, 32, 32);
    w.addFrame(Bitmap(32, 32, 0xFF000000u), 0, 0);
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(w));
    WriteFile(dir.file("r"), BuildRecordingFile(FakeProgram(), sections));
    auto recording = OpenFile(dir.file("r"));
    const Section s = recording->section(0);
    const std::string wav = dir.file("wumb.wav");
    auto extract = [&] {
        StreamReader block = recording->soundBlock(s);
        ExtractSoundOrThrow(wav, block, s.settings.SoundCoding, {});
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        bool root = false;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(wav.c_str(), 0600), 0); }},
        {"a device", [&] { ASSERT_EQ(::mknod(wav.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); }, true},
        {"another user's file",
         [&] {
             WriteFile(wav, {1, 2, 3});
             ASSERT_EQ(::chown(wav.c_str(), kNobody, kNobody), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && !Root()) continue;
        fs::remove(wav);
        c.plant();
        const auto before = Look(wav);
        EXPECT_THROW(extract(), Error);
        EXPECT_EQ(Look(wav), before);
    }
    // A regular file of ours, longer than the track: written afresh, whole.
    fs::remove(wav);
    WriteFile(wav, std::vector<uint8_t>(100000, 0xAB));
    extract();
    EXPECT_EQ(ReadFile(wav), spec.wav);
}

void PutWord(std::vector<uint8_t>& bytes, int64_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Damage is said every time, from the stored index too, with its place;
// what came before it is shown and searched, and the status is 65 as for
// any damaged recording.
TEST(WordsDamage, TextAndSearchSayItEveryTimeAndEndWith65) {
    TempDir dir;
    const auto draw = [](int i, TextScreen& s) {
        s.line(0, "deploy the server");
        if (i >= 8) s.line(2, "restart the client");
    };
    const std::vector<uint8_t> intact = RecordSections({{15, draw}, {5, [](int, TextScreen& s) { s.line(0, "second part"); }}});
    WriteFile(dir.file("probe"), intact);
    auto probe = OpenFile(dir.file("probe"));
    const Section s0 = probe->section(0), s1 = probe->section(1);
    int64_t image8 = 0;  // the image that draws "restart the client"
    {
        auto head = probe->playhead(s0);
        Bitmap b(s0.header.FrameWidth(), s0.header.FrameHeight());
        CursorState cursor;
        while (head->position() <= 8) head->next(b, cursor);
        image8 = head->imageOffset();
    }
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* said;  // the start of the damage's line
    } cases[] = {
        {"an image whose data is broken", [&](auto& b) { b[size_t(image8) + 4] = b[size_t(image8) + 5] = 0xFF; },
         "section 0 is damaged at frame 8, offset 0x"},
        {"a frame record's end that points elsewhere", [&](auto& b) { PutWord(b, s0.recordsEnd - 4, -7); },
         "section 0 is damaged at frame 14"},
        {"a section claiming 0 frames", [&](auto& b) { PutWord(b, s1.videoStart + 12, 0); },
         "section 1 is damaged at offset 0x"},
        {"a frame interval of 0", [&](auto& b) { PutWord(b, s1.videoStart + 20, 0); }, "section 1 is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = intact;
        c.damage(bytes);
        const std::string rec = dir.file("r.rec");
        WriteFile(rec, bytes);
        fs::remove_all(dir.file("cache"));
        EXPECT_EQ(Capsule(dir, {"verify", rec}).status, 65);
        for (const char* run : {"built", "stored"}) {
            SCOPED_TRACE(run);
            ProcessResult r = Capsule(dir, {"text", rec});
            EXPECT_EQ(r.status, 65) << r.err;
            EXPECT_EQ(r.out.rfind("== section 0: part 1 ==\n0:00.0–0:01.5  part 1\n0:00.0–0:01.5  deploy the server\n", 0),
                      0u) << r.out;
            EXPECT_EQ(LineCount(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(std::string("capsule: ") + c.said), std::string::npos) << r.err;
            r = Capsule(dir, {"search", rec, "deploy the server"});
            EXPECT_EQ(r.status, 65) << r.err;
            EXPECT_NE(r.out.find("r.rec  section 0  0:00.0  frame 0  deploy the server"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(std::string("capsule: ") + rec + ": " + c.said), std::string::npos) << r.err;
        }
    }
    // The intact recording: both parts read, nothing said.
    WriteFile(dir.file("r.rec"), intact);
    const ProcessResult r = Capsule(dir, {"search", dir.file("r.rec"), "restart the client"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("frame 8  restart the client"), std::string::npos) << r.out;
}

// Every language asked for is looked for before anything is read: a missing
// one is a wrong command line (64) naming the package that brings it, in one
// line of ours, and nothing is read or kept in fewer languages.
TEST(WordsLanguages, AMissingLanguageIs64WithItsPackageBeforeAnythingIsRead) {
    TempDir dir;
    const std::string rec = dir.file("a.rec");
    WriteFile(rec, Deploy());
    // A data folder that holds English only.
    fs::create_directories(dir.file("data"));
    fs::create_symlink(words::LanguageDataFolder() + "/eng.traineddata", dir.file("data/eng.traineddata"));
    const std::string onlyEnglish = "TESSDATA_PREFIX=" + dir.file("data");
    const struct {
        std::vector<std::string> args;
        const char* missing;
        const char* package;
    } cases[] = {
        {{"text", rec, "--lang", "xyz"}, "xyz", "tesseract-ocr-xyz"},
        {{"text", rec, "--lang", "eng+xyz"}, "xyz", "tesseract-ocr-xyz"},
        {{"text", rec, "--lang", "eng+chi_sim"}, "chi_sim", "tesseract-ocr-chi-sim"},
        {{"text", rec, "--lang", "chi_tra+eng", "--json"}, "chi_tra", "tesseract-ocr-chi-tra"},
        {{"search", rec, "server", "--lang", "eng+chi_sim"}, "chi_sim", "tesseract-ocr-chi-sim"},
        {{"search", dir.path().string(), "server", "-j", "2", "--lang", "xyz+eng"}, "xyz", "tesseract-ocr-xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const ProcessResult r = Capsule(dir, c.args, onlyEnglish);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("capsule: the text recognition data for the language \"") + c.missing + "\"", 0),
                  0u) << r.err;
        EXPECT_NE(r.err.find(c.package), std::string::npos) << r.err;
        EXPECT_TRUE(Files(dir.file("cache")).empty());  // nothing read, nothing kept
    }
    const ProcessResult r = Capsule(dir, {"text", rec, "--lang", "eng"}, onlyEnglish);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDeployText);

    // The index says which languages its words were read in: one read in
    // English alone is not passed off as read in two.
    auto recording = OpenFile(rec);
    words::IndexOptions o;
    o.folder = dir.file("index");
    o.languages = "eng";
    EXPECT_EQ(words::IndexFor(*recording, o).index.languages, "eng");
    o.languages = "eng+chi_sim";
    const words::IndexResult both = words::IndexFor(*recording, o);
    EXPECT_TRUE(both.built);
    EXPECT_EQ(both.index.languages, "eng+chi_sim");
    std::string why;
    const auto stored = words::LoadIndex(words::IndexPath(o.folder, both.index.id), &why);
    ASSERT_TRUE(stored) << why;
    EXPECT_EQ(stored->languages, "eng+chi_sim");
}

}  // namespace
}  // namespace capsule::testing
