// Latency of the SDL sound device, each figure a median over 50 runs:
//   PlayFromToFirstSamples  playFrom until the audio callback hands out the first
//                           buffer from the new position
//   StopToSilence           the stop() call until it returns (nothing more is handed out)
//   Open30MB                open() of a 30 MB 16-bit stereo 44.1 kHz WAV (about 170 s),
//                           decoding included
//   SpeedToFirstBuffer/S    setSpeed(S) while playing at 1x (the key "]" or "[" does
//                           no more than that to the sound) until the first buffer
//                           at the new speed is handed out; add one buffer for it
//                           to be heard
//   StretchCpu/S            CPU time of the sound path for one second of sound
//                           played at speed S/100 (100: no filter, a copy); as a
//                           share of one core, the figure in ms / 10 is the percentage
// The driver is SDL_AUDIODRIVER when set, else "dummy": a build machine has no
// sound card, and the dummy driver runs SDL's audio thread at real-time pace
// with the same buffers, so the first two figures show the callback's pacing
// (a real back end adds its own output latency on top).

#include "audio/SdlSoundDevice.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <stdlib.h>
#include <unistd.h>

#include "audio/Stretch.h"

#include <chrono>
#include <cstring>
#include <ctime>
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

void SpeedToFirstBuffer(benchmark::State& state) {
    const double speed = double(state.range(0)) / 100.0;
    SdlSoundDevice device;
    if (!OpenOrSkip(state, device)) return;
    std::mt19937 random(3);
    for (auto _ : state) {
        device.setSpeed(1.0);
        device.playFrom(int64_t(random() % 160'000));
        SleepSomePhase(random);
        const auto start = Clock::now();
        device.setSpeed(speed);
        // The position goes back to what was handed out and on from there
        // once the next buffer is taken.
        const int64_t at = device.position();
        while (device.position() == at) std::this_thread::yield();
        state.SetIterationTime(Seconds(Clock::now() - start));
        device.stop();
    }
    ReportDevice(state, device);
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void StretchCpu(benchmark::State& state) {
    const double speed = double(state.range(0)) / 100.0;
    std::vector<short> tone(size_t(2 * kRate * 5));  // five seconds, stereo
    for (size_t i = 0; i < tone.size() / 2; ++i) tone[2 * i] = tone[2 * i + 1] = short(8000 * std::sin(double(i) * 0.0627));
    std::vector<short> out(2 * 512);
    for (auto _ : state) {
        // One second of output: what one second of playing at the speed takes.
        int64_t taken = 0;
        auto source = [&](uint8_t* into, int64_t frames) {
            const int64_t n = std::min<int64_t>(frames, int64_t(tone.size() / 2) - taken);
            std::memcpy(into, tone.data() + 2 * taken, size_t(n) * 4);
            taken += n;
            return n;
        };
        std::unique_ptr<Stretcher> stretcher;
        if (speed != 1.0) stretcher = std::make_unique<Stretcher>(kRate, 2, false, speed);
        const double start = ThreadCpuSeconds();
        if (!stretcher) {
            for (int64_t done = 0; done < kRate; done += 512) source(reinterpret_cast<uint8_t*>(out.data()), 512);
        } else {
            for (int64_t done = 0; done < kRate;) {
                const int64_t n = stretcher->read(reinterpret_cast<uint8_t*>(out.data()), 512, source);
                if (n == 0) break;
                done += n;
            }
        }
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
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
BENCHMARK(SpeedToFirstBuffer)->Arg(200)->Arg(50)->Arg(400)->Apply(Configure);
BENCHMARK(StretchCpu)->Arg(100)->Arg(200)->Arg(50)->Arg(400)->Apply(Configure);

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
