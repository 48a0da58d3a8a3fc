// The cost of one frame step at 800 x 600, shown 1:1 and stretched to
// 640 x 480, for frames of 0, 1 and 7 changed rectangles of 150 x 60; a
// track-bar seek on the benchmark recording in every image coding, a drag of
// the thumb over all its key points, and fast play on the real clock.

#include "control/ControlForm.h"
#include "demo/DemoRecording.h"
#include "payload/Writer.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/WindowParts.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace capsule;
using namespace capsule::testing;

// Text-like noise in a rectangle: compresses like screen text does.
void Scribble(Bitmap& b, int x0, int y0, int w, int h, std::mt19937& rng) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            b.at(x, y) = (rng() % 5 == 0) ? 0xFF202020u : 0xFFFFFFFFu;
}

const std::string& Recording(int rects) {
    static TempDir dir;
    static std::map<int, std::string> made;
    auto it = made.find(rects);
    if (it != made.end()) return it->second;
    SectionSpec spec = PlainSpec(2);
    spec.frameInterval = 333;
    spec.settings.FullScreen = 1;
    spec.settings.AutoScale = 1;
    spec.settings.ShowTime = 1;
    spec.caption.Text = "caption";
    spec.caption.FontSize = 12;
    spec.caption.FontName = "宋体";
    SectionWriter writer(spec, 800, 600);
    std::mt19937 rng(7);
    Bitmap picture(800, 600, 0xFF3A6EA5u);
    Scribble(picture, 0, 0, 800, 600, rng);
    auto icon = std::make_shared<CursorIcon>();
    icon->width = icon->height = 32;
    icon->color.assign(1024, 0xFF000000u);
    icon->mask.assign(1024, 0);
    for (int f = 0; f < 120; ++f) {
        // Seven places far enough apart to stay seven rectangles.
        for (int r = 0; r < rects && f > 0; ++r) Scribble(picture, 20 + (r % 4) * 190, 40 + (r / 4) * 250, 150, 60, rng);
        writer.addFrame(picture, 100 + f, 100 + f / 2, f == 0 ? icon : nullptr);
    }
    std::vector<SectionWriter> sections;
    sections.push_back(std::move(writer));
    const std::string path = dir.file("r" + std::to_string(rects));
    WriteFile(path, BuildRecordingFile({}, sections));
    return made[rects] = path;
}

void BM_FrameStep(benchmark::State& state) {
    const int rects = int(state.range(0));
    const bool stretch = state.range(1) != 0;
    PlayerRig rig;
    rig.screen = stretch ? QSize(640, 480) : QSize(1024, 768);
    TPlayForm& form = rig.open(Recording(rects));
    if (EngineProbe(form.engine()).StretchMode() != stretch) state.SkipWithError("unexpected layout");
    for (auto _ : state) {
        if (form.engine().play().counter() >= form.engine().play().count() - 1) {
            state.PauseTiming();
            form.engine().seekToKeyPoint(0);
            state.ResumeTiming();
        }
        rig.tick();
    }
    state.SetLabel(stretch ? "stretched to 640x480" : "1:1");
}

BENCHMARK(BM_FrameStep)
    ->ArgsProduct({{0, 1, 7}, {0, 1}})
    ->ArgNames({"rects", "stretch"})
    ->Unit(benchmark::kMicrosecond);

const std::string& BenchmarkRecording(int coding) {
    static TempDir dir;
    static std::map<int, std::string> made;
    auto it = made.find(coding);
    if (it != made.end()) return it->second;
    const std::string path = dir.file("bench" + std::to_string(coding));
    WriteFile(path, demo::MakeBenchmarkRecording(coding));
    return made[coding] = path;
}

// One seek through the track bar: position the stream, decode the key frame, draw it.
void BM_TrackBarSeek(benchmark::State& state) {
    PlayerRig rig;
    rig.open(BenchmarkRecording(int(state.range(0))));
    QSlider& bar = *ControlParts(rig.control()).TrackBar1;
    int k = 0;
    for (auto _ : state) {
        k = (k + 7) % (bar.maximum() + 1);
        bar.setValue(k);
    }
    state.SetLabel("coding " + std::to_string(state.range(0)) + ", " + std::to_string(bar.maximum() + 1) +
                   " key points");
}
BENCHMARK(BM_TrackBarSeek)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Dragging the thumb from the first key point to the last, one change at a time.
void BM_DragOverAllKeyPoints(benchmark::State& state) {
    PlayerRig rig;
    rig.open(BenchmarkRecording(2));
    QSlider& bar = *ControlParts(rig.control()).TrackBar1;
    for (auto _ : state) {
        for (int k = 1; k <= bar.maximum(); ++k) bar.setValue(k);
        state.PauseTiming();
        bar.setValue(0);
        state.ResumeTiming();
    }
    state.counters["positions"] = bar.maximum();
}
BENCHMARK(BM_DragOverAllKeyPoints)->Unit(benchmark::kMillisecond);

// A jump to the frame just before a key point: a key frame and 99 records,
// with the strip's progress repainted after each.
void BM_JumpBeforeAKeyPoint(benchmark::State& state) {
    PlayerRig rig;
    TPlayForm& form = rig.open(BenchmarkRecording(int(state.range(0))));
    ControlParts c(rig.control());
    c->show();
    c.SpeedButton4->click();
    form.N6Click();
    int32_t target = 1999;
    for (auto _ : state) {
        target = target == 1999 ? 1899 : 1999;
        c.Edit1->setText(QString::number(target + 1));
        c->Button10Click();
    }
    state.SetLabel("coding " + std::to_string(state.range(0)));
}
BENCHMARK(BM_JumpBeforeAKeyPoint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// "前一帧" held down from frame 2299 back to 2200: the slowest and the mean step.
void BM_PreviousFrameHeldDown(benchmark::State& state) {
    PlayerRig rig;
    TPlayForm& form = rig.open(BenchmarkRecording(2));
    ControlParts c(rig.control());
    c->show();
    c.SpeedButton4->click();
    for (auto _ : state) {
        c.Edit1->setText("2300");
        c->Button10Click();
        double slowest = 0, total = 0;
        for (int i = 0; i < 99; ++i) {
            const auto start = std::chrono::steady_clock::now();
            c->SpeedButton5Click();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max(slowest, ms);
            total += ms;
        }
        state.counters["slowest_ms"] = slowest;
        state.counters["mean_ms"] = total / 99;
        state.counters["last_frame"] = form.engine().play().counter() - 1;
    }
}
BENCHMARK(BM_PreviousFrameHeldDown)->Iterations(3)->Unit(benchmark::kMillisecond);

// Switching sections of the demo recording: its sound extracted, its first frame shown.
void BM_SectionSwitch(benchmark::State& state) {
    static TempDir dir;
    const std::string path = dir.file("demo");
    testing::EnsureQtApp();  // the demo is drawn with Qt
    WriteFile(path, demo::MakeDemoRecording({}));
    PlayerRig rig;
    rig.soundPath = dir.file("wumb.wav");
    TPlayForm& form = rig.open(path);
    int section = 0;
    for (auto _ : state) {
        section = (section + 1) % 2;  // the two sections with sound
        form.engine().playSection(section);
    }
}
BENCHMARK(BM_SectionSwitch)->Unit(benchmark::kMillisecond);

// Fast play on the real clock (333 ms / 5 = 66 ms a frame) for 20 seconds:
// how many frames were passed over because a step came too late.
void BM_FastPlayKeepsUp(benchmark::State& state) {
    EnsureQtApp();
    auto timers = MakeThreadTimerService();
    RecordedMessages messages;
    RecordedSound sound;
    PlayerServices services;
    services.timers = timers.get();
    services.messages = &messages;
    services.sound = &sound;
    services.signalNamedEvent = [](const std::string&) { return false; };
    services.screenSize = [] { return QSize(1024, 768); };
    int64_t steps = 0;
    services.progress = [&](int32_t, int32_t) { ++steps; };
    for (auto _ : state) {
        auto windows = std::make_unique<PlayerWindows>(BenchmarkRecording(2), PlayRequest{}, services);
        TPlayForm* form = &windows->player();
        form->show();
        form->N12Click();
        const int32_t start = form->engine().play().counter();
        steps = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int64_t advanced = form->engine().play().counter() - start;
        state.counters["frames"] = double(advanced);
        state.counters["passed_over"] = double(advanced - steps);
        form->close();
        form->engine().abandonSends();
    }
}
BENCHMARK(BM_FastPlayKeepsUp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
