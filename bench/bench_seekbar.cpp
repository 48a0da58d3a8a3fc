// A drag over the player's seek bar on the benchmark recording (800 x 600,
// 2354 frames of 333 ms, 13 minutes), in the real window: the pointer goes
// across the whole bar and back, one move per pass of the event loop, as a
// hand would move it. Counters: the frames shown per second of dragging
// (frames_per_s) and the moves the bar was given (moves); each move that
// lands on another frame is one seek.

#include "demo/DemoRecording.h"
#include "player/PlayForm.h"
#include "player/SeekBar.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace capsule;
using namespace capsule::testing;

struct Shown : EngineListener {
    int64_t frames = 0;
    void frameShown(int32_t) override { ++frames; }
};

void Mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons, Qt::MouseButton button) {
    const QPointF at(x, w->height() / 2);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Across in steps of 1 to 4 pixels, as a hand speeds up and slows down, then
// back in steps of 6.
std::vector<int> PointerPath(const QRect& track) {
    std::vector<int> path;
    int step = 1;
    for (int x = track.left(); x <= track.right(); x += step) {
        path.push_back(x);
        step = 1 + (x / 37) % 4;
    }
    for (int x = track.right(); x >= track.left(); x -= 6) path.push_back(x);
    return path;
}

void BM_DragOverTheSeekBar(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir.file("bench");
    WriteFile(path, demo::MakeBenchmarkRecording(2));
    PlayerRig rig;
    TPlayForm& form = rig.open(path);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &key);
    TSeekBar* bar = form.findChild<TSeekBar*>(QStringLiteral("seekBar"));
    Shown shown;
    form.engine().addListener(&shown);
    const std::vector<int> moves = PointerPath(bar->track());
    double seconds = 0;
    for (auto _ : state) {
        shown.frames = 0;
        const auto t0 = std::chrono::steady_clock::now();
        Mouse(bar, QEvent::MouseButtonPress, moves.front(), Qt::LeftButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        for (int x : moves) {
            Mouse(bar, QEvent::MouseMove, x, Qt::LeftButton, Qt::NoButton);
            QCoreApplication::processEvents();
        }
        Mouse(bar, QEvent::MouseButtonRelease, moves.back(), Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
    }
    form.engine().removeListener(&shown);
    const double fps = double(shown.frames) / seconds;
    state.counters["frames_per_s"] = fps;
    state.counters["moves"] = double(moves.size());
    std::printf("seek bar drag: %lld frames shown in %.2f s over %zu moves: %.1f frames a second\n",
                static_cast<long long>(shown.frames), seconds, moves.size(), fps);
}
BENCHMARK(BM_DragOverTheSeekBar)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
