// Latency of the SDL sound device, each figure a median over 50 runs:
//   PlayFromToFirstSamples  playFrom until the audio callback hands out the first
//                           buffer from the new position
//   StopToSilence           the stop() call until it returns (nothing more is handed out)
//   Open30MB                open() of a 30 MB 16-bit stereo 44.1 kHz WAV (about 170 s),
//                           decoding included
// The driver is SDL_AUDIODRIVER when set, else "dummy": a build machine has no
// sound card, and the dummy driver runs SDL's audio thread at real-time pace
// with the same buffers, so the first two figures show the callback's pacing
// (a real back end adds its own output latency on top).

#include "audio/SdlSoundDevice.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace capsule {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int64_t kFrames = 30'000'000 / 4;

// A long tone in a private directory, written once.
class LongWav {
public:
    LongWav() {
        std::string pattern = (fs::temp_directory_path() / "capsule-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ + "/long.wav";
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        std::vector<short> chunk(2 * 4096);
        for (int64_t done = 0; file != nullptr && done < kFrames;) {
            const int64_t count = std::min<int64_t>(4096, kFrames - done);
            for (int64_t i = 0; i < count; ++i) {
                const short v = short(8000 * std::sin(double(done + i) * 0.0627));
                chunk[size_t(2 * i)] = v;
                chunk[size_t(2 * i + 1)] = short(-v);
            }
            sf_writef_short(file, chunk.data(), count);
            done += count;
        }
        if (file != nullptr) sf_close(file);
    }
    ~LongWav() { fs::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

LongWav& Wav() {
    static LongWav wav;
    return wav;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sleeps 0 to 15 ms so that calls land at every phase of the audio thread's cycle.
void SleepSomePhase(std::mt19937& random) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
}

bool OpenOrSkip(benchmark::State& state, SdlSoundDevice& device) {
    if (device.open(Wav().path()) == 0) return true;
    state.SkipWithError(device.lastError().c_str());
    return false;
}

void ReportDevice(benchmark::State& state, const SdlSoundDevice& device) {
    state.counters["buffer_frames"] = device.obtainedSpec().samples;
    state.counters["device_rate"] = device.obtainedSpec().freq;
}

void PlayFromToFirstSamples(benchmark::State& state) {
    SdlSoundDevice device;
    if (!OpenOrSkip(state, device)) return;
    std::mt19937 random(1);
    for (auto _ : state) {
        SleepSomePhase(random);
        const uint64_t before = device.lastServedPlay().count;
        const auto start = Clock::now();
        device.playFrom(int64_t(random() % 160'000));
        SdlSoundDevice::ServedPlay served;
        while ((served = device.lastServedPlay()).count == before) std::this_thread::yield();
        state.SetIterationTime(Seconds(served.at - start));
        device.stop();
    }
    ReportDevice(state, device);
}

void StopToSilence(benchmark::State& state) {
    SdlSoundDevice device;
    if (!OpenOrSkip(state, device)) return;
    std::mt19937 random(2);
    for (auto _ : state) {
        device.playFrom(int64_t(random() % 160'000));
        SleepSomePhase(random);
        const auto start = Clock::now();
        device.stop();
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
    ReportDevice(state, device);
}

void Open30MB(benchmark::State& state) {
    Wav();  // written before the first timed open
    SdlSoundDevice device;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int result = device.open(Wav().path());
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (result != 0) {
            state.SkipWithError(device.lastError().c_str());
            break;
        }
        device.close(true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrames * 4);
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void Configure(benchmark::internal::Benchmark* b) {
    b->UseManualTime()
        ->Iterations(1)
        ->Repetitions(50)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("max", Max)
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(PlayFromToFirstSamples)->Apply(Configure);
BENCHMARK(StopToSilence)->Apply(Configure)->Unit(benchmark::kMicrosecond);
BENCHMARK(Open30MB)->Apply(Configure);

}  // namespace
}  // namespace capsule

int main(int argc, char** argv) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);  // keeps a driver chosen by the caller
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("SDL_AUDIODRIVER", ::getenv("SDL_AUDIODRIVER"));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
