#include "audio/SdlSoundDevice.h"

#include "audio/Stretch.h"

#include <SDL.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace capsule {

namespace {

// SDL mixes at most this many channels.
constexpr int kMaxChannels = 8;

// The first file frame of a position in milliseconds: floor(ms * rate / 1000),
// computed without overflow; negative positions start at the beginning and
// positions past the end give the end.
int64_t FrameAt(int64_t ms, int rate, int64_t frames) {
    if (ms <= 0) return 0;
    const int64_t seconds = ms / 1000;
    if (seconds > frames / rate) return frames;
    return std::min(frames, seconds * rate + ms % 1000 * rate / 1000);
}

// About 10 ms per callback, rounded up to a power of two: short enough that a
// new position is heard, and a stop takes effect, within a couple of buffers.
Uint16 BufferFrames(int rate) {
    int frames = 128;
    while (frames < rate / 100 && frames < 4096) frames *= 2;
    return Uint16(frames);
}

// Sources of up to 16 bits are kept as 16-bit samples (half the memory of
// floats, and no precision lost); the others as 32-bit floats.
bool FitsSixteenBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610: return true;
    default: return false;
    }
}

int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Memory for the decoded samples, mapped in by the kernel in one go: touching
// a fresh buffer of tens of megabytes page by page costs more than decoding
// into it.
class SampleMemory {
public:
    SampleMemory() = default;
    explicit SampleMemory(size_t size) : size_(std::max<size_t>(size, 1)) {
        void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        data_ = data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
    }
    ~SampleMemory() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    SampleMemory(const SampleMemory&) = delete;
    SampleMemory& operator=(const SampleMemory&) = delete;
    SampleMemory& operator=(SampleMemory&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// ALSA writes its probing ("cannot find card '0'", "Unknown PCM default")
// straight to stderr when the machine has no sound card; SDL then goes on to
// its next driver or fails, and the player says in a line of its own that the
// recording plays silently. The handler is set in the very library SDL loads
// for itself: it stays loaded, so SDL's own dlopen finds this copy.
void IgnoreAlsaNotes(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
    static const bool quiet = [] {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (alsa == nullptr) return false;
        auto setHandler = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
        return setHandler != nullptr && setHandler(&IgnoreAlsaNotes) == 0;
    }();
    (void)quiet;
}

}  // namespace

// Everything the audio thread touches. The GUI thread changes it only while it
// holds the device lock, or while no device is open.
struct SdlSoundDevice::Playback {
    SampleMemory samples;          // interleaved frames
    SDL_AudioFormat format = 0;    // AUDIO_S16SYS or AUDIO_F32SYS
    int64_t frames = 0;
    int frameBytes = 0;
    int64_t position = 0;     // next frame to hand out
    bool playing = false;     // false: the callback hands out silence
    bool freshStart = false;  // no buffer handed out yet since the last playFrom
    bool drained = false;     // the converter has been given the end of the file
    SDL_AudioStream* converter = nullptr;  // null when the device plays our format
    Uint8 silence = 0;
    std::atomic<uint64_t> servedCount{0};
    std::atomic<int64_t> servedAtNanos{0};
    std::unique_ptr<Stretcher> stretcher;  // null at 1x
    static constexpr int64_t kChunkFrames = 1024;
    std::vector<uint8_t> chunk;            // what goes to the converter, kChunkFrames frames

    // The next file frames, up to `want`, into `into`; how many (0 at the end).
    int64_t readFile(uint8_t* into, int64_t want) {
        const int64_t count = std::min(want, frames - position);
        std::memcpy(into, samples.data() + position * frameBytes, size_t(count) * frameBytes);
        position += count;
        return count;
    }

    // The same, played faster or slower when a speed is set.
    int64_t read(uint8_t* into, int64_t want) {
        if (!stretcher) return readFile(into, want);
        return stretcher->read(into, want, [this](uint8_t* to, int64_t n) { return readFile(to, n); });
    }

    // Copies frames straight into the device buffer; returns the bytes written.
    int takeDirect(Uint8* out, int len) { return int(read(out, len / frameBytes)) * frameBytes; }

    // Feeds the converter until it holds a buffer's worth (or the file is used
    // up) and takes the converted bytes; returns the bytes written.
    int takeConverted(Uint8* out, int len) {
        while (!drained && SDL_AudioStreamAvailable(converter) < len) {
            const int64_t count = read(chunk.data(), kChunkFrames);
            const int bytes = int(count * frameBytes);
            if (count == 0 || SDL_AudioStreamPut(converter, chunk.data(), bytes) != 0) {
                SDL_AudioStreamFlush(converter);
                drained = true;
            }
        }
        return std::max(0, SDL_AudioStreamGet(converter, out, len));
    }

    void markServed() {
        servedAtNanos.store(NowNanos(), std::memory_order_relaxed);
        servedCount.fetch_add(1, std::memory_order_release);
    }
};

SdlSoundDevice::SdlSoundDevice(SdlSoundOptions options) : options_(options) {}

SdlSoundDevice::~SdlSoundDevice() { releaseAll(); }

int SdlSoundDevice::open(const std::string& path) {
    releaseAll();
    lastError_.clear();
    if (const int result = decode(path); result != 0) {
        releaseAll();
        return result;
    }
    if (const int result = openOutput(); result != 0) {
        releaseAll();
        return result;
    }
    return 0;
}

int SdlSoundDevice::playFrom(int64_t ms) {
    if (device_ == 0) return fail(kSoundNotOpen, "no sound device is open");
    const int64_t frame = FrameAt(ms, rate_, frames_);
    SDL_LockAudioDevice(device_);
    playback_->position = frame;
    playback_->playing = true;
    playback_->freshStart = true;
    playback_->drained = false;
    if (playback_->converter) SDL_AudioStreamClear(playback_->converter);
    // What the speed filter still held belongs to the old place.
    std::unique_ptr<Stretcher> old = std::move(playback_->stretcher);
    if (speed_ != 1.0) playback_->stretcher = makeStretcher(speed_);
    SDL_UnlockAudioDevice(device_);
    SDL_PauseAudioDevice(device_, 0);
    return 0;
}

std::unique_ptr<Stretcher> SdlSoundDevice::makeStretcher(double speed) {
    try {
        return std::make_unique<Stretcher>(rate_, channels_, playback_->format == AUDIO_F32SYS, speed);
    } catch (const std::runtime_error& e) {
        lastError_ = e.what();
        return nullptr;
    }
}

int SdlSoundDevice::setSpeed(double speed) {
    if (speed < 0.25 || speed > 4) return fail(kSoundUnreadable, "speed " + std::to_string(speed) + " is not offered");
    speed_ = speed;
    if (device_ == 0) return 0;
    // Built before the lock: the sound thread waits only for the swap. The
    // few milliseconds the old filter held are dropped; the sound goes on.
    std::unique_ptr<Stretcher> next = speed == 1.0 ? nullptr : makeStretcher(speed);
    if (speed != 1.0 && !next) return fail(kSoundDeviceFailed, lastError_);
    SDL_LockAudioDevice(device_);
    std::swap(playback_->stretcher, next);
    playback_->drained = false;
    SDL_UnlockAudioDevice(device_);
    return 0;
}

int SdlSoundDevice::stop() {
    if (device_ == 0) return fail(kSoundNotOpen, "no sound device is open");
    // Taking the lock waits out a callback that is running; after it the
    // callback hands out only silence, and pausing stops calling it at all.
    SDL_LockAudioDevice(device_);
    playback_->playing = false;
    SDL_UnlockAudioDevice(device_);
    SDL_PauseAudioDevice(device_, 1);
    return 0;
}

// Closing joins SDL's audio thread, so both forms return with the device gone.
int SdlSoundDevice::close(bool /*wait*/) {
    if (device_ == 0) return fail(kSoundNotOpen, "no sound device is open");
    releaseAll();
    return 0;
}

int64_t SdlSoundDevice::position() const {
    if (device_ == 0) return 0;
    SDL_LockAudioDevice(device_);
    const int64_t position = playback_->position;
    SDL_UnlockAudioDevice(device_);
    return position;
}

SdlSoundDevice::ServedPlay SdlSoundDevice::lastServedPlay() const {
    if (!playback_) return {};
    ServedPlay served;
    served.count = playback_->servedCount.load(std::memory_order_acquire);
    served.at = std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(playback_->servedAtNanos.load(std::memory_order_relaxed)));
    return served;
}

int SdlSoundDevice::fail(int result, std::string message) {
    lastError_ = std::move(message);
    return result;
}

// The whole file is decoded now, so that whatever later happens to the file
// cannot change what this device plays.
int SdlSoundDevice::decode(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return fail(kSoundUnreadable, path + ": " + sf_strerror(nullptr));
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);

    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        return fail(kSoundUnreadable, path + ": bad rate, channel count or length");
    }
    if (info.channels > kMaxChannels) {
        return fail(kSoundUnreadable, path + ": " + std::to_string(info.channels) +
                                          " channels, at most 8 can be played");
    }
    const bool shortSamples = FitsSixteenBits(info.format);
    const int frameBytes = info.channels * int(shortSamples ? sizeof(short) : sizeof(float));
    if (info.frames > options_.maxDecodedBytes / frameBytes) {
        return fail(kSoundTooLarge, path + ": " + std::to_string(info.frames) +
                                        " frames decode to more than " +
                                        std::to_string(options_.maxDecodedBytes) + " bytes");
    }

    auto playback = std::make_unique<Playback>();
    playback->samples = SampleMemory(size_t(info.frames * frameBytes));
    uint8_t* data = playback->samples.data();
    if (data == nullptr) {
        return fail(kSoundTooLarge, path + ": no memory for " + std::to_string(info.frames) +
                                        " frames");
    }
    // A file cut short yields fewer frames than its header promised; play those.
    const sf_count_t read =
        shortSamples ? sf_readf_short(file, reinterpret_cast<short*>(data), info.frames)
                     : sf_readf_float(file, reinterpret_cast<float*>(data), info.frames);
    playback->frames = std::max<sf_count_t>(0, read);
    playback->format = shortSamples ? AUDIO_S16SYS : AUDIO_F32SYS;
    playback->frameBytes = frameBytes;
    playback->chunk.resize(size_t(Playback::kChunkFrames * frameBytes));
    playback_ = std::move(playback);
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = playback_->frames;
    return 0;
}

// Opens a paused output in the samples' own format, rate and channel count;
// when SDL gives us something else, a converter sits between the samples and
// the device.
int SdlSoundDevice::openOutput() {
    // SDL would otherwise take over SIGINT and SIGTERM and turn them into
    // events nobody reads: the player could then not be stopped from outside.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return fail(kSoundDeviceFailed, std::string("no audio: ") + SDL_GetError());
    }
    audioInitialised_ = true;

    SDL_AudioSpec wanted{};
    wanted.freq = options_.deviceRate > 0 ? options_.deviceRate : rate_;
    wanted.format = options_.deviceFormat != 0 ? options_.deviceFormat : playback_->format;
    wanted.channels = Uint8(options_.deviceChannels > 0 ? options_.deviceChannels : channels_);
    wanted.samples = BufferFrames(wanted.freq);
    wanted.callback = &SdlSoundDevice::Callback;
    wanted.userdata = playback_.get();
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained_, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (device_ == 0) {
        return fail(kSoundDeviceFailed, std::string("no audio device: ") + SDL_GetError());
    }

    SDL_AudioStream* converter = nullptr;
    if (obtained_.format != playback_->format || obtained_.channels != channels_ ||
        obtained_.freq != rate_) {
        converter = SDL_NewAudioStream(playback_->format, Uint8(channels_), rate_, obtained_.format,
                                       obtained_.channels, obtained_.freq);
        if (converter == nullptr) {
            return fail(kSoundDeviceFailed, std::string("no audio converter: ") + SDL_GetError());
        }
    }
    SDL_LockAudioDevice(device_);
    playback_->converter = converter;
    playback_->silence = obtained_.silence;
    SDL_UnlockAudioDevice(device_);
    return 0;
}

// Closes the device first (which joins the audio thread), then frees what the
// callback used.
void SdlSoundDevice::releaseAll() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (playback_ && playback_->converter) SDL_FreeAudioStream(playback_->converter);
    playback_.reset();
    if (audioInitialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInitialised_ = false;
    obtained_ = SDL_AudioSpec{};
    rate_ = channels_ = 0;
    frames_ = 0;
}

void SdlSoundDevice::Callback(void* user, Uint8* out, int len) {
    Playback& playback = *static_cast<Playback*>(user);
    int written = 0;
    if (playback.playing) {
        written = playback.converter ? playback.takeConverted(out, len)
                                     : playback.takeDirect(out, len);
        if (playback.freshStart) {
            playback.freshStart = false;
            playback.markServed();
        }
    }
    std::memset(out + written, playback.silence, size_t(len - written));
}

std::unique_ptr<SoundDevice> MakeSdlSoundDevice() { return std::make_unique<SdlSoundDevice>(); }

}  // namespace capsule
