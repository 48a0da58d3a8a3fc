// Speed of capsule export on the benchmark recording (800 x 600, 2354 frames of
// 333 ms, 13 minutes, a 22.05 kHz mono sound track), as a multiple of real
// time, with the size of what it writes and the peak memory of the export.
//
// Each case runs once (an export is long); "x_realtime" is the recording's
// play time over the wall time of the export. "peak_RSS_MB" is the process's
// high-water mark, reset just before the export (so making the recording is
// not counted): compare the short recording's ("frames:600") with the long
// one's to see that it does not grow with the recording's length.

#include "demo/DemoRecording.h"
#include "export/Export.h"
#include "support/PlayerDoubles.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace capsule {
namespace {

namespace fs = std::filesystem;

class Files {
public:
    Files() {
        std::string pattern = (fs::temp_directory_path() / "capsule-export-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~Files() { fs::remove_all(dir_); }
    // The benchmark recording cut to `frames` frames, made once.
    const std::string& recording(int frames) {
        auto it = recordings_.find(frames);
        if (it != recordings_.end()) return it->second;
        const std::string path = dir_ + "/bench" + std::to_string(frames);
        const auto bytes = demo::MakeBenchmarkRecording(2, frames, {}, demo::MakeToneWav(frames * 0.333, 22050, 1));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return recordings_[frames] = path;
    }
    std::string output(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::map<int, std::string> recordings_;
};

Files& Shared() {
    static Files files;
    return files;
}

void Export(benchmark::State& state, Container container, bool perFrame, const char* name) {
    testing::EnsureQtApp();
    const int frames = int(state.range(0));
    const std::string path = Shared().recording(frames);
    auto recording = Recording::Open(path);
    const ExportPlan plan = MakeExportPlan(*recording, std::nullopt, std::nullopt);
    ExportOptions options;
    options.timing.perFrame = perFrame;
    const std::string out = Shared().output(name);
    // Writing 5 to clear_refs resets the high-water mark of the resident set.
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : state) ExportVideo(*recording, plan, options, container, out, {}, {}, nullptr);
    const double seconds = plan.durationMs / 1000.0;
    state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = double(fs::file_size(out)) / 1e6;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) state.counters["peak_RSS_MB"] = std::stod(line.substr(6)) / 1024.0;
}

void BM_ExportMp4PerFrame(benchmark::State& state) { Export(state, Container::Mp4, true, "vfr.mp4"); }
void BM_ExportMp4At25(benchmark::State& state) { Export(state, Container::Mp4, false, "cfr.mp4"); }
void BM_ExportGifAt25(benchmark::State& state) { Export(state, Container::Gif, false, "cfr.gif"); }

// The short recording first, so that its peak memory is seen before the long one's.
BENCHMARK(BM_ExportMp4PerFrame)->ArgName("frames")->Arg(600)->Arg(2354)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ExportMp4At25)->ArgName("frames")->Arg(600)->Arg(2354)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ExportGifAt25)->ArgName("frames")->Arg(600)->Arg(2354)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace capsule

BENCHMARK_MAIN();
