// capsule pack at 800 x 600: frames of the synthetic desktop as PNG files,
// packed the way a user runs it (reading the PNGs, finding the changed
// rectangles, coding the images, writing the file), in frames per second.

#include "app/tool/Tool.h"
#include "demo/Scene.h"
#include "files/Png.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace capsule;
namespace fs = std::filesystem;

constexpr int kFrames = 200;

const fs::path& FramesDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("capsule-bench-pack-" + std::to_string(::getpid()));
        fs::create_directories(d / "frames");
        demo::Scene scene(800, 600);
        for (int i = 0; i < kFrames; ++i) {
            const demo::SceneFrame f = scene.next();
            char name[32];
            std::snprintf(name, sizeof name, "%05d.png", i);
            const auto png = EncodePng(*f.picture);
            std::FILE* out = std::fopen((d / "frames" / name).c_str(), "wb");
            std::fwrite(png.data(), 1, png.size(), out);
            std::fclose(out);
        }
        std::atexit([] { fs::remove_all(FramesDir()); });
        return d;
    }();
    return dir;
}

void BM_Pack(benchmark::State& state) {
    const std::string frames = (FramesDir() / "frames").string();
    const std::string out = (FramesDir() / "out").string();
    const std::string coding = std::to_string(state.range(0));
    // The tool's one line of summary goes nowhere; the report keeps stdout.
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    ::dup2(::fileno(null), 1);
    for (auto _ : state) {
        std::vector<std::string> words = {"capsule", "pack", frames, "-o", out, "--coding", coding};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        if (RunTool(int(argv.size()), argv.data(), &kMediaCommands) != 0) state.SkipWithError("pack failed");
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(null);
    state.counters["frames_per_s"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["MB"] = double(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_Pack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
