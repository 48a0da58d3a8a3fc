// The SDL sound device against SDL's disk driver, which writes every buffer the
// callback hands out to a file: what comes out must be the file's samples from
// the requested position on, and nothing after a stop.

#include "audio/SdlSoundDevice.h"
#include "payload/FileSource.h"
#include "support/Fixtures.h"

#include <SDL_log.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace capsule {
namespace CAPSULE_TEST_FILE {

using capsule::testing::ReadFile;
using capsule::testing::TempDir;
using capsule::testing::WriteFile;

// A sound written to disk and the samples a correct decoder yields from it,
// interleaved floats in [-1, 1).
struct Sound {
    std::string path;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    int64_t frames() const { return int64_t(samples.size()) / channels; }
};

enum class Coding { Pcm8, Pcm16, Pcm24, ImaAdpcm, Ulaw };

// Random values of at least 1/128 full scale: no sample is silent, so the
// first non-silent output sample marks where playback began, and a few
// samples in a row identify their position.
std::vector<int32_t> NoisyIntegers(int64_t count, int bits, uint32_t seed) {
    std::mt19937 random(seed);
    const int32_t full = int32_t(1) << (bits - 1);
    const int32_t floor = full / 128;
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int32_t& v : values) {
        const int32_t magnitude = floor + int32_t(random() % uint32_t(full - floor));
        v = random() % 2 ? magnitude : -magnitude;
    }
    return values;
}

// A canonical PCM WAV; `values` are signed and stored as the format wants
// (8-bit samples unsigned, the others little-endian two's complement).
std::vector<uint8_t> PcmWav(int rate, int channels, int bits, const std::vector<int32_t>& values) {
    const uint32_t bytesPerSample = uint32_t(bits / 8);
    const uint32_t dataBytes = uint32_t(values.size()) * bytesPerSample;
    std::vector<uint8_t> wav(44 + dataBytes);
    std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    StoreU32(&wav[4], uint32_t(wav.size() - 8));
    StoreU32(&wav[16], 16);
    StoreU16(&wav[20], 1);
    StoreU16(&wav[22], uint16_t(channels));
    StoreU32(&wav[24], uint32_t(rate));
    StoreU32(&wav[28], uint32_t(rate) * channels * bytesPerSample);
    StoreU16(&wav[32], uint16_t(channels * bytesPerSample));
    StoreU16(&wav[34], uint16_t(bits));
    std::memcpy(&wav[36], "data", 4);
    StoreU32(&wav[40], dataBytes);
    uint8_t* out = &wav[44];
    for (int32_t v : values) {
        const uint32_t stored = bits == 8 ? uint32_t(v + 128) : uint32_t(v);
        for (uint32_t b = 0; b < bytesPerSample; ++b) *out++ = uint8_t(stored >> (8 * b));
    }
    return wav;
}

std::vector<float> DecodeWithLibsndfile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(size_t(info.frames * info.channels));
    samples.resize(size_t(sf_readf_float(file, samples.data(), info.frames) * info.channels));
    sf_close(file);
    return samples;
}

// A compressed WAV written by libsndfile from a loud tone with noise; what is
// expected back is libsndfile's own decode of that file.
Sound CompressedSound(const std::string& path, int rate, int channels, int format,
                      int64_t frames) {
    const std::vector<int32_t> noise = NoisyIntegers(frames * channels, 16, 7);
    std::vector<short> pcm(noise.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double tone = 12000 * std::sin(double(i / size_t(channels)) * 0.05);
        pcm[i] = short(tone + noise[i] / 8);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file != nullptr) {
        sf_writef_short(file, pcm.data(), frames);
        sf_close(file);
    }
    return {path, rate, channels, DecodeWithLibsndfile(path)};
}

Sound MakeSound(const std::string& path, Coding coding, int rate, int channels, double seconds,
                uint32_t seed = 1) {
    const int64_t frames = int64_t(rate * seconds);
    if (coding == Coding::ImaAdpcm || coding == Coding::Ulaw) {
        const int format = coding == Coding::ImaAdpcm ? SF_FORMAT_IMA_ADPCM : SF_FORMAT_ULAW;
        return CompressedSound(path, rate, channels, format, frames);
    }
    const int bits = coding == Coding::Pcm8 ? 8 : coding == Coding::Pcm16 ? 16 : 24;
    const std::vector<int32_t> values = NoisyIntegers(frames * channels, bits, seed);
    WriteFile(path, PcmWav(rate, channels, bits, values));
    Sound sound{path, rate, channels, {}};
    const float scale = float(int32_t(1) << (bits - 1));
    for (int32_t v : values) sound.samples.push_back(float(v) / scale);
    return sound;
}

// Reads what the disk driver wrote, as floats, in the format the device obtained.
std::vector<float> ReadOutput(const std::string& path, SDL_AudioFormat format) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<float> samples;
    if (format == AUDIO_F32SYS) {
        samples.resize(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    } else if (format == AUDIO_S16SYS) {
        std::vector<int16_t> values(bytes.size() / 2);
        std::memcpy(values.data(), bytes.data(), values.size() * 2);
        for (int16_t v : values) samples.push_back(float(v) / 32768.0f);
    } else {
        ADD_FAILURE() << "unexpected output format " << format;
    }
    return samples;
}

// The first frame at or after `from` in which any channel is not silent.
int64_t FirstSound(const std::vector<float>& out, int channels, int64_t from) {
    const int64_t frames = int64_t(out.size()) / channels;
    for (int64_t f = from; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            if (out[size_t(f * channels + c)] != 0.0f) return f;
        }
    }
    return frames;
}

// Expects `count` output frames from `at` to be the sound's frames from `first` on.
void ExpectFrames(const std::vector<float>& out, int64_t at, const Sound& sound, int64_t first,
                  int64_t count) {
    const int ch = sound.channels;
    ASSERT_LE((at + count) * ch, int64_t(out.size())) << "output too short";
    ASSERT_LE(first + count, sound.frames());
    for (int64_t i = 0; i < count * ch; ++i) {
        const float got = out[size_t(at * ch + i)];
        const float want = sound.samples[size_t(first * ch + i)];
        ASSERT_EQ(got, want) << "output frame " << at + i / ch << " (sound frame "
                                          << first + i / ch << ", channel " << i % ch << ")";
    }
}

// How many output frames from `at` on match the sound's frames from `first` on.
int64_t MatchingRun(const std::vector<float>& out, int64_t at, const Sound& sound,
                    int64_t first) {
    const int ch = sound.channels;
    int64_t run = 0;
    for (; (at + run + 1) * ch <= int64_t(out.size()) && first + run < sound.frames(); ++run) {
        for (int c = 0; c < ch; ++c) {
            const float got = out[size_t((at + run) * ch + c)];
            if (got != sound.samples[size_t((first + run) * ch + c)]) {
                return run;
            }
        }
    }
    return run;
}

void ExpectSilentFrom(const std::vector<float>& out, int channels, int64_t from) {
    const int64_t frames = int64_t(out.size()) / channels;
    EXPECT_EQ(FirstSound(out, channels, from), frames) << "sound after frame " << from;
}

// Waits (generously, spinning rather than sleeping past it) until the callback
// has taken the sound up to `frame`.
void WaitForPosition(const SdlSoundDevice& device, int64_t frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device.position() < std::min(frame, device.frameCount())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "playback never got there";
        std::this_thread::yield();
    }
}

void WaitForServedPlay(const SdlSoundDevice& device, uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device.lastServedPlay().count < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the callback never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

constexpr int64_t kCompared = 400;  // frames compared after each start
// Frames the callback must have taken beyond the compared ones before the
// compared ones are surely written out: a converter chunk and two buffers.
constexpr int64_t kWriteMargin = 1024 + 2 * 4096;

// Each test gets a fresh SDL audio subsystem on the disk driver, writing as
// fast as it can into a file of its own (the device initialises SDL audio on
// open and quits it on close).
class SoundDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk driver announces itself on every open; nothing to see.
        SDL_LogGetOutputFunction(&savedLog_, &savedLogData_);
        SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
        for (const char* name : kDriverSettings) {
            const char* value = std::getenv(name);
            savedSettings_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        output_ = dir_.file("output.raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "0", 1);
    }

    // Other suites in this program get the driver settings they started with.
    void TearDown() override {
        for (size_t i = 0; i < std::size(kDriverSettings); ++i) {
            if (savedSettings_[i]) {
                ::setenv(kDriverSettings[i], savedSettings_[i]->c_str(), 1);
            } else {
                ::unsetenv(kDriverSettings[i]);
            }
        }
        SDL_LogSetOutputFunction(savedLog_, savedLogData_);
    }

    // Where the next device opened writes.
    void redirectOutput(const std::string& name) {
        output_ = dir_.file(name);
        ::setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
    }

    TempDir dir_;
    std::string output_;
    SDL_LogOutputFunction savedLog_ = nullptr;
    void* savedLogData_ = nullptr;
    static constexpr const char* kDriverSettings[] = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE",
                                                      "SDL_DISKAUDIODELAY"};
    std::vector<std::optional<std::string>> savedSettings_;
};

struct FormatCase {
    const char* name;
    Coding coding;
    int rate;
    int channels;
    int64_t ms;
    int64_t firstFrame;  // floor(ms * rate / 1000)
    SDL_AudioFormat kept;  // what the samples are kept in and the device asked for
};

class SoundDeviceFormats : public SoundDeviceTest,
                           public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SoundDeviceFormats, PlaysTheFileFromTheFrameOfThePosition) {
    const FormatCase& c = GetParam();
    const Sound sound = MakeSound(dir_.file("sound.wav"), c.coding, c.rate, c.channels, 3.0);
    ASSERT_GT(sound.frames(), c.firstFrame + kCompared);
    const int64_t start = FirstSound(sound.samples, c.channels, c.firstFrame);
    ASSERT_EQ(start, c.firstFrame) << "the fixture is silent where playback starts";

    SdlSoundDevice device;
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    const SDL_AudioSpec spec = device.obtainedSpec();
    EXPECT_EQ(spec.format, c.kept);
    EXPECT_EQ(spec.freq, c.rate);
    EXPECT_EQ(spec.channels, c.channels);
    EXPECT_EQ(device.frameCount(), sound.frames());

    ASSERT_EQ(device.playFrom(c.ms), 0);
    WaitForPosition(device, c.firstFrame + kCompared + kWriteMargin);
    EXPECT_EQ(device.stop(), 0);
    EXPECT_EQ(device.close(true), 0);

    const std::vector<float> out = ReadOutput(output_, spec.format);
    ExpectFrames(out, FirstSound(out, c.channels, 0), sound, c.firstFrame, kCompared);
}

INSTANTIATE_TEST_SUITE_P(
    SoundDeviceCodings, SoundDeviceFormats,
    ::testing::Values(
        // Frame 7 of a 333 ms interval: 2331 ms * 11.025 = 25699.275 frames.
        FormatCase{"Pcm8Mono", Coding::Pcm8, 11025, 1, 333 * 7, 25699, AUDIO_S16SYS},
        // 22027.95 frames: floored, not rounded.
        FormatCase{"Pcm16Stereo", Coding::Pcm16, 22050, 2, 999, 22027, AUDIO_S16SYS},
        FormatCase{"Pcm24Mono", Coding::Pcm24, 48000, 1, 7, 336, AUDIO_F32SYS},
        FormatCase{"ImaAdpcmMono", Coding::ImaAdpcm, 8000, 1, 1999, 15992, AUDIO_S16SYS},
        FormatCase{"UlawStereo", Coding::Ulaw, 44100, 2, 0, 0, AUDIO_S16SYS}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Played faster or slower, a 440 Hz tone of two seconds keeps its pitch and
// lasts 2/speed seconds.
TEST_F(SoundDeviceTest, ASpeedKeepsThePitchAndScalesTheLength) {
    constexpr int kRate = 16000;
    std::vector<int32_t> values;
    for (int i = 0; i < 2 * kRate; ++i) values.push_back(int32_t(std::lround(16384 * std::sin(2 * M_PI * 440 * i / kRate))));
    const std::string tone = dir_.file("tone.wav");
    WriteFile(tone, PcmWav(kRate, 1, 16, values));
    for (const double speed : {0.5, 2.0, 4.0}) {
        redirectOutput("at-" + std::to_string(speed) + ".raw");
        SdlSoundDevice device;
        ASSERT_EQ(device.setSpeed(speed), 0);
        ASSERT_EQ(device.open(tone), 0) << device.lastError();
        const SDL_AudioSpec spec = device.obtainedSpec();
        ASSERT_EQ(device.playFrom(0), 0);
        WaitForPosition(device, device.frameCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the filter's last samples
        ASSERT_EQ(device.close(false), 0);

        const std::vector<float> out = ReadOutput(output_, spec.format);
        const int ch = spec.channels;
        // From the first to the last sample above half the tone's height
        // (the filter fades its windows in and out).
        const int64_t frames = int64_t(out.size()) / ch;
        int64_t first = 0, last = frames - 1;
        while (first < frames && std::fabs(out[size_t(first * ch)]) < 0.25f) ++first;
        while (last > first && std::fabs(out[size_t(last * ch)]) < 0.25f) --last;
        const double seconds = double(last - first + 1) / spec.freq;
        EXPECT_NEAR(seconds, 2.0 / speed, 0.02 / speed) << "at " << speed;
        // Rising zero crossings over the middle of it.
        const int64_t from = first + (last - first) / 10, to = last - (last - first) / 10;
        int64_t rises = 0, firstRise = -1, lastRise = -1;
        for (int64_t f = from; f + 1 < to; ++f)
            if (out[size_t(f * ch)] < 0 && out[size_t((f + 1) * ch)] >= 0) {
                if (firstRise < 0) firstRise = f;
                lastRise = f;
                ++rises;
            }
        ASSERT_GT(rises, 10) << "at " << speed;
        const double hertz = double(rises - 1) * spec.freq / double(lastRise - firstRise);
        EXPECT_NEAR(hertz, 440.0, 2.0) << "at " << speed;
    }
}

// What is heard starts where the play starts, only goes forward, and ends
// (no position) once the last of the sound has been heard or the sound stops.
TEST_F(SoundDeviceTest, TheHeardPositionGoesFromThePlayToTheEndOfTheSound) {
    const Sound sound = MakeSound(dir_.file("sound.wav"), Coding::Pcm16, 8000, 1, 3.0);
    SdlSoundDevice device;
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    EXPECT_TRUE(device.tellsPosition());
    EXPECT_FALSE(device.heardMs()) << "nothing plays yet";
    for (const double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        ASSERT_EQ(device.setSpeed(speed), 0);
        ASSERT_EQ(device.playFrom(1000), 0);
        int64_t last = 1000, seen = 0;
        for (int i = 0; i < 5000; ++i) {
            const std::optional<int64_t> heard = device.heardMs();
            if (!heard) break;
            EXPECT_GE(*heard, last);
            EXPECT_LT(*heard, 3000);
            last = *heard;
            ++seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(seen, 0);
        EXPECT_FALSE(device.heardMs()) << "the end of the sound was never heard";
    }
    ASSERT_EQ(device.playFrom(0), 0);
    ASSERT_EQ(device.stop(), 0);
    EXPECT_FALSE(device.heardMs()) << "stopped";
    EXPECT_EQ(device.underruns(), 0u);
}

TEST_F(SoundDeviceTest, StopSilencesAndPlayResumesAtTheNewPosition) {
    const Sound sound = MakeSound(dir_.file("sound.wav"), Coding::Pcm16, 8000, 1, 30.0);
    SdlSoundDevice device;
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    const SDL_AudioFormat format = device.obtainedSpec().format;

    // Stopped soon after the start: whatever was taken is all that comes out.
    ASSERT_EQ(device.playFrom(0), 0);
    WaitForPosition(device, 1);
    ASSERT_EQ(device.stop(), 0);
    const int64_t stoppedAt = device.position();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device.position(), stoppedAt);

    // Resumed at frame 7 of a 333 ms interval, without a stop at the end.
    const int64_t resumeFrame = 2331 * 8;
    ASSERT_EQ(device.playFrom(333 * 7), 0);
    WaitForPosition(device, resumeFrame + kCompared + kWriteMargin);
    ASSERT_EQ(device.stop(), 0);
    const int64_t endedAt = device.position();
    ASSERT_EQ(device.close(false), 0);

    const std::vector<float> out = ReadOutput(output_, format);
    const int64_t first = FirstSound(out, 1, 0);
    ExpectFrames(out, first, sound, 0, stoppedAt);
    const int64_t second = FirstSound(out, 1, first + stoppedAt);
    ExpectFrames(out, second, sound, resumeFrame, endedAt - resumeFrame);
    ExpectSilentFrom(out, 1, second + endedAt - resumeFrame);
}

TEST_F(SoundDeviceTest, PositionsOutsideTheSoundAreSilentOrClampedToTheStart) {
    const Sound sound = MakeSound(dir_.file("sound.wav"), Coding::Pcm8, 8000, 1, 3.0);
    SdlSoundDevice device;
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    const SDL_AudioFormat format = device.obtainedSpec().format;

    uint64_t plays = 0;
    for (int64_t ms : {int64_t(3000), int64_t(3001), int64_t(3'600'000),
                       std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(device.playFrom(ms), 0);
        EXPECT_EQ(device.position(), sound.frames());
        WaitForServedPlay(device, ++plays);
    }
    ASSERT_EQ(device.stop(), 0);
    ASSERT_EQ(device.close(true), 0);
    const std::vector<float> silent = ReadOutput(output_, format);
    EXPECT_FALSE(silent.empty());
    ExpectSilentFrom(silent, 1, 0);

    // Before the beginning is the beginning.
    redirectOutput("negative.raw");
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    ASSERT_EQ(device.playFrom(-40), 0);
    WaitForPosition(device, kCompared + kWriteMargin);
    ASSERT_EQ(device.close(true), 0);
    const std::vector<float> out = ReadOutput(output_, format);
    ExpectFrames(out, FirstSound(out, 1, 0), sound, 0, kCompared);
}

TEST_F(SoundDeviceTest, ConvertsWhenTheDeviceWantsAnotherFormat) {
    const Sound sound = MakeSound(dir_.file("sound.wav"), Coding::Pcm16, 22050, 2, 3.0);
    SdlSoundOptions options;
    options.deviceFormat = AUDIO_F32SYS;  // the samples are kept in 16 bits
    SdlSoundDevice device(options);
    ASSERT_EQ(device.open(sound.path), 0) << device.lastError();
    ASSERT_EQ(device.obtainedSpec().format, AUDIO_F32SYS);

    // A stop and a play from elsewhere: what the converter still held from
    // before the stop must not come out after it. (The pause lets the driver
    // write some silence between the two, which shows where one ends.)
    ASSERT_EQ(device.playFrom(1500), 0);
    WaitForPosition(device, 33075 + kCompared + kWriteMargin);
    ASSERT_EQ(device.stop(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(device.playFrom(500), 0);
    WaitForPosition(device, 11025 + kCompared + kWriteMargin);
    ASSERT_EQ(device.close(true), 0);

    const std::vector<float> out = ReadOutput(output_, AUDIO_F32SYS);
    const int64_t first = FirstSound(out, 2, 0);
    ExpectFrames(out, first, sound, 33075, kCompared);
    const int64_t firstRun = MatchingRun(out, first, sound, 33075);
    ExpectFrames(out, FirstSound(out, 2, first + firstRun), sound, 11025, kCompared);
}

TEST_F(SoundDeviceTest, PlaysWhatWasDecodedAtOpenAndASecondOpenReplacesTheFirst) {
    const Sound first = MakeSound(dir_.file("first.wav"), Coding::Pcm16, 8000, 1, 3.0, 1);
    const Sound second = MakeSound(dir_.file("second.wav"), Coding::Pcm16, 16000, 2, 3.0, 2);
    SdlSoundDevice device;
    ASSERT_EQ(device.open(first.path), 0) << device.lastError();
    // Another player rewrites the file after the open.
    MakeSound(first.path, Coding::Pcm16, 8000, 1, 3.0, 3);

    ASSERT_EQ(device.playFrom(0), 0);
    WaitForPosition(device, kCompared + kWriteMargin);
    ASSERT_EQ(device.stop(), 0);
    const SDL_AudioFormat firstFormat = device.obtainedSpec().format;
    const std::string firstOutput = output_;
    redirectOutput("second.raw");
    ASSERT_EQ(device.open(second.path), 0) << device.lastError();
    EXPECT_EQ(device.obtainedSpec().channels, 2);
    const SDL_AudioFormat secondFormat = device.obtainedSpec().format;
    ASSERT_EQ(device.playFrom(250), 0);
    WaitForPosition(device, 4000 + kCompared + kWriteMargin);
    ASSERT_EQ(device.close(true), 0);

    const std::vector<float> out1 = ReadOutput(firstOutput, firstFormat);
    ExpectFrames(out1, FirstSound(out1, 1, 0), first, 0, kCompared);
    const std::vector<float> out2 = ReadOutput(output_, secondFormat);
    ExpectFrames(out2, FirstSound(out2, 2, 0), second, 4000, kCompared);
}

TEST_F(SoundDeviceTest, RefusesWhatItCannotPlayAndKeepsNothingOpen) {
    const Sound good = MakeSound(dir_.file("good.wav"), Coding::Pcm16, 8000, 1, 0.5);
    std::vector<uint8_t> garbage(4000);
    std::mt19937 random(5);
    for (uint8_t& b : garbage) b = uint8_t(random());
    const std::vector<uint8_t> wav = ReadFile(good.path);
    const std::vector<int32_t> nineChannels(9 * 100, 1000);

    struct BadFile {
        const char* name;
        std::vector<uint8_t> bytes;  // not written: the file is missing
        int result;
    };
    const std::vector<BadFile> cases = {
        {"missing", {}, kSoundUnreadable},
        {"empty", {std::vector<uint8_t>{}}, kSoundUnreadable},
        {"garbage", garbage, kSoundUnreadable},
        {"header cut", {wav.begin(), wav.begin() + 30}, kSoundUnreadable},
        {"nine channels", PcmWav(8000, 9, 16, nineChannels), kSoundUnreadable},
    };
    SdlSoundDevice device;
    for (const BadFile& bad : cases) {
        SCOPED_TRACE(bad.name);
        const std::string path = dir_.file(bad.name);
        if (std::string(bad.name) != "missing") WriteFile(path, bad.bytes);
        ASSERT_EQ(device.open(good.path), 0) << device.lastError();
        EXPECT_EQ(device.open(path), bad.result);
        EXPECT_FALSE(device.lastError().empty());
        EXPECT_EQ(device.playFrom(0), kSoundNotOpen);
        EXPECT_EQ(device.stop(), kSoundNotOpen);
        EXPECT_EQ(device.close(true), kSoundNotOpen);
    }

    // The bound on decoded samples: 4000 frames of one 16-bit sample each.
    for (int64_t bound : {int64_t(4000 * 2 - 1), int64_t(4000 * 2)}) {
        SCOPED_TRACE(bound);
        SdlSoundDevice bounded(SdlSoundOptions{.maxDecodedBytes = bound});
        EXPECT_EQ(bounded.open(good.path), bound < 8000 ? kSoundTooLarge : 0);
    }
}

}  // namespace
}  // namespace capsule
