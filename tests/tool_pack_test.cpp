// capsule pack, join and split: recordings made from pictures come back as
// those pictures, and sections joined and split again keep their frames and sound.

#include "demo/DemoRecording.h"
#include "files/Png.h"
#include "payload/FileSource.h"
#include "payload/Text.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Frames in full 24-bit colour: gradients, a block that moves and a stripe
// that changes every frame, with stretches where nothing changes.
Bitmap PackFrame(int i, int w = 96, int h = 64) {
    // The height must be at least 26 for the block's rows 10 to 25 to fit; the smallest picture
    // made here is 32 x 32.
    Bitmap b(w, h);
    // Red grows with x and green with y, while blue stays at 0x5A. Column 48 of 96 has red 48 *
    // 255 / 96 = 127, and the last column 252. Such fine steps do not all survive 16-bit colour,
    // which is why tests of the lossless codings compare with As565 copies.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.at(x, y) = 0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x5A;
    const int step = i / 3;  // two frames of three change nothing
    // The block moves five pixels a step and wraps at the right edge: in frame 54 the step is 18,
    // so with a width of 96 it covers columns 90 to 95 and 0 to 5. Its colour also grows by one a
    // step.
    for (int y = 10; y < 26; ++y)
        for (int x = 0; x < 12; ++x) b.at((x + step * 5) % w, y) = 0xFFE0C020u + uint32_t(step);
    // The stripe lies in the last row but one and turns from light to dark with each step, so
    // frames 0 to 2 have it light and frames 3 to 5 dark.
    for (int x = 0; x < w; ++x) b.at(x, h - 2) = step % 2 ? 0xFF101010u : 0xFFF0F0F0u;
    return b;
}

// Writes the frames as numbered PNG files and returns the same pictures in full colour, for the
// caller to compare with what comes back. Files already in the folder stay there.
std::vector<Bitmap> WriteFrames(const std::string& dir, int count, int w = 96, int h = 64) {
    std::filesystem::create_directories(dir);
    std::vector<Bitmap> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(PackFrame(i, w, h));
        char name[32];
        // Five digits with leading zeros make the order by name the order by number: frame 7
        // becomes f00007.png.
        std::snprintf(name, sizeof name, "/f%05d.png", i);
        WriteFile(dir + name, EncodePng(frames.back()));
    }
    return frames;
}

// Builds the text that `capsule frames --crc` is expected to print, a line such as "0,1a2b3c4d"
// for each frame. Tests compare it as a whole, so a missing, extra or swapped frame fails as
// surely as a wrong pixel.
std::string CrcLines(const std::vector<Bitmap>& frames) {
    std::string out;
    for (size_t n = 0; n < frames.size(); ++n) {
        char line[40];
        std::snprintf(line, sizeof line, "%zu,%08x\n", n, PixelCrc(frames[n]));
        out += line;
    }
    return out;
}

// `capsule verify` reads the whole file as a player would and finds nothing wrong.
void ExpectVerified(const TempDir& dir, const std::string& path) {
    // Checks with EXPECT, so a test goes on after a failure here and still reports its later
    // comparisons.
    const ProcessResult v = Tool(dir, {"verify", path});
    EXPECT_EQ(v.status, 0) << path << ": " << v.out << v.err;
}

// Format_RGB32 holds a pixel as 0xFFRRGGBB in 32 bits, the layout PackFrame writes, so rows can be
// copied as they are. They are copied one by one, each from its own scan line. A file that cannot
// be read gives a null image of size 0 x 0, which a caller notices by the width.
Bitmap ReadPng(const std::string& path) {
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    Bitmap b(image.width(), image.height());
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

// Packs one set of frames with each of the three picture codings. Codings 1 and 2 must give back
// every frame exactly as it looks in 16-bit colour; coding 0 is held only to error bounds, against
// the full-colour originals.
TEST(PackRoundTrip, FramesComeBackExactInTheLosslessCodingsAndCloseInJpeg) {
    TempDir dir;
    // 230 frames: key frames at 0, 100 and 200.
    const auto frames = WriteFrames(dir.file("frames"), 230);
    // The recording keeps 5, 6 and 5 bits of red, green and blue in these codings, so the expected
    // checksums are taken after the same reduction.
    std::vector<Bitmap> as565;
    for (const Bitmap& f : frames) as565.push_back(As565(f));
    for (const char* coding : {"1", "2"}) {
        const std::string out = dir.file(std::string("r") + coding);
        const ProcessResult p = Tool(dir, {"pack", dir.file("frames"), "-o", out, "--coding", coding});
        ASSERT_EQ(p.status, 0) << p.err;
        ExpectVerified(dir, out);
        const ProcessResult crc = Tool(dir, {"frames", out, "--crc"});
        ASSERT_EQ(crc.status, 0) << crc.err;
        EXPECT_EQ(crc.out, CrcLines(as565)) << "coding " << coding;
        const auto info = nlohmann::json::parse(Tool(dir, {"info", out, "--json"}).out);
        // One entry for each key frame: 230 frames with one every 100 make three.
        EXPECT_EQ(info["sections"][0]["seek_index"].size(), 3u);
        EXPECT_EQ(info["sections"][0]["settings"]["ImageCoding"], std::atoi(coding));
    }
    // The default is the compressed run-length coding.
    ASSERT_EQ(Tool(dir, {"pack", dir.file("frames"), "-o", dir.file("default")}).status, 0);
    // Whole files are compared, so this also requires that pack writes the same bytes each time
    // for the same input.
    EXPECT_EQ(ReadFile(dir.file("default")), ReadFile(dir.file("r2")));

    ASSERT_EQ(Tool(dir, {"pack", dir.file("frames"), "-o", dir.file("r0"), "--coding", "0"}).status, 0);
    ExpectVerified(dir, dir.file("r0"));
    // Frames 0 and 100 are key frames, 1 and 99 lie right after the one and right before the
    // other, and 229 is the last frame of all.
    for (int n : {0, 1, 99, 100, 229}) {
        ASSERT_EQ(Tool(dir, {"frame", dir.file("r0"), "--frame", std::to_string(n), "-o", dir.file("f.png")}).status, 0);
        const Bitmap got = ReadPng(dir.file("f.png"));
        // Stops here if the picture could not be read, before the loop below indexes the original
        // with its pixel count.
        ASSERT_EQ(got.width, 96);
        int64_t total = 0;
        int worst = 0;
        for (size_t i = 0; i < got.pixels.size(); ++i)
            for (int shift : {0, 8, 16}) {
                // The shifts 0, 8 and 16 pick blue, green and red; alpha is left out. The cast to
                // int comes before the subtraction, since an unsigned difference below zero would
                // wrap round.
                const int d = std::abs(int(got.pixels[i] >> shift & 0xFF) - int(frames[size_t(n)].pixels[i] >> shift & 0xFF));
                total += d;
                worst = std::max(worst, d);
            }
        // The mean runs over 96 * 64 * 3 = 18432 channel values, so their differences may add up
        // to just under 55296. The second bound catches a small spoiled area that would vanish in
        // the mean.
        EXPECT_LT(double(total) / double(got.pixels.size() * 3), 3.0) << "frame " << n;
        EXPECT_LT(worst, 80) << "frame " << n;
    }
}

// Sends one manifest with every kind of entry through pack and reads the result back three ways:
// the fields by `info`, the sound by `audio` and the cursor through the playhead.
TEST(PackManifest, CarriesTimingCursorClicksCaptionTitleSettingsAndSound) {
    TempDir dir;
    WriteFrames(dir.file("frames"), 12, 64, 48);
    // At 1.2 seconds the tone outlasts the 12 frames of 40 ms, which take 480 ms, and it must
    // still come back whole.
    WriteFile(dir.file("tone.wav"), demo::MakeToneWav(1.2));
    const std::string manifest = R"({
        "frame_interval": 40, "title": "教程 one",
        "caption": {"text": "你好", "font": "宋体", "x": 5, "y": 6, "size": 12, "color": 255, "bold": 1},
        "cursor": [{"frame": 0, "x": 3, "y": 4}, {"frame": 5, "x": 30, "y": 20}],
        "clicks": [{"frame": 5, "x": 30, "y": 20, "kind": 2}],
        "settings": {"LoopPlay": 1, "ShowTime": 1, "FullScreen": 0}
    })";
    WriteFile(dir.file("m.json"), std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const ProcessResult p = Tool(dir, {"pack", dir.file("frames"), "-o", dir.file("r"), "--wav", dir.file("tone.wav"),
                                       "--manifest", dir.file("m.json"), "--sound-coding", "3"});
    ASSERT_EQ(p.status, 0) << p.err;
    ExpectVerified(dir, dir.file("r"));
    const auto j = nlohmann::json::parse(Tool(dir, {"info", dir.file("r"), "--json"}).out)["sections"][0];
    EXPECT_EQ(j["stream"]["FrameInterval"], 40);
    EXPECT_EQ(j["stream"]["FrameCount"], 12);
    EXPECT_EQ(j["stream"]["HasCursor"], 1);
    EXPECT_EQ(j["settings"]["Title"], "教程 one");
    EXPECT_EQ(j["settings"]["LoopPlay"], 1);
    EXPECT_EQ(j["settings"]["ShowTime"], 1);
    EXPECT_EQ(j["settings"]["SoundCoding"], 3);
    EXPECT_EQ(j["caption"]["Text"], "你好");
    EXPECT_EQ(j["caption"]["FontName"], "宋体");
    EXPECT_EQ(j["caption"]["Bold"], 1);
    // `info` gives a click as an array of strings in the order frame, x, y, kind, not as the
    // object with numbers that the manifest holds.
    EXPECT_EQ(j["clicks"], nlohmann::json::parse(R"([["5", "30", "20", "2"]])"));
    ASSERT_EQ(Tool(dir, {"audio", dir.file("r"), "-o", dir.file("back.wav")}).status, 0);
    EXPECT_EQ(ReadFile(dir.file("back.wav")), demo::MakeToneWav(1.2));
    // The cursor positions as stored, frame by frame.
    auto rec = OpenFile(dir.file("r"));
    // The playhead is read forward from the first frame, one next call for each, so n in the loop
    // below is the frame just decoded.
    auto playhead = rec->playhead(rec->section(0));
    Bitmap b(64, 48);
    for (int n = 0; n < 12; ++n) {
        // A new state for every frame, so a position can come only from this call to next and not
        // be left over from the frame before.
        CursorState c;
        playhead->next(b, c);
        // A manifest position holds until the next entry: frames 0 to 4 show (3, 4), and frames 5
        // to 11 show (30, 20).
        EXPECT_EQ(c.x, n < 5 ? 3 : 30) << n;
        EXPECT_EQ(c.y, n < 5 ? 4 : 20) << n;
        if (n == 0) {
            // The manifest names no icon, yet the first frame must bring a cursor picture.
            EXPECT_NE(c.icon, nullptr);
        }
    }
}

// Packs the frames together with the player program, then starts the result itself as a program
// and reads from its output that it played to the last frame.
TEST(PackManifest, WithAPlayerTheResultPlaysItself) {
    TempDir dir;
    WriteFrames(dir.file("frames"), 6, 64, 48);
    // The bytes spell {"frame_interval":20}, so the six frames take only 120 ms to play.
    WriteFile(dir.file("m.json"), std::vector<uint8_t>{'{', '"', 'f', 'r', 'a', 'm', 'e', '_', 'i', 'n', 't', 'e', 'r',
                                                         'v', 'a', 'l', '"', ':', '2', '0', '}'});
    ASSERT_EQ(Tool(dir, {"pack", dir.file("frames"), "-o", dir.file("self"), "--manifest", dir.file("m.json"),
                         "--player", CAPSULE_PLAYER_PATH}).status, 0);
    ExpectVerified(dir, dir.file("self"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("self").c_str(), &st), 0);
    // Pack has to set the owner's execute permission itself, or the file could not be started
    // below.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The offscreen platform and the dummy sound driver let the player run on a machine with no
    // display or sound device.
    const ProcessResult r = RunProgram(dir.file("self"), {}, dir.file("stderr"),
                                       "QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped after frame 6 of 6"), std::string::npos) << r.out;
}

// A video file packs too: a recording exported as lossless MKV (FFV1 and
// FLAC) packs back into the same frames, interval and sound.
TEST(PackVideo, ALosslessExportPacksBackIntoTheSameRecording) {
    TempDir dir;
    const auto frames = WriteFrames(dir.file("frames"), 30);
    std::vector<Bitmap> as565;
    // The first recording already holds 16-bit colour, so the video made from it, and the
    // recording made from that, can be no closer to the drawn frames than this.
    for (const Bitmap& f : frames) as565.push_back(As565(f));
    const std::vector<uint8_t> wav = demo::MakeToneWav(3.0, 22050, 1);  // as long as 30 frames of 100 ms
    WriteFile(dir.file("tone.wav"), wav);
    ASSERT_EQ(Tool(dir, {"pack", dir.file("frames"), "-o", dir.file("first"), "--wav", dir.file("tone.wav")}).status, 0);
    const ProcessResult e = Tool(dir, {"export", dir.file("first"), "--vfr", "-o", dir.file("video.mkv")});
    ASSERT_EQ(e.status, 0) << e.err;

    const ProcessResult p = Tool(dir, {"pack", dir.file("video.mkv"), "-o", dir.file("back")});
    ASSERT_EQ(p.status, 0) << p.err;
    // No manifest is given here, so the size and the interval of 100 ms have to come from the
    // video.
    EXPECT_NE(p.out.find("30 frames of 96 x 64, 100 ms each"), std::string::npos) << p.out;
    ExpectVerified(dir, dir.file("back"));
    EXPECT_EQ(Tool(dir, {"frames", dir.file("back"), "--crc"}).out, CrcLines(as565));
    ASSERT_EQ(Tool(dir, {"audio", dir.file("back"), "-o", dir.file("back.wav")}).status, 0);
    const std::vector<uint8_t> back = ReadFile(dir.file("back.wav"));
    // Without 44 bytes the iterator begin() + 44 in the next check would lie past the end.
    ASSERT_GE(back.size(), 44u);
    // The samples after the 44-byte headers: 16-bit mono at 22050 Hz, through FLAC unchanged.
    EXPECT_TRUE(std::vector<uint8_t>(back.begin() + 44, back.end()) == std::vector<uint8_t>(wav.begin() + 44, wav.end()));

    // The manifest's interval picks the pictures shown every 300 ms.
    { const std::string m = R"({"frame_interval": 300})"; WriteFile(dir.file("m.json"), std::vector<uint8_t>(m.begin(), m.end())); }
    ASSERT_EQ(Tool(dir, {"pack", dir.file("video.mkv"), "-o", dir.file("slow"), "--manifest", dir.file("m.json")}).status,
              0);
    std::vector<Bitmap> every3;
    // 300 ms is three frames of 100 ms, so frames 0, 3, 6 and so on up to 27 are expected, ten in
    // all. The drawn picture changes on exactly these frames, so picking one frame too early, such
    // as 2 for 3, would show as a wrong checksum.
    for (size_t i = 0; i < as565.size(); i += 3) every3.push_back(as565[i]);
    EXPECT_EQ(Tool(dir, {"frames", dir.file("slow"), "--crc"}).out, CrcLines(every3));

    { const std::string t = "not a video at all"; WriteFile(dir.file("text.mp4"), std::vector<uint8_t>(t.begin(), t.end())); }
    const ProcessResult bad = Tool(dir, {"pack", dir.file("text.mp4"), "-o", dir.file("never")});
    EXPECT_EQ(bad.status, 66);
    EXPECT_NE(bad.err.find("cannot read " + dir.file("text.mp4") + " as a video"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

// Runs a table of faulty command lines and checks for each the exit status, a piece of the message
// and that nothing was written. The statuses follow the sysexits convention: 64 for wrong usage,
// here including faulty manifests and frames of unequal size, 66 for input that cannot be read and
// 73 for output that cannot be created.
TEST(PackRefuses, BadInputWithAClearMessageAndNoOutput) {
    TempDir dir;
    WriteFrames(dir.file("frames"), 3, 64, 48);
    std::filesystem::create_directories(dir.file("empty"));
    WriteFrames(dir.file("mixed"), 2, 64, 48);
    // The name sorts after f00000.png and f00001.png, so the odd picture comes last and is the one
    // the message must name.
    WriteFile(dir.file("mixed/f99999.png"), EncodePng(PackFrame(0, 32, 32)));
    WriteFrames(dir.file("broken"), 2, 64, 48);
    WriteFile(dir.file("broken/f00001.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    WriteFrames(dir.file("cut"), 2, 64, 48);
    {
        auto png = ReadFile(dir.file("cut/f00001.png"));
        png.resize(png.size() / 2);  // the picture library would say "libpng error: Read Error" itself
        WriteFile(dir.file("cut/f00001.png"), png);
    }
    // Writes the file and returns its path, so a row of the table can create its input in the
    // place where it names it.
    auto text = [&](const char* name, const std::string& s) {
        WriteFile(dir.file(name), std::vector<uint8_t>(s.begin(), s.end()));
        return dir.file(name);
    };
    // A WAV of 16-bit PCM whose header says `channels` and a data chunk of
    // `announced` bytes, followed by `held` bytes.
    auto wav = [&](const char* name, int channels, uint32_t announced, size_t held) {
        // The buffer starts as zeros, so the samples are silence. The RIFF size follows the bytes
        // really held: cut.wav has 444 bytes and a correct RIFF size of 436, and only its data
        // chunk announces too much.
        std::vector<uint8_t> b(44 + held, 0);
        std::memcpy(b.data(), "RIFF", 4);
        StoreU32(&b[4], uint32_t(36 + held));
        std::memcpy(&b[8], "WAVEfmt ", 8);
        StoreU32(&b[16], 16);
        StoreU16(&b[20], 1);
        StoreU16(&b[22], uint16_t(channels));
        StoreU32(&b[24], 22050);
        StoreU32(&b[28], uint32_t(22050 * 2 * channels));
        StoreU16(&b[32], uint16_t(2 * channels));
        StoreU16(&b[34], 16);
        std::memcpy(&b[36], "data", 4);
        StoreU32(&b[40], announced);
        WriteFile(dir.file(name), b);
        return dir.file(name);
    };
    const std::string out = dir.file("out");
    const std::string frames = dir.file("frames");
    // Building the table also writes the files its text and wav calls name, before the first
    // command runs. The t.wav from one of the pack rows is used again by a split row. The two
    // files a and b of the last row do not exist, yet the expected status is 64, so the number of
    // arguments has to be checked before any file is opened.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"pack", frames}, 64, "-o OUT"},
        {{"pack", "-o", out}, 64, "one DIR"},
        {{"pack", frames, "-o", out, "--coding", "5"}, 64, "--coding"},
        {{"pack", frames, "-o", out, "--sound-coding", "0"}, 64, "--sound-coding"},
        {{"pack", frames, "-o", out, "--fast"}, 64, "unknown option --fast"},
        {{"pack", dir.file("none"), "-o", out}, 66, "not a directory"},
        {{"pack", dir.file("empty"), "-o", out}, 66, "holds no PNG frames"},
        {{"pack", dir.file("mixed"), "-o", out}, 64, "f99999.png is 32 x 32"},
        {{"pack", dir.file("broken"), "-o", out}, 66, "f00001.png is damaged or not a PNG"},
        {{"pack", dir.file("cut"), "-o", out}, 66, "f00001.png is damaged or not a PNG"},
        {{"pack", frames, "-o", out, "--wav", dir.file("none.wav")}, 66, "none.wav"},
        {{"pack", frames, "-o", out, "--wav", text("t.wav", "RIFF but not really")}, 66, "not a WAV"},
        {{"pack", frames, "-o", out, "--player", dir.file("nobody")}, 66, "the player"},
        {{"pack", frames, "-o", out, "--player", text("player.sh", "#!/bin/sh\necho a script\n")}, 66,
         "player.sh is not a program"},
        {{"pack", frames, "-o", out, "--wav", wav("mute.wav", 0, 400, 400)}, 66, "the WAV has 0 channels"},
        {{"pack", frames, "-o", out, "--wav", wav("cut.wav", 1, 1000000, 400)}, 66,
         "the WAV's data runs past its end (1000000 bytes announced, 400 there)"},
        {{"pack", frames, "-o", out, "--manifest", text("t.json", "{\"title\": \"录像 🎬\"}")}, 64,
         "title holds \"🎬\" (U+1F3AC), which a recording's texts (GBK) cannot hold"},
        {{"pack", frames, "-o", out, "--manifest", text("u.json", "{\"caption\": {\"text\": \"ok ™\"}}")}, 64,
         "caption.text holds \"™\""},
        {{"pack", frames, "-o", out, "--manifest", text("a.json", "{\"frame_interval\": ")}, 64, "not JSON"},
        {{"pack", frames, "-o", out, "--manifest", text("b.json", "[1, 2]")}, 64, "JSON object"},
        {{"pack", frames, "-o", out, "--manifest", text("c.json", "{\"speed\": 2}")}, 64, "unknown field \"speed\""},
        {{"pack", frames, "-o", out, "--manifest", text("d.json", "{\"frame_interval\": 0}")}, 64, "frame_interval"},
        {{"pack", frames, "-o", out, "--manifest", text("e.json", "{\"title\": \"a title far longer than twenty-four bytes\"}")},
         64, "title is longer"},
        {{"pack", frames, "-o", out, "--manifest", text("f.json", "{\"settings\": {\"Loop\": 1}}")}, 64, "no field \"Loop\""},
        {{"pack", frames, "-o", out, "--manifest", text("g.json", "{\"clicks\": [{\"frame\": 1}]}")}, 64, "frame, x and y"},
        {{"pack", frames, "-o", out, "--manifest", text("h.json", "{\"cursor\": [{\"frame\": 2, \"x\": 1, \"y\": 1}, {\"frame\": 1, \"x\": 1, \"y\": 1}]}")},
         64, "frame order"},
        {{"pack", frames, "-o", out, "--manifest", text("i.json", "{\"cursor\": [{\"frame\": 0, \"x\": 1, \"y\": 1, \"icon\": \"i.json\"}]}")},
         64, "cursor icon"},
        {{"pack", frames, "-o", dir.file("no/such/out")}, 73, "cannot create"},
        {{"join", "-o", out}, 64, "recordings to join"},
        {{"join", frames, "-o", out}, 66, "frames"},
        {{"split", dir.file("t.wav"), "-o", dir.file("parts")}, 66, "t.wav: holds no recording"},
        {{"split", dir.file("a"), dir.file("b"), "-o", dir.file("parts")}, 64, "one FILE"},
    };
    // All rows share one output path, and it is checked after each, so a file left behind is
    // reported with the command that first left it.
    for (const auto& c : cases) {
        const ProcessResult r = Tool(dir, c.args);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        // The picture library's own wording must not reach the user, even for the PNG cut in half.
        EXPECT_EQ(r.err.find("libpng"), std::string::npos) << what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("parts"))) << what;
    }
}

// "--" ends the options: a DIR or VIDEO named "-x" comes after it. A video
// the libraries cannot read is said in our words, its reason in parentheses,
// and no line of theirs reaches the terminal.
TEST(PackVideo, DoubleDashAndUnreadableVideosInOurWords) {
    TempDir dir;
    WriteFrames(dir.file("frames"), 3, 64, 48);
    const ProcessResult p = Tool(dir, {"pack", "-o", dir.file("r"), "--", dir.file("frames")});
    ASSERT_EQ(p.status, 0) << p.err;
    ExpectVerified(dir, dir.file("r"));
    const ProcessResult e = Tool(dir, {"export", dir.file("r"), "--vfr", "-o", dir.file("v.mp4")});
    ASSERT_EQ(e.status, 0) << e.err;
    // Its index at the front (moov) is cut away.
    const std::vector<uint8_t> video = ReadFile(dir.file("v.mp4"));
    // ASSERT on the export above ensures that a video was written before its first 64 bytes are
    // dropped here.
    WriteFile(dir.file("headless.mp4"), std::vector<uint8_t>(video.begin() + 64, video.end()));
    const ProcessResult bad = Tool(dir, {"pack", dir.file("headless.mp4"), "-o", dir.file("never")});
    EXPECT_EQ(bad.status, 66);
    // A find result of 0 means the message starts with these words, so nothing may be printed
    // before them.
    EXPECT_EQ(bad.err.find("capsule: cannot read " + dir.file("headless.mp4") + " as a video: "), 0u) << bad.err;
    // An object address after an @ sign is typical of a library's log line, not of a message meant
    // for the user.
    EXPECT_EQ(bad.err.find(" @ 0x"), std::string::npos) << bad.err;
    // Exactly one line end: the reason has to fit on the same line as the message.
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

// Joins files of one, one and three sections, splits the result and compares each part with the
// section it came from, by frame checksums and by sound.
TEST(PackJoinSplit, SplitGivesBackTheJoinedRecordingsFramesAndSound) {
    TempDir dir;
    // Two single recordings (one with sound, a program in front) and a
    // multi-section file: four sections in all.
    std::vector<Bitmap> drawnA, drawnB;
    SectionSpec a = PlainSpec(2, true, 2);
    a.wav = demo::MakeToneWav(0.5);
    a.settings.Title = "第一";
    // WriteFilm fills drawnA with the pictures it draws, which the end of the test compares with
    // the split parts without going through the originals.
    WriteFilm(dir, a, Film{}, "a", &drawnA);
    Film film;
    film.frames = 130;
    film.paint = MovingBlock;
    WriteFilm(dir, PlainSpec(1, false), film, "b", &drawnB);
    testing::EnsureQtApp();  // the demo is drawn with Qt
    WriteFile(dir.file("demo"), demo::MakeDemoRecording({}));
    const std::vector<std::string> originals = {dir.file("a"), dir.file("b"), dir.file("demo")};

    const ProcessResult j = Tool(dir, {"join", dir.file("a"), dir.file("b"), dir.file("demo"), "-o", dir.file("j"),
                                       "--names", "one,two,三,四,五"});
    ASSERT_EQ(j.status, 0) << j.err;
    ExpectVerified(dir, dir.file("j"));
    // Two names for a single section are refused as wrong usage: the number of names has to match
    // the number of sections.
    EXPECT_EQ(Tool(dir, {"join", dir.file("a"), "-o", dir.file("x"), "--names", "one,two"}).status, 64);
    const auto info = nlohmann::json::parse(Tool(dir, {"info", dir.file("j"), "--json"}).out);
    // The sections keep the order of the arguments: a is 0, b is 1, and the demo supplies 2, 3 and
    // 4.
    ASSERT_EQ(info["sections"].size(), 5u);
    EXPECT_EQ(info["sections"][2]["name"], "三");
    const ProcessResult s = Tool(dir, {"split", dir.file("j"), "-o", dir.file("parts")});
    ASSERT_EQ(s.status, 0) << s.err;

    // Section k of the split matches section k of whichever original held it.
    const std::pair<int, int> source[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
    for (int k = 0; k < 5; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "parts/section-%02d.capsule", k);
        const std::string part = dir.file(name);
        const std::string original = originals[size_t(source[k].first)];
        const std::string sec = std::to_string(source[k].second);
        // The output has to begin with the path, two characters and then these words, so they are
        // found at the length of the path plus 2.
        EXPECT_EQ(Tool(dir, {"info", part}).out.find("single recording"), part.size() + 2) << k;
        ExpectVerified(dir, part);
        const ProcessResult mine = Tool(dir, {"frames", part, "--crc"});
        EXPECT_EQ(mine.status, 0) << mine.err;
        EXPECT_EQ(mine.out, Tool(dir, {"frames", original, "--section", sec, "--crc"}).out) << "section " << k;
        const ProcessResult sound = Tool(dir, {"audio", part, "-o", dir.file("s.wav")});
        const ProcessResult theirs = Tool(dir, {"audio", original, "--section", sec, "-o", dir.file("t.wav")});
        // A section without sound makes `audio` fail, and then it must fail with the same status
        // for the part and for the original. The files are compared only where the original has
        // sound.
        EXPECT_EQ(sound.status, theirs.status) << k;
        if (theirs.status == 0) {
            EXPECT_EQ(ReadFile(dir.file("s.wav")), ReadFile(dir.file("t.wav"))) << k;
        }
        // Removed on every round, so that the sound of one section cannot be taken for that of the
        // next. Removing a file that was not written does no harm: remove then just returns false.
        std::filesystem::remove(dir.file("s.wav"));
        std::filesystem::remove(dir.file("t.wav"));
    }
    // The single recordings' frames are the pictures that were drawn.
    EXPECT_EQ(Tool(dir, {"frames", dir.file("parts/section-00.capsule"), "--crc"}).out, CrcLines(drawnA));
    EXPECT_EQ(Tool(dir, {"frames", dir.file("parts/section-01.capsule"), "--crc"}).out, CrcLines(drawnB));
}

}  // namespace
}  // namespace capsule::testing
