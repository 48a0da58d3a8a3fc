// The control window's marks (clicks and idle spans on the track bar and the
// strip), the previews of the frame under the pointer, and the lengths in the
// sections menu; through the real widgets (offscreen) with a manual clock.

#include "control/ControlForm.h"
#include "control/Marks.h"
#include "control/Preview.h"
#include "control/SectionMenu.h"
#include "engine/Previews.h"
#include "player/PlayForm.h"
#include "support/Films.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// Waits for `done`, letting the event loop run (the previews and the idle
// spans come through it). What is waited for is checked by the caller.
template <class Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 4000 && !done(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Waits for `done` while nothing is delivered: an answer made meanwhile
// stays queued.
template <class Done>
bool WaitHoldingEvents(Done done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

void Hover(QWidget* w, int x, int y) {
    const QPointF at(x, y);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void Press(QWidget* w, int x, int y) {
    const QPointF at(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

QImage View(const Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, qsizetype(b.width) * 4,
                  QImage::Format_RGB32);
}

// The picture drawn, scaled by Qt as a 240-pixel preview of 64 x 48 is.
QImage Scaled(const Bitmap& drawn) {
    return View(drawn).scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// 40 frames of 100 ms, a key frame every 10: a block that moves every third
// frame over a band whose colour is the frame's own, so every frame differs.
Film BandFilm() {
    Film film;
    film.frames = 40;
    film.paint = [](int i, Bitmap& b) {
        MovingBlock(i, b);
        const uint32_t colour = 0xFF000040u | uint32_t(i * 6) << 16 | uint32_t(250 - i * 6) << 8;
        for (int y = 40; y < 48; ++y)
            for (int x = 0; x < 64; ++x) b.at(x, y) = colour;
    };
    return film;
}

SectionSpec KeyedSpec() {
    SectionSpec spec = WindowSpec(100);
    spec.keyInterval = 10;
    return spec;
}

TEST(ControlMarks, StripPixelsToPreviewedFrames) {
    // n(X) = trunc((X - 2) x N / 272), limited to 0 .. N - 1.
    const struct {
        int x;
        int32_t count, frame;
    } cases[] = {
        {-5, 40, 0}, {0, 40, 0}, {2, 40, 0}, {8, 40, 0}, {9, 40, 1}, {70, 40, 10}, {140, 40, 20},
        {273, 40, 39}, {275, 40, 39}, {300, 40, 39}, {140, 2354, 1194}, {3, 2354, 8}, {100, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StripFrame(c.x, c.count, kStripWidth), c.frame) << c.x << " of " << c.count;
}

TEST(ControlMarks, TrackBarPixelsToKeyPointsAndFrames) {
    const TrackGeometry g{5, 270};  // thumb centres from x 5 to x 275
    const struct {
        int k, maximum, x;
    } places[] = {
        {0, 3, 5}, {1, 3, 95}, {2, 3, 185}, {3, 3, 275}, {7, 3, 275}, {0, 0, 5}, {1, 2, 140}, {1, 23, 17},
    };
    for (const auto& p : places) EXPECT_EQ(TrackBarX(p.k, p.maximum, g), p.x) << p.k << " of " << p.maximum;
    const struct {
        int x, maximum, k;
    } pointed[] = {
        {-3, 3, 0}, {5, 3, 0}, {49, 3, 0}, {50, 3, 1}, {95, 3, 1}, {139, 3, 1}, {140, 3, 2},
        {274, 3, 3}, {500, 3, 3}, {200, 0, 0}, {11, 23, 1}, {10, 23, 0},
    };
    for (const auto& p : pointed) EXPECT_EQ(TrackBarKeyPoint(p.x, p.maximum, g), p.k) << p.x << " of " << p.maximum;
    const std::vector<int64_t> even{0, 100, 200, 300}, uneven{0, 10, 200};
    const struct {
        const std::vector<int64_t>* keys;
        int64_t frame;
        int x;
    } frames[] = {
        {&even, 0, 5},    {&even, 50, 50},  {&even, 100, 95},  {&even, 250, 230}, {&even, 299, 274},
        {&even, 300, 275}, {&even, 350, 275}, {&uneven, 5, 72}, {&uneven, 10, 140}, {&uneven, 105, 207},
    };
    for (const auto& f : frames) EXPECT_EQ(TrackBarFrameX(f.frame, *f.keys, g), f.x) << f.frame;
    EXPECT_EQ(TrackBarFrameX(3, {}, g), 5);
}

TEST(ControlMarks, ClockAndPreviewTexts) {
    const struct {
        int64_t ms;
        const char* text;
    } clocks[] = {{0, "0:00"}, {999, "0:00"}, {12321, "0:12"}, {66600, "1:06"}, {783882, "13:03"},
                  {4500000, "75:00"}, {-5, "0:00"}};
    for (const auto& c : clocks) EXPECT_EQ(ClockText(c.ms), QString::fromUtf8(c.text)) << c.ms;
    EXPECT_EQ(PreviewCaption(25, 40, 100, true), QStringLiteral("帧 26  0:02/0:04"));
    EXPECT_EQ(PreviewCaption(2292, 2354, 333, false), QStringLiteral("12:43/13:03"));
    const struct {
        int w, h, side;
        QSize size;
    } sizes[] = {{64, 48, 240, {240, 180}},  {48, 64, 240, {180, 240}}, {1920, 1080, 240, {240, 135}},
                 {1000, 3, 240, {240, 1}},    {3, 1000, 240, {1, 240}},  {64, 48, 0, {64, 48}}};
    for (const auto& s : sizes) EXPECT_EQ(PreviewSize(s.w, s.h, s.side), s.size) << s.w << " x " << s.h;
}

// The band film on disk, opened, with the pictures drawn.
struct BandRecording {
    TempDir dir;
    std::vector<Bitmap> drawn;
    std::unique_ptr<Recording> recording;
    Section section;

    BandRecording() {
        recording = OpenFile(WriteFilm(dir, KeyedSpec(), BandFilm(), "bands", &drawn));
        section = recording->section(0);
        EnsureQtApp();
    }
};

TEST(Previews, TheFrameAskedForAsItWasDrawn) {
    BandRecording b;
    const auto& drawn = b.drawn;
    std::vector<Preview> got;
    Previews previews(*b.recording, [&](const Preview& p) { got.push_back(p); });
    previews.setSection(b.section);
    // Key frames, frames between them, and one asked for again.
    for (int64_t n : {0, 9, 10, 25, 39, 3, 25}) {
        got.clear();
        const uint64_t ticket = previews.want(n, 0);
        ASSERT_TRUE(WaitFor([&] { return !got.empty(); })) << n;
        EXPECT_EQ(got[0].ticket, ticket);
        EXPECT_EQ(got[0].frame, n);
        EXPECT_TRUE(SamePixels(got[0].image, drawn[size_t(n)])) << n;
    }
    got.clear();
    previews.want(33);
    ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].image.convertToFormat(QImage::Format_RGB32), Scaled(drawn[33]));
    // No such frame: an answer without a picture.
    got.clear();
    previews.want(40, 0);
    ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
    EXPECT_TRUE(got[0].image.isNull());
}

TEST(Previews, ALatePreviewIsDropped) {
    BandRecording b;
    std::vector<int64_t> got;
    Previews previews(*b.recording, [&](const Preview& p) { got.push_back(p.frame); });
    previews.setSection(b.section);
    const auto made = [&](int64_t n) { return WaitHoldingEvents([&] { return previews.stats().made == n; }); };

    // Frame 5 is made, but frame 30 is wanted by the time it could be shown.
    previews.want(5);
    ASSERT_TRUE(made(1));
    previews.want(30);
    ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<int64_t>{30});
    // Nothing is wanted any more when it comes.
    previews.want(12);
    ASSERT_TRUE(made(3));
    previews.forget();
    QCoreApplication::sendPostedEvents();
    // The section was chosen again in the meantime.
    previews.want(20);
    ASSERT_TRUE(made(4));
    previews.setSection(b.section);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(got, std::vector<int64_t>{30});
}

// The player on a recording, its control window shown with the panel open.
struct WindowRig {
    PlayerRig rig;
    TPlayForm* form = nullptr;
    std::optional<ControlParts> c;

    explicit WindowRig(const std::string& path) {
        form = &rig.open(path);
        c.emplace(rig.control());
        (*c)->show();
        c->SpeedButton4->click();
    }
    Engine& engine() { return form->engine(); }
};

// The band film in the player, the pictures drawn beside it.
struct PreviewRig {
    std::vector<Bitmap> drawn;
    WindowRig window;
    const ControlParts& c;
    TPreviewPopup* popup;

    explicit PreviewRig(const TempDir& dir)
        : window(WriteFilm(dir, KeyedSpec(), BandFilm(), "bands", &drawn)), c(*window.c),
          popup(Part<TPreviewPopup>(**window.c, "Preview")) {}
    Engine& engine() { return window.engine(); }
    bool showing(int64_t frame) const { return popup->isVisible() && popup->frame() == frame; }
};

TEST(ControlPreviews, TheStripShowsTheFrameUnderThePointer) {
    TempDir dir;
    PreviewRig p(dir);
    const struct {
        int x;
        int64_t frame;
        const char* caption;
    } cases[] = {
        {2, 0, "帧 1  0:00/0:04"}, {140, 20, "帧 21  0:02/0:04"}, {70, 10, "帧 11  0:01/0:04"},
        {150, 21, "帧 22  0:02/0:04"}, {275, 39, "帧 40  0:03/0:04"},
    };
    for (const auto& k : cases) {
        Hover(p.c.Image1, k.x, 12);
        ASSERT_TRUE(WaitFor([&] { return p.showing(k.frame); })) << k.x;
        EXPECT_EQ(p.popup->caption(), QString::fromUtf8(k.caption));
        EXPECT_EQ(p.popup->picture().convertToFormat(QImage::Format_RGB32), Scaled(p.drawn[size_t(k.frame)])) << k.x;
        // Above the strip, across the pointer.
        const QRect shown = p.popup->frameGeometry();
        const QPoint pointer = p.c.Image1->mapToGlobal(QPoint(k.x, 0));
        EXPECT_LE(shown.bottom(), pointer.y());
        EXPECT_TRUE(shown.left() <= pointer.x() && pointer.x() <= shown.right()) << k.x;
    }
    // Looking is not going there.
    EXPECT_EQ(p.engine().play().counter(), 1);
    Leave(p.c.Image1);
    EXPECT_FALSE(p.popup->isVisible());
}

TEST(ControlPreviews, TheTrackBarShowsTheKeyPointUnderThePointer) {
    TempDir dir;
    PreviewRig p(dir);
    auto* bar = qobject_cast<TTrackBar*>(p.c.TrackBar1);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->maximum(), 3);  // key frames 0, 10, 20, 30
    const TrackGeometry g = bar->markGeometry();
    const char* captions[] = {"0:00/0:04", "0:01/0:04", "0:02/0:04", "0:03/0:04"};
    for (int k : {2, 0, 3, 1}) {
        const int x = TrackBarX(k, 3, g);
        Hover(bar, x, 12);
        ASSERT_TRUE(WaitFor([&] { return p.showing(10 * k); })) << k;
        EXPECT_EQ(p.popup->caption(), QString::fromUtf8(captions[k]));
        EXPECT_EQ(p.popup->picture().convertToFormat(QImage::Format_RGB32), Scaled(p.drawn[size_t(10 * k)])) << k;
        // Never over the control window's own buttons.
        EXPECT_FALSE(p.popup->frameGeometry().intersects(p.c->frameGeometry())) << k;
        // A press there puts the thumb on the key point previewed.
        Press(bar, x, 12);
        EXPECT_EQ(bar->value(), k);
        EXPECT_EQ(p.engine().play().counter(), 10 * k + 1);
    }
    Leave(bar);
    EXPECT_FALSE(p.popup->isVisible());
}

TEST(ControlPreviews, APreviewThatComesLateIsDropped) {
    TempDir dir;
    PreviewRig p(dir);
    const auto made = [&](int64_t n) {
        return WaitHoldingEvents([&] {
            const Previews* maker = p.c.window->previewMaker();
            return maker && maker->stats().made == n;
        });
    };
    // x 37 is over frame 5, x 207 over frame 30, x 84 over frame 12.
    Hover(p.c.Image1, 37, 12);
    ASSERT_TRUE(made(1));
    Hover(p.c.Image1, 207, 12);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(p.showing(5));
    ASSERT_TRUE(WaitFor([&] { return p.showing(30); }));
    // The pointer leaves before frame 12 is ready.
    Hover(p.c.Image1, 84, 12);
    ASSERT_TRUE(made(3));
    Leave(p.c.Image1);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(p.popup->isVisible());
}

// Frames of 100 ms on which nothing changes but the key frames every 10
// (which paint the picture anew), with the clicks given.
SectionWriter StillSection(const char* name, int frames, std::vector<Click> clicks) {
    SectionSpec spec = KeyedSpec();
    spec.name = name;
    spec.settings.HasClickList = 1;
    spec.clicks = std::move(clicks);
    SectionWriter w(spec, 64, 48);
    for (int i = 0; i < frames; ++i) w.addFrame(Bitmap(64, 48, kGrey), 10, 10, i == 0 ? MarkIcon() : nullptr);
    return w;
}

std::string WriteSections(const TempDir& dir, std::vector<SectionWriter> sections) {
    WriteFile(dir.file("still"), BuildRecordingFile(FakeProgram(), sections));
    return dir.file("still");
}

// 50 frames with a click on frame 25: idle are frames 1-9, 11-19, 21-24,
// 26-29, 31-39 and 41-49.
std::string StillFilmWithClick(const TempDir& dir) {
    std::vector<SectionWriter> one;
    one.push_back(StillSection("", 50, {{25, 20, 20, 1}}));
    return WriteSections(dir, std::move(one));
}
const std::vector<FrameRange> kStillSpans = {{1, 10, 100, 1000},   {11, 20, 1100, 2000}, {21, 25, 2100, 2500},
                                             {26, 30, 2600, 3000}, {31, 40, 3100, 4000}, {41, 50, 4100, 5000}};

bool ColumnHas(const QImage& image, int x, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y) == colour) return true;
    return false;
}

TEST(ControlMarks, ClicksAndIdleSpansOnTheTrackBarAndTheStrip) {
    TempDir dir;
    WindowRig w(StillFilmWithClick(dir));
    const ControlParts& c = *w.c;
    Engine& engine = w.engine();
    ASSERT_TRUE(WaitFor([&] { return !engine.background().idleSpans().empty(); }));
    ASSERT_EQ(engine.background().idleSpans(), kStillSpans);

    for (bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "skipping" : "not skipping");
        engine.setCheck(&MenuChecks::skipIdle, skipping);
        w.rig.tick();
        // The strip, under its track line: x(15) = 84 in an idle span, x(25)
        // = 140 the click, x(20) = 112 a key frame.
        const QImage& strip = c.Image1->canvas;
        EXPECT_EQ(strip.pixelColor(84, 16), kIdleGrey);
        EXPECT_EQ(strip.pixelColor(140, 16), kClickDot);
        EXPECT_NE(strip.pixelColor(112, 16), kIdleGrey);
        EXPECT_NE(strip.pixelColor(112, 16), kClickDot);
        // The black pointer is still on the frame last drawn.
        EXPECT_EQ(strip.pixelColor(StripX(engine.play().counter() - 1, 50, kStripWidth), 11), QColor(Qt::black));

        auto* bar = qobject_cast<TTrackBar*>(c.TrackBar1);
        ASSERT_NE(bar, nullptr);
        const QImage groove = bar->grab().toImage();
        const TrackGeometry g = bar->markGeometry();
        const std::vector<int64_t> keys{0, 10, 20, 30, 40};
        EXPECT_TRUE(ColumnHas(groove, TrackBarFrameX(15, keys, g), kIdleGrey));
        EXPECT_TRUE(ColumnHas(groove, TrackBarFrameX(35, keys, g), kIdleGrey));
        EXPECT_TRUE(ColumnHas(groove, TrackBarFrameX(25, keys, g), kClickDot));
        EXPECT_FALSE(ColumnHas(groove, TrackBarFrameX(15, keys, g), kClickDot));
        EXPECT_FALSE(ColumnHas(groove, TrackBarFrameX(20, keys, g), kIdleGrey));
    }
}

TEST(ControlMarks, TheMarksAndThePreviewAreTheSectionsOwn) {
    TempDir dir;
    std::vector<SectionWriter> sections;
    sections.push_back(StillSection("A", 50, {{25, 20, 20, 1}}));
    sections.push_back(StillSection("B", 20, {}));
    WindowRig w(WriteSections(dir, std::move(sections)));
    Engine& engine = w.engine();
    auto* bar = qobject_cast<TTrackBar*>(w.c->TrackBar1);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(WaitFor([&] { return bar->marks().idle == kStillSpans; }));
    EXPECT_EQ(bar->marks().clicks, std::vector<int64_t>{25});

    // A preview of section A is made but not yet shown when B is chosen.
    auto* popup = Part<TPreviewPopup>(**w.c, "Preview");
    Hover(w.c->Image1, 140, 12);
    ASSERT_TRUE(WaitHoldingEvents([&] {
        const Previews* maker = w.c->window->previewMaker();
        return maker && maker->stats().made == 1;
    }));
    engine.playSection(1);
    // Nothing of A is left: no marks until B's spans are found, no preview.
    EXPECT_TRUE(bar->marks().idle.empty());
    EXPECT_TRUE(bar->marks().clicks.empty());
    EXPECT_EQ(bar->marks().frameCount, 20);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(popup->isVisible());
    const std::vector<FrameRange> spansOfB = {{1, 10, 100, 1000}, {11, 20, 1100, 2000}};
    EXPECT_TRUE(WaitFor([&] { return bar->marks().idle == spansOfB; }));
}

TEST(ControlMarks, SectionItemsShowTheirLengthAfterTheirCaption) {
    // Sections of 2, 37, 200 and 3 frames of 333 ms; the last one's stream
    // header claims no frames, so its length is not known.
    TempDir dir;
    std::vector<SectionWriter> writers;
    const std::pair<const char*, int> sections[] = {{"A", 2}, {"B", 37}, {"C", 200}, {"D", 3}};
    for (const auto& [name, frames] : sections) {
        SectionSpec spec = WindowSpec();
        spec.name = name;
        SectionWriter w(spec, 32, 24);
        for (int f = 0; f < frames; ++f) w.addFrame(Bitmap(32, 24, kGrey), 1, 1, f == 0 ? MarkIcon() : nullptr);
        writers.push_back(std::move(w));
    }
    const std::string path = dir.file("abcd");
    std::vector<uint8_t> bytes = BuildRecordingFile(FakeProgram(), writers);
    WriteFile(path, bytes);
    const int64_t countAt = OpenFile(path)->section(3).videoStart + 12;  // the header's third word
    StoreU32(bytes.data() + countAt, 0);
    WriteFile(path, bytes);

    PlayerRig rig;
    rig.open(path);
    ControlParts c(rig.control());
    auto* menu = qobject_cast<TSectionMenu*>(c.PopupMenu1);
    ASSERT_NE(menu, nullptr);
    const auto items = menu->actions();
    ASSERT_EQ(items.size(), 5);  // the hidden "缺省" first
    const char* shown[] = {"1. A  0:00", "2. B  0:12", "3. C  1:06", "4. D"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(menu->shownText(items[i + 1]), QString::fromUtf8(shown[i])) << i;
        // The caption itself stays the section's, as the player's menu has it.
        EXPECT_EQ(items[i + 1]->text(), QString::number(i + 1) + ". " + QChar('A' + i));
        EXPECT_GE(menu->sizeHint().width(), menu->fontMetrics().horizontalAdvance(QString::fromUtf8(shown[i])));
    }
    items[2]->trigger();  // the items still choose their section
    EXPECT_EQ(rig.windows->engine().play().section(), 1);
}

}  // namespace
}  // namespace capsule::testing
