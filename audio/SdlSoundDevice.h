#pragma once
// The real sound device: the WAV file is decoded whole into memory at open and
// played by an SDL audio callback from a millisecond position to its end.

#include "platform/Platform.h"

#include <SDL_audio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace capsule {

class Stretcher;

// Results besides 0 (success).
inline constexpr int kSoundNotOpen = 1;         // a command without an open device
inline constexpr int kSoundUnreadable = 2;      // not a sound file we can decode
inline constexpr int kSoundTooLarge = 3;        // decoded samples would exceed the bound
inline constexpr int kSoundDeviceFailed = 4;    // SDL could not give us an output device

struct SdlSoundOptions {
    // Bound on the decoded samples kept in memory: 16-bit samples for sources
    // of up to 16 bits, 32-bit floats for the others.
    int64_t maxDecodedBytes = int64_t(2) << 30;
    // The output asked of SDL; 0 asks for the samples' own format, rate and
    // channel count. Set to make the conversion path run on any driver.
    SDL_AudioFormat deviceFormat = 0;
    int deviceRate = 0;
    int deviceChannels = 0;
};

class SdlSoundDevice : public SoundDevice {
public:
    explicit SdlSoundDevice(SdlSoundOptions options = {});
    ~SdlSoundDevice() override;
    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

    int open(const std::string& path) override;
    int playFrom(int64_t ms) override;
    int stop() override;
    int close(bool wait) override;
    int setSpeed(double speed) override;
    bool tellsPosition() const override { return true; }
    std::optional<int64_t> heardMs() override;
    uint64_t underruns() override;

    // Why the last failed command failed, for a log line or a test.
    const std::string& lastError() const { return lastError_; }

    // What the open device plays. Valid while a device is open.
    const SDL_AudioSpec& obtainedSpec() const { return obtained_; }
    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    int64_t frameCount() const { return frames_; }
    // The next file frame the callback will take (read under the device lock).
    int64_t position() const;

    // When the callback first handed out samples from the latest playFrom
    // position, and how many plays it has started so far: a latency probe.
    struct ServedPlay {
        uint64_t count = 0;
        std::chrono::steady_clock::time_point at;
    };
    ServedPlay lastServedPlay() const;

private:
    struct Playback;  // what the audio thread reads; changed only under the device lock

    int fail(int result, std::string message);
    std::unique_ptr<Stretcher> makeStretcher(double speed);
    int decode(const std::string& path);
    int openOutput();
    void releaseAll();
    static void Callback(void* self, Uint8* out, int len);

    SdlSoundOptions options_;
    std::unique_ptr<Playback> playback_;
    SDL_AudioDeviceID device_ = 0;
    bool audioInitialised_ = false;
    SDL_AudioSpec obtained_{};
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    double speed_ = 1.0;
    std::string lastError_;
};

std::unique_ptr<SoundDevice> MakeSdlSoundDevice();

}  // namespace capsule
