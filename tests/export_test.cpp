// capsule export: the pictures it takes from the engine at each moment, and
// the files it writes, read back with the FFmpeg libraries.

#include "demo/DemoRecording.h"
#include "export/Export.h"
#include "export/Yuv.h"
#include "export/Player.h"
#include "payload/Playhead.h"
#include "engine/Overlays.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/Process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// --- reading a file back ----------------------------------------------------

struct Media {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    std::vector<int64_t> ptsMs;  // of each decoded picture, in display order
    int64_t lastDurationMs = 0;  // how long the last picture lasts, as its decoder says
    int64_t streamMs = -1;       // the video stream's length, as the container says
    int64_t audioSamples = 0;
    int sampleRate = 0;
    std::vector<Bitmap> pictures;  // when asked for
    int64_t audioMs() const { return sampleRate ? audioSamples * 1000 / sampleRate : 0; }
    // The end of the video: the stream's length, else the last picture's time plus its duration.
    int64_t videoEndMs() const {
        if (streamMs >= 0) return streamMs;
        return ptsMs.empty() ? 0 : ptsMs.back() + lastDurationMs;
    }
};

Bitmap ToBitmap(const AVFrame* f) {
    Bitmap b(f->width, f->height);
    SwsContext* s = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    // Rows with room to spare: swscale writes past the end of a short one.
    const int stride = f->width * 4 + 64;
    std::vector<uint8_t> rows(size_t(stride) * size_t(f->height + 1));
    uint8_t* planes[1] = {rows.data()};
    const int strides[1] = {stride};
    sws_scale(s, f->data, f->linesize, 0, f->height, planes, strides);
    sws_freeContext(s);
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), rows.data() + size_t(stride) * y, size_t(b.width) * 4);
    for (uint32_t& p : b.pixels) p |= 0xFF000000u;
    return b;
}

Media ReadMedia(const std::string& path, bool keepPictures = false) {
    Media m;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return m;
    avformat_find_stream_info(fmt, nullptr);
    struct Decoder {
        int stream = -1;
        AVCodecContext* ctx = nullptr;
    } video, audio;
    for (auto* d : {&video, &audio}) {
        const AVMediaType type = d == &video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        const AVCodec* codec = nullptr;
        d->stream = av_find_best_stream(fmt, type, -1, -1, &codec, 0);
        if (d->stream < 0) continue;
        d->ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(d->ctx, fmt->streams[d->stream]->codecpar);
        avcodec_open2(d->ctx, codec, nullptr);
        (d == &video ? m.videoCodec : m.audioCodec) = codec->name;
    }
    if (video.ctx) {
        const AVStream* st = fmt->streams[video.stream];
        if (st->duration > 0) m.streamMs = av_rescale_q(st->duration, st->time_base, {1, 1000});
        m.width = video.ctx->width;
        m.height = video.ctx->height;
    }
    if (audio.ctx) m.sampleRate = audio.ctx->sample_rate;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](Decoder& d) {
        while (avcodec_receive_frame(d.ctx, frame) == 0) {
            if (&d == &audio) {
                m.audioSamples += frame->nb_samples;
                continue;
            }
            const AVRational tb = fmt->streams[d.stream]->time_base;
            m.ptsMs.push_back(av_rescale_q(frame->best_effort_timestamp, tb, {1, 1000}));
            m.lastDurationMs = av_rescale_q(frame->pkt_duration, tb, {1, 1000});
            if (keepPictures) m.pictures.push_back(ToBitmap(frame));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        for (auto* d : {&video, &audio})
            if (d->ctx && pkt->stream_index == d->stream) {
                avcodec_send_packet(d->ctx, pkt);
                drain(*d);
            }
        av_packet_unref(pkt);
    }
    for (auto* d : {&video, &audio})
        if (d->ctx) {
            avcodec_send_packet(d->ctx, nullptr);
            drain(*d);
            avcodec_free_context(&d->ctx);
        }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return m;
}

// --- a film whose every picture is known --------------------------------------

// Six 333 ms frames of a moving block; the cursor walks down to the right; a
// click on frame 2.
constexpr int kFilmFrames = 6;
std::pair<float, float> FilmCursor(int i) { return {float(10 + 28 * i), float(10 + 14 * i)}; }

std::string WriteGlideFilm(const TempDir& dir, std::vector<Bitmap>* drawn) {
    Film film;
    film.width = 200;
    film.height = 120;
    film.frames = kFilmFrames;
    film.paint = MovingBlock;
    film.cursor = [](int i) {
        const auto [x, y] = FilmCursor(i);
        return std::pair{int(x), int(y)};
    };
    SectionSpec spec = WindowSpec(333);
    spec.settings.HasClickList = 1;
    spec.settings.ShowClicks = 1;
    spec.clicks = {{2, 60, 40, 1}};
    return WriteFilm(dir, spec, film, "glide", drawn);
}

// Where the player shows the cursor t ms into the film, worked out by hand:
// frame k is shown at 333 k ms; the cursor timer ticks every 333 / 8 = 41 ms
// from the start, and sub-step s of a frame puts the cursor s / L of the way
// to the next frame's place (L = 8 after the first frame's preparation, 7
// after a frame step; a click frame rests 4 ticks, then glides over 3).
std::pair<int, int> HandCursor(int t) {
    const int k = std::min(t / 333, kFilmFrames - 1);
    const int s = t / 41 - (333 * k) / 41;  // no tick falls exactly on a frame in this film
    const auto [cx, cy] = FilmCursor(k);
    const auto [nx, ny] = FilmCursor(std::min(k + 1, kFilmFrames - 1));
    auto at = [&](int j, int limit) {
        return std::pair{int(std::trunc(cx + (nx - cx) * float(j) / float(limit))),
                         int(std::trunc(cy + (ny - cy) * float(j) / float(limit)))};
    };
    if (k == 0) return at(std::min(s, 7), 8);
    if (k == 2) return s <= 4 ? at(0, 1) : at(std::min(s - 4, 2), 3);
    return at(std::min(s, 6), 7);
}

std::vector<ExportPicture> Collect(std::vector<Bitmap>& store, const std::string& path, const ExportTiming& timing,
                                   const OverlayChoice& overlays = {}) {
    EnsureQtApp();
    auto rec = OpenFile(path);
    const ExportPlan plan = MakeExportPlan(*rec, std::nullopt, std::nullopt);
    std::vector<int64_t> ms;
    ExportPlayer player(*rec, overlays, {});
    player.run(plan, timing, [&](const ExportPicture& p) {
        store.push_back(p.image);
        ms.push_back(p.ms);
    });
    std::vector<ExportPicture> out;
    for (size_t i = 0; i < store.size(); ++i) out.push_back(ExportPicture{store[i], int64_t(i), ms[i], true});
    return out;
}

bool IsRed(uint32_t p) { return ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) < 0x60; }

// BT.601 in limited range, worked out by hand: white 235/128/128, black
// 16/128/128, red 82/90/240; a block half red, half white averages its colour.
TEST(ExportYuv, ConvertsEachBlockAndAgainOnlyWhatChanged) {
    constexpr uint32_t kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
    Bitmap picture(6, 4, kBlack);
    for (int y = 0; y < 2; ++y) {
        picture.at(0, y) = picture.at(1, y) = kRed;
        picture.at(2, y) = picture.at(3, y) = kWhite;
        picture.at(4, y) = kRed;
        picture.at(5, y) = kWhite;
    }
    std::vector<uint8_t> yPlane(8 * 4, 0xEE), uPlane(4 * 2, 0xEE), vPlane(4 * 2, 0xEE);
    uint8_t* planes[3] = {yPlane.data(), uPlane.data(), vPlane.data()};
    const int strides[3] = {8, 4, 4};  // wider than the picture, as encoders' planes are
    YuvConverter converter;
    converter.convert(picture, planes, strides);
    const std::vector<uint8_t> y0 = {82, 82, 235, 235, 82, 235, 0xEE, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(yPlane.begin(), yPlane.begin() + 8), y0);
    EXPECT_EQ(std::vector<uint8_t>(yPlane.begin() + 16, yPlane.begin() + 24),
              std::vector<uint8_t>({16, 16, 16, 16, 16, 16, 0xEE, 0xEE}));
    // The block half red, half white: sums R 1020, G 510, B 510, so
    // U ((-38760 - 37740 + 57120 + 512) >> 10) + 128 = 109,
    // V ((114240 - 47940 - 9180 + 512) >> 10) + 128 = 184.
    EXPECT_EQ(std::vector<uint8_t>(uPlane.begin(), uPlane.begin() + 3), std::vector<uint8_t>({90, 128, 109}));
    EXPECT_EQ(std::vector<uint8_t>(vPlane.begin(), vPlane.begin() + 3), std::vector<uint8_t>({240, 128, 184}));
    EXPECT_EQ(std::vector<uint8_t>(uPlane.begin() + 4, uPlane.begin() + 7), std::vector<uint8_t>({128, 128, 128}));

    // One white pixel in the lower pair: only that pair is converted again, and
    // the planes equal a fresh conversion of the new picture.
    picture.at(3, 3) = kWhite;
    std::fill(yPlane.begin(), yPlane.begin() + 16, 0x55);  // the upper pair is not touched
    converter.convert(picture, planes, strides);
    EXPECT_EQ(yPlane[0], 0x55);
    EXPECT_EQ(yPlane[8 * 3 + 3], 235);
    EXPECT_EQ(yPlane[8 * 3 + 2], 16);
    converter.forget();
    converter.convert(picture, planes, strides);
    EXPECT_TRUE(std::equal(y0.begin(), y0.begin() + 6, yPlane.begin()));
}

TEST(ExportPictures, ConstantRateShowsTheCursorMidGlideAsThePlayerDoes) {
    TempDir dir;
    std::vector<Bitmap> drawn;
    const std::string path = WriteGlideFilm(dir, &drawn);
    std::vector<Bitmap> store;
    ExportTiming timing;
    timing.fps = 50;
    const auto pictures = Collect(store, path, timing);
    ASSERT_EQ(pictures.size(), 100u);  // 6 x 333 ms at 50 a second, rounded up

    // The player on the tests' manual clock, ticked as the timer thread would.
    EngineRig rig;
    rig.area = QSize(200, 120);
    Engine& engine = rig.open(path);
    int now = 0;
    for (const ExportPicture& p : pictures) {
        const int t = int(p.ms);
        ASSERT_EQ(t, 20 * p.index);
        for (++now; now <= t; ++now) {
            if (now % 333 == 0) rig.tick();
            if (now % 41 == 0) rig.cursorTick();
        }
        now = t;
        const int k = t / 333;
        const auto [x, y] = HandCursor(t);
        EXPECT_EQ(FindCursor(p.image), std::pair(x, y)) << "at " << t << " ms";
        EXPECT_EQ(PixelCrc(p.image), PixelCrc(engine.picture().bitmap())) << "at " << t << " ms";
        if (k == 2)
            EXPECT_TRUE(IsRed(p.image.at(60 + 14, 40))) << "the click mark at " << t << " ms";
        else
            EXPECT_EQ(PixelCrc(p.image), PixelCrc(Screen(drawn[size_t(k)], x, y))) << "at " << t << " ms";
    }
}

TEST(ExportPictures, OnePerFrameAndOverlaysLeftOut) {
    TempDir dir;
    std::vector<Bitmap> drawn;
    const std::string path = WriteGlideFilm(dir, &drawn);
    ExportTiming perFrame;
    perFrame.perFrame = true;
    const struct {
        const char* name;
        OverlayChoice overlays;
        bool cursor, clicks;
    } cases[] = {
        {"everything", {}, true, true},
        {"no cursor", {.cursor = false}, false, true},
        {"no clicks", {.clicks = false}, true, false},
        {"neither", {.cursor = false, .clicks = false}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<Bitmap> store;
        const auto pictures = Collect(store, path, perFrame, c.overlays);
        ASSERT_EQ(pictures.size(), size_t(kFilmFrames)) << c.name;
        for (int k = 0; k < kFilmFrames; ++k) {
            const ExportPicture& p = pictures[size_t(k)];
            EXPECT_EQ(p.ms, 333 * k) << c.name;
            const auto [x, y] = FilmCursor(k);
            Bitmap want = c.cursor ? Screen(drawn[size_t(k)], int(x), int(y)) : drawn[size_t(k)];
            if (k == 2) {
                EXPECT_EQ(IsRed(p.image.at(60 + 14, 40)), c.clicks) << c.name;
                continue;
            }
            EXPECT_EQ(PixelCrc(p.image), PixelCrc(want)) << c.name << ", frame " << k;
        }
    }
}

// The export plays the file it opened: a name replaced meanwhile (a recorder
// writing the next take) changes nothing, and the file is opened only once.
TEST(ExportPictures, PlayTheFileOpenedEvenWhenItsNameIsReplaced) {
    TempDir dir;
    std::vector<Bitmap> drawn;
    const std::string path = WriteGlideFilm(dir, &drawn);
    EnsureQtApp();
    auto rec = OpenFile(path);
    const ExportPlan plan = MakeExportPlan(*rec, std::nullopt, std::nullopt);
    std::ofstream(dir.file("other")) << "not a recording";
    std::filesystem::rename(dir.file("other"), path);
    ExportTiming perFrame;
    perFrame.perFrame = true;
    std::vector<uint32_t> crcs;
    ExportPlayer player(*rec, {.cursor = false, .clicks = false}, {});
    player.run(plan, perFrame, [&](const ExportPicture& p) { crcs.push_back(PixelCrc(p.image)); });
    ASSERT_EQ(crcs.size(), size_t(kFilmFrames));
    for (int k = 0; k < kFilmFrames; ++k) EXPECT_EQ(crcs[size_t(k)], PixelCrc(drawn[size_t(k)])) << "frame " << k;
}

TEST(ExportNames, ContainersSizesAndPictureCounts) {
    const struct {
        const char* name;
        std::optional<Container> container;
    } names[] = {{"a.mp4", Container::Mp4}, {"dir/A.MP4", Container::Mp4}, {"x.webm", Container::WebM},
                 {"x.mkv", Container::Mkv}, {"x.gif", Container::Gif},      {"x.avi", std::nullopt},
                 {"mp4", std::nullopt},     {"x.mp4.txt", std::nullopt}};
    for (const auto& n : names) EXPECT_EQ(ContainerForName(n.name), n.container) << n.name;
    // H.264 pads odd sides (the picture keeps its pixels); the others take any size.
    EXPECT_EQ(EncodableSize(Container::Mp4, 801, 601), std::pair(802, 602));
    EXPECT_EQ(EncodableSize(Container::Mp4, 800, 600), std::pair(800, 600));
    EXPECT_EQ(EncodableSize(Container::WebM, 801, 1), std::pair(801, 1));
    EXPECT_EQ(EncodableSize(Container::Mkv, 801, 601), std::pair(801, 601));
    // Enough pictures to cover the time line, never a whole one more.
    EXPECT_EQ(ConstantRatePictures(39000, 25), 975);
    EXPECT_EQ(ConstantRatePictures(1998, 50), 100);
    EXPECT_EQ(ConstantRatePictures(1, 25), 1);
}

// --- the command, on the demo recording ----------------------------------------

class ExportTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        testing::EnsureQtApp();  // the demo is drawn with Qt
        WriteFile(dir_->file("demo"), demo::MakeDemoRecording(FakeProgram(4096)));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string demo() { return dir_->file("demo"); }
    static TempDir* dir_;
    TempDir out_;
};
TempDir* ExportTool::dir_ = nullptr;

// The demo: sections of 75, 60 and 60 frames of 200 ms (39 s); the first two
// with sound, the third silent; 800 x 600, 640 x 480, 800 x 600.
constexpr int64_t kDemoMs = 39000;

TEST_F(ExportTool, EachContainerReadsBackWithItsTimesAndSound) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* video;
        const char* audio;
        int64_t pictures;  // -1: not counted (a GIF may merge equal pictures)
        int64_t step;      // ms between the first two pictures
    } cases[] = {
        {"demo.mp4", {}, "h264", "aac", 975, 40},
        {"vfr.mp4", {"--vfr"}, "h264", "aac", 195, 200},
        {"demo.webm", {"--fps", "10"}, "vp9", "opus", 390, 100},
        {"demo.mkv", {"--fps", "10"}, "ffv1", "flac", 390, 100},
        {"demo.gif", {"--fps", "10"}, "gif", "", -1, 100},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", demo(), "-o", out_.file(c.name)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Tool(out_, args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const Media m = ReadMedia(out_.file(c.name));
        EXPECT_EQ(m.videoCodec, c.video) << c.name;
        EXPECT_EQ(std::pair(m.width, m.height), std::pair(800, 600)) << c.name;
        ASSERT_GE(m.ptsMs.size(), 2u) << c.name;
        if (c.pictures >= 0) {
            EXPECT_EQ(int64_t(m.ptsMs.size()), c.pictures) << c.name;
        }
        EXPECT_EQ(m.ptsMs[0], 0) << c.name;
        EXPECT_EQ(m.ptsMs[1], c.step) << c.name;
        if (c.pictures >= 0) {
            EXPECT_EQ(m.ptsMs.back(), kDemoMs - c.step) << c.name;
        }
        EXPECT_NEAR(double(m.videoEndMs()), double(kDemoMs), double(c.step)) << c.name;
        EXPECT_EQ(m.audioCodec, c.audio) << c.name;
        if (*c.audio) {
            EXPECT_NEAR(double(m.audioMs()), double(kDemoMs), double(c.step)) << c.name;
        }
    }
}

TEST_F(ExportTool, SectionRangeAndSilence) {
    const struct {
        std::vector<std::string> options;
        int64_t pictures, lastMs, durationMs;
        int width;
        bool sound;
    } cases[] = {
        {{"--section", "1", "--range", "10,20", "--vfr"}, 10, 1800, 2000, 640, true},
        {{"--section", "2", "--vfr"}, 60, 11800, 12000, 800, false},
        {{"--section", "0", "--range", "0,5", "--scale", "50%"}, 25, 960, 1000, 400, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", demo(), "-o", out_.file("part.mp4")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Tool(out_, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = ReadMedia(out_.file("part.mp4"));
        EXPECT_EQ(int64_t(m.ptsMs.size()), c.pictures) << args[5];
        EXPECT_EQ(m.ptsMs.back(), c.lastMs) << args[5];
        EXPECT_EQ(m.width, c.width) << args[5];
        EXPECT_EQ(!m.audioCodec.empty(), c.sound) << args[5];
        EXPECT_EQ(m.videoEndMs(), c.durationMs) << args[5];
        if (c.sound) {
            EXPECT_NEAR(double(m.audioMs()), double(c.durationMs), 40.0) << args[5];
        }
    }
}

TEST_F(ExportTool, LosslessFilesAndPngsHoldThePicturesThePlayerShows) {
    std::vector<Bitmap> drawn;
    const std::string film = WriteGlideFilm(out_, &drawn);
    std::filesystem::create_directory(out_.file("pngs"));
    ProcessResult r = Tool(out_, {"export", film, "-o", out_.file("pngs/%04d.png"), "--vfr"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool(out_, {"export", film, "-o", out_.file("film.mkv"), "--vfr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Media mkv = ReadMedia(out_.file("film.mkv"), true);
    ASSERT_EQ(mkv.pictures.size(), size_t(kFilmFrames));
    for (int k = 0; k < kFilmFrames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "pngs/%04d.png", k);
        QImage png(QString::fromStdString(out_.file(name)));
        ASSERT_FALSE(png.isNull()) << name;
        png = png.convertToFormat(QImage::Format_RGB32);
        Bitmap fromPng(png.width(), png.height());
        for (int y = 0; y < png.height(); ++y)
            std::memcpy(fromPng.row(y), png.constScanLine(y), size_t(png.width()) * 4);
        const auto [x, y] = FilmCursor(k);
        const Bitmap& mkvPicture = mkv.pictures[size_t(k)];
        EXPECT_EQ(PixelCrc(fromPng), PixelCrc(mkvPicture)) << "frame " << k;
        if (k == 2) {
            EXPECT_TRUE(IsRed(mkvPicture.at(60 + 14, 40)));
            continue;
        }
        EXPECT_EQ(PixelCrc(mkvPicture), PixelCrc(Screen(drawn[size_t(k)], int(x), int(y)))) << "frame " << k;
    }
    EXPECT_FALSE(std::filesystem::exists(out_.file(std::string("pngs/0006.png"))));
}

Bitmap ReadPngPicture(const std::string& path) {
    QImage png(QString::fromStdString(path));
    png = png.convertToFormat(QImage::Format_RGB32);
    Bitmap b(png.width(), png.height());
    for (int y = 0; y < png.height(); ++y) std::memcpy(b.row(y), png.constScanLine(y), size_t(png.width()) * 4);
    return b;
}

// The box holding every pixel in which two pictures of one size differ
// (left, top, right, bottom; empty when they are equal).
std::array<int, 4> DifferingBox(const Bitmap& a, const Bitmap& b) {
    std::array<int, 4> box{a.width, a.height, 0, 0};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y)) box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1),
                                                 std::max(box[3], y + 1)};
    return box;
}

// Each overlay left out on its own: with none, the picture is the frame as
// `capsule frame` gives it; the caption alone changes only the caption's
// corner (drawn at 12, 8), the time alone only the 100 x 20 top-right corner.
TEST_F(ExportTool, CaptionAndTimeAreLeftOutOnRequest) {
    ASSERT_EQ(Tool(out_, {"frame", demo(), "--section", "0", "--frame", "10", "-o", out_.file("raw.png")}).status, 0);
    const Bitmap raw = ReadPngPicture(out_.file("raw.png"));
    ASSERT_EQ(raw.width, 800);
    const std::vector<std::string> allOff = {"--no-cursor", "--no-clicks", "--no-caption", "--no-time"};
    auto exported = [&](const std::string& keep) {
        std::vector<std::string> args = {"export", demo(), "--section", "0", "--range", "10,11", "--vfr",
                                         "-o", out_.file("pic-" + keep + "-%02d.png")};
        for (const std::string& o : allOff)
            if (o != keep) args.push_back(o);
        const ProcessResult r = Tool(out_, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadPngPicture(out_.file("pic-" + keep + "-00.png"));
    };
    const Bitmap none = exported("");
    EXPECT_EQ(PixelCrc(none), PixelCrc(raw));
    const auto caption = DifferingBox(exported("--no-caption"), raw);
    EXPECT_GE(caption[0], 12);
    EXPECT_GE(caption[1], 8);
    EXPECT_LT(caption[0], caption[2]) << "no caption drawn";
    EXPECT_LT(caption[3], 60);
    const auto time = DifferingBox(exported("--no-time"), raw);
    EXPECT_LT(time[0], time[2]) << "no time drawn";
    EXPECT_GE(time[0], 800 - 100);
    EXPECT_LE(time[3], 20);
}

// --crf and --preset reach the encoder: x264 writes its settings into the stream.
TEST_F(ExportTool, CrfAndPresetReachTheEncoder) {
    const std::vector<std::string> part = {"--section", "2", "--range", "0,10", "--vfr"};
    std::vector<std::string> fine = {"export", demo(), "-o", out_.file("fine.mp4"), "--crf", "12"};
    std::vector<std::string> coarse = {"export", demo(), "-o", out_.file("coarse.mp4"), "--crf", "40",
                                       "--preset", "ultrafast"};
    fine.insert(fine.end(), part.begin(), part.end());
    coarse.insert(coarse.end(), part.begin(), part.end());
    ASSERT_EQ(Tool(out_, fine).status, 0);
    ASSERT_EQ(Tool(out_, coarse).status, 0);
    auto text = [&](const std::string& name) {
        std::ifstream in(out_.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string f = text("fine.mp4"), c = text("coarse.mp4");
    EXPECT_NE(f.find("crf=12.0"), std::string::npos);
    EXPECT_NE(f.find("subme=2"), std::string::npos);  // veryfast, the default
    EXPECT_NE(c.find("crf=40.0"), std::string::npos);
    EXPECT_NE(c.find("subme=0"), std::string::npos);  // ultrafast
    EXPECT_GT(f.size(), c.size());
}

TEST_F(ExportTool, BadRequestsSayWhatIsWrongAndLeaveNothing) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"-o", "OUT/x.avi"}, 64, ".mp4, .webm, .mkv, .gif"},
        {{"-o", "OUT/x.mp4", "--range", "5,3", "--section", "0"}, 64, "--range 5,3"},
        {{"-o", "OUT/x.mp4", "--range", "0,3"}, 64, "needs --section"},
        {{"-o", "OUT/x.mp4", "--section", "7"}, 64, "3 sections"},
        {{"-o", "OUT/x.mp4", "--fps", "0"}, 64, "--fps"},
        {{"-o", "OUT/x.mp4", "--scale", "big"}, 64, "--scale"},
        {{"-o", "OUT/x.mp4", "--bogus"}, 64, "unknown option --bogus"},
        // Options the output would ignore, or clamp, are refused.
        {{"-o", "OUT/x.mp4", "--vfr", "--fps", "10"}, 64, "--fps does not apply with --vfr"},
        {{"-o", "OUT/x.mkv", "--crf", "20"}, 64, "--crf does not apply to .mkv, which is lossless"},
        {{"-o", "OUT/x.mkv", "--preset", "fast"}, 64, "--preset does not apply to .mkv"},
        {{"-o", "OUT/x.webm", "--preset", "fast"}, 64, "--preset does not apply to .webm"},
        {{"-o", "OUT/x.gif", "--crf", "20"}, 64, "--crf does not apply to .gif"},
        {{"-o", "OUT/x.gif", "--preset", "slow"}, 64, "--preset does not apply to .gif"},
        {{"-o", "OUT/%03d.png", "--crf", "20"}, 64, "--crf does not apply to PNG"},
        {{"-o", "OUT/%03d.png", "--preset", "slow"}, 64, "--preset does not apply to PNG"},
        {{"-o", "OUT/x.mp4", "--crf", "60"}, 64, "--crf for .mp4 (H.264) is 0 to 51"},
        {{"-o", "OUT/x.mp4", "-o", "OUT/y.mp4"}, 64, "-o is given twice"},
        {{"-o", "OUT/x.mp4", "--", "extra"}, 64, "unexpected \"extra\""},
        {{"-o", "OUT/no/such/dir/x.mp4"}, 73, "cannot create"},
        {{"-o", "OUT/no/such/dir/%06d.png", "--range", "0,2", "--section", "0"}, 73, "cannot create"},
        {{}, 64, "needs -o"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"export", demo()};
        for (std::string a : c.args) {
            if (a.rfind("OUT/", 0) == 0) a = out_.file(a.substr(4));
            args.push_back(a);
        }
        const ProcessResult r = Tool(out_, args);
        EXPECT_EQ(r.status, c.status) << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const ProcessResult missing = Tool(out_, {"export", out_.file("nothing"), "-o", out_.file("x.mp4")});
    EXPECT_EQ(missing.status, 66) << missing.err;
    for (const auto& e : std::filesystem::directory_iterator(out_.path()))
        EXPECT_EQ(e.path().filename(), "stderr") << "left behind: " << e.path();
}

// "--" ends the options: before FILE (which may then begin with "-") or after them.
TEST_F(ExportTool, DoubleDashEndsTheOptions) {
    const std::vector<std::vector<std::string>> lines = {
        {"export", "--", demo(), "--section", "2", "--range", "0,2", "--vfr", "-o", "OUT"},
        {"export", demo(), "--section", "2", "--range", "0,2", "--vfr", "-o", "OUT", "--"},
    };
    for (std::vector<std::string> args : lines) {
        std::replace(args.begin(), args.end(), std::string("OUT"), out_.file("dash.mkv"));
        const ProcessResult r = Tool(out_, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadMedia(out_.file("dash.mkv")).ptsMs.size(), 2u);
        std::filesystem::remove(out_.file("dash.mkv"));
    }
}

TEST_F(ExportTool, DamagedStreamEndsWithStatus65AndNoFile) {
    Film film;
    film.frames = 40;
    film.paint = MovingBlock;
    const std::string path = WriteFilm(out_, WindowSpec(100), film, "damaged");
    // The cursor image length of record 30 made absurd.
    int64_t at = 0;
    {
        auto rec = OpenFile(path);
        auto head = rec->playhead(rec->section(0));
        Bitmap b(film.width, film.height);
        CursorState cursor;
        while (head->position() < 30) head->next(b, cursor);
        at = head->offset() + 8;
    }
    std::vector<uint8_t> bytes = ReadFile(path);
    const uint32_t absurd = 0x7FFFFFF0u;
    std::memcpy(bytes.data() + at, &absurd, 4);
    WriteFile(path, bytes);
    const ProcessResult r = Tool(out_, {"export", path, "-o", out_.file("d.mp4")});
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out_.file("d.mp4")));
    for (const auto& e : std::filesystem::directory_iterator(out_.path()))
        EXPECT_EQ(e.path().filename().string().find(".d.mp4"), std::string::npos) << e.path();
}

TEST_F(ExportTool, CtrlCStopsAndLeavesNoPartialFile) {
    const ProcessResult r =
        // Long enough for a sanitizer build on a busy machine to have begun,
        // short enough for an optimised one not to have finished 4680 pictures.
        RunProgram("timeout", {"--preserve-status", "-s", "INT", "4", CAPSULE_TOOL_PATH, "export", demo(), "-o", out_.file("c.mp4"),
                               "--fps", "120", "--progress"},
                   out_.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_NE(r.out.find("progress=continue"), std::string::npos) << "the export had begun";
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 130);
    for (const auto& e : std::filesystem::directory_iterator(out_.path()))
        EXPECT_EQ(e.path().filename(), "stderr") << "left behind: " << e.path();
}

// --- every frame size, every container -----------------------------------------

// A picture in which every pixel differs, gently enough for a lossy codec
// to keep each near; the second frame differs from the first.
void Gradient(int i, Bitmap& b) {
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            b.at(x, y) = 0xFF000000u | uint32_t(60 + 16 * x) << 16 | uint32_t(60 + 16 * y) << 8 | uint32_t(60 + 100 * i);
}

bool Near(uint32_t a, uint32_t b, int most) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > most) return false;
    return true;
}

// Pictures one pixel wide or high, and odd sides: each container takes them,
// H.264 padded to even sides with the last column and row repeated, the
// others at their own size; the lossless ones give back every pixel.
TEST_F(ExportTool, TinyAndOddFrameSizesExportToEveryContainer) {
    const std::vector<std::string> plain = {"--vfr", "--no-cursor", "--no-clicks", "--no-caption", "--no-time"};
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {3, 2}};
    const struct {
        const char* name;
        bool lossless;
        bool even;  // coded at even sides
    } containers[] = {{"x.mp4", false, true}, {"x.webm", false, false}, {"x.mkv", true, false},
                      {"x.gif", false, false}, {"p-%02d.png", true, false}};
    for (const auto& [w, h] : sizes) {
        TempDir dir;
        Film film;
        film.width = w;
        film.height = h;
        film.frames = 2;
        film.paint = Gradient;
        std::vector<Bitmap> drawn;
        const std::string path = WriteFilm(dir, PlainSpec(2, false), film, "tiny", &drawn);
        for (const auto& c : containers) {
            const std::string what = std::to_string(w) + " x " + std::to_string(h) + " to " + c.name;
            SCOPED_TRACE(what);
            std::vector<std::string> args = {"export", path, "-o", dir.file(c.name)};
            args.insert(args.end(), plain.begin(), plain.end());
            const ProcessResult r = Tool(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const int codedW = c.even ? w + w % 2 : w, codedH = c.even ? h + h % 2 : h;
            EXPECT_EQ(r.err.find("even sides") != std::string::npos, codedW != w || codedH != h) << r.err;
            std::vector<Bitmap> pictures;
            if (std::string(c.name).find('%') != std::string::npos) {
                for (int k = 0; k < 2; ++k) pictures.push_back(ReadPngPicture(dir.file("p-0" + std::to_string(k) + ".png")));
            } else {
                const Media m = ReadMedia(dir.file(c.name), true);
                EXPECT_EQ(std::pair(m.width, m.height), std::pair(codedW, codedH));
                pictures = m.pictures;
            }
            ASSERT_GE(pictures.size(), 1u);
            for (size_t k = 0; k < pictures.size() && k < drawn.size(); ++k) {
                const Bitmap& got = pictures[k];
                ASSERT_EQ(std::pair(got.width, got.height), std::pair(codedW, codedH));
                if (c.lossless) {
                    EXPECT_EQ(PixelCrc(got), PixelCrc(drawn[k])) << "picture " << k;
                    continue;
                }
                // Lossy: near the drawn picture, and what padding adds repeats its last column and row.
                for (int y = 0; y < codedH; ++y)
                    for (int x = 0; x < codedW; ++x)
                        EXPECT_TRUE(Near(got.at(x, y), drawn[k].at(std::min(x, w - 1), std::min(y, h - 1)), 40))
                            << "picture " << k << " at " << x << ", " << y << std::hex << ": " << got.at(x, y)
                            << " for " << drawn[k].at(std::min(x, w - 1), std::min(y, h - 1));
            }
        }
    }
}

// The largest pictures: FFV1 cuts them into slices each of which its coder
// takes, or codes one piece when no layout fits; H.264 and VP9 beyond their
// highest level are refused up front, naming the limit.
TEST(ExportSizes, LargePicturesGetSettingsThatWorkOrARefusalNamingTheLimit) {
    const struct {
        Container container;
        int w, h;
        const char* refusal;  // "" when the encoder must take it
    } cases[] = {
        {Container::Mkv, 5000, 4000, ""},   {Container::Mkv, 16384, 4096, ""}, {Container::Mkv, 4096, 16384, ""},
        {Container::Mkv, 1, 16384, ""},     {Container::Mkv, 16384, 1, ""},    {Container::Mkv, 2, 16384, ""},
        {Container::Mkv, 353, 1, ""},       {Container::Mp4, 5000, 4000, ""},  {Container::Mp4, 16384, 2176, ""},
        {Container::WebM, 5000, 4000, ""},  {Container::Gif, 16384, 4096, ""},
        {Container::Mp4, 16384, 2177, "139,264 blocks of 16 x 16 pixels"},
        {Container::Mp4, 16384, 4096, "139,264 blocks of 16 x 16 pixels"},
        {Container::WebM, 16384, 4096, "35,651,584 pixels"},
        {Container::WebM, 5969, 5973, "35,651,584 pixels"},
    };
    TempDir dir;
    ExportPlan plan;
    plan.pieces.push_back(ExportPiece{.end = 2, .interval = 100, .lengthMs = 200});
    for (const auto& c : cases) {
        const std::string what = ContainerName(c.container) + " " + std::to_string(c.w) + " x " + std::to_string(c.h);
        SCOPED_TRACE(what);
        EXPECT_NE(SizeRefusal(c.container, c.w, c.h).find(c.refusal), std::string::npos);
        MediaSettings settings;
        settings.container = c.container;
        settings.width = c.w;
        settings.height = c.h;
        plan.width = c.w;
        plan.height = c.h;
        try {
            // Opens the encoder with the settings chosen for the size.
            MediaWriter writer(dir.file("big"), settings, plan, nullptr);
            EXPECT_STREQ(c.refusal, "");
        } catch (const Error& e) {
            EXPECT_NE(*c.refusal, '\0') << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::Usage) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
    // Through the command: refused before anything is written, with a scale that fits.
    Film film;
    film.frames = 2;
    const std::string path = WriteFilm(dir, PlainSpec(2, false), film, "small");
    const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"export", path, "-o", dir.file("huge.mp4"), "--scale", "16384:4096"},
                                       dir.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("H.264 pictures hold at most 139,264 blocks"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".mkv takes every size"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("huge.mp4")));
}

// The tool hands the writer a name that is a link to a file it holds open,
// not yet in any folder (/proc/self/fd/N): the MP4 muxer opens it again to
// move its index to the front.
TEST(ExportSizes, WritesThroughAProcLinkToAnUnnamedFile) {
    TempDir dir;
    Film film;
    film.frames = 4;
    film.paint = MovingBlock;
    const std::string path = WriteFilm(dir, WindowSpec(100), film, "film");
    testing::EnsureQtApp();
    auto recording = OpenFile(path);
    const ExportPlan plan = MakeExportPlan(*recording, std::nullopt, std::nullopt);
    for (const auto& [name, container] : {std::pair{"out.mp4", Container::Mp4}, std::pair{"out.mkv", Container::Mkv}}) {
        const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ExportOptions options;
        options.timing.perFrame = true;
        ExportVideo(*recording, plan, options, container, "/proc/self/fd/" + std::to_string(fd), {}, {}, nullptr);
        const std::string named = dir.file(name);
        ASSERT_EQ(::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD, named.c_str(),
                           AT_SYMLINK_FOLLOW), 0) << std::strerror(errno);
        ::close(fd);
        const Media m = ReadMedia(named);
        EXPECT_EQ(m.ptsMs.size(), 4u) << name;
        EXPECT_EQ(m.width, 64) << name;
    }
}

// --- what the export meets in a damaged recording --------------------------------

// The offset of the length word of the image frame n stores.
int64_t ImageOffset(const std::string& path, int64_t n) {
    auto rec = OpenFile(path);
    auto head = rec->playhead(rec->section(0));
    Bitmap b(rec->section(0).header.FrameWidth(), rec->section(0).header.FrameHeight());
    CursorState cursor;
    while (head->position() <= n) head->next(b, cursor);
    return head->imageOffset();
}

// A damaged image or sound is said in English with its section and frame,
// left out, and the export goes on: the file is written and the status is 65.
TEST_F(ExportTool, DamagedImagesAndSoundAreToldAndTheFileIsWrittenWith65) {
    Film film;
    film.frames = 6;
    film.paint = MovingBlock;
    SectionSpec spec = WindowSpec(333);
    spec.settings.SoundCoding = 2;  // zlib chunks of 64000 bytes
    spec.wav = demo::MakeToneWav(2.0, 22050, 1);
    const std::string path = WriteFilm(out_, spec, film, "damaged");
    std::vector<uint8_t> bytes = ReadFile(path);
    const int64_t image = ImageOffset(path, 3);
    auto rec = OpenFile(path);
    const Section section = rec->section(0);
    const int64_t secondChunk = section.soundStart() + 4 + 4 + LoadU32(&bytes[size_t(section.soundStart() + 4)]);
    rec.reset();
    const struct {
        const char* what;
        int64_t at;
        std::vector<const char*> says;
        std::vector<const char*> outputs;  // a PNG has no sound to find damaged
    } cases[] = {
        {"an image that does not inflate", image + 4 + 4 + 3,
         {"section 0, frame 3: the image data does not inflate", "1 image could not be decoded"},
         {"d.mkv", "d-%02d.png"}},
        {"a sound chunk that does not inflate", secondChunk + 4 + 40,
         {"section 0, offset ", ": the sound does not decode past here: a sound chunk does not inflate",
          "the sound of 1 section could not be decoded whole"},
         {"d.mkv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        damaged[size_t(c.at)] ^= 0x55;
        WriteFile(path, damaged);
        for (const char* name : c.outputs) {
            const ProcessResult r = Tool(out_, {"export", path, "-o", out_.file(name), "--vfr"});
            EXPECT_EQ(r.status, 65) << name << ": " << r.err;
            for (const char* text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << name << ": " << r.err;
            EXPECT_NE(r.err.find("was written all the same"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(" @ 0x"), std::string::npos) << "a line of the libraries: " << r.err;
            if (std::string(name) == "d.mkv") {
                const Media m = ReadMedia(out_.file(name));
                EXPECT_EQ(m.ptsMs.size(), 6u);
                EXPECT_EQ(m.audioCodec, "flac");
                // The sound still lasts as long as the pictures: silent after the damage.
                EXPECT_NEAR(double(m.audioMs()), 1998.0, 40.0);
            } else {
                EXPECT_TRUE(std::filesystem::exists(out_.file("d-05.png")));
            }
        }
    }
}

}  // namespace
}  // namespace capsule::testing
