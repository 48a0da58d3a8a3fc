#include "audio/SdlSoundDevice.h"

#include "audio/Stretch.h"

#include <SDL.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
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

// The largest power of two of at most 50 ms (at least 128 frames): the
// audio thread wakes once a buffer, so a buffer of 10 ms alone would wake it
// a hundred times a second, while a new position is heard, and a stop takes
// effect, within a couple of buffers either way. The heard position does not
// depend on it: it is counted from when each buffer was handed out.
Uint16 BufferFrames(int rate) {
    int frames = 128;
    while (frames * 2 <= rate / 20 && frames < 4096) frames *= 2;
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

    // The clock: what the output was handed since it last started at `anchor`
    // (a file frame), and when. Written by the callback, read by heard(); the
    // GUI thread changes the anchor while it holds the device lock as well.
    struct Clock {
        bool running = false;     // started by playFrom, ended by stop
        int64_t anchor = 0;       // the file frame the output started from
        int64_t handed = 0;       // device frames of sound handed out since then
        int64_t lastBuffer = 0;   // device frames of sound in the latest buffer
        int64_t lastHandedNs = 0; // when the latest buffer was handed out; 0: none yet
        int64_t lastCallNs = 0;   // the latest callback while running; 0: none yet
        double speed = 1.0;
    };
    mutable std::mutex clockMutex;
    Clock clock;
    std::atomic<uint64_t> underruns{0};
    double filePerDevice = 1.0;  // file frames per device frame: the two rates' ratio
    int deviceFrameBytes = 0;
    int64_t bufferNs = 0;   // one device buffer
    int64_t latencyNs = 0;  // from handing a buffer out to hearing its start
    int rate = 0;

    // The file frames handed out since the anchor, at the clock's speed.
    double handedFileFrames(int64_t deviceFrames) const { return double(deviceFrames) * filePerDevice * clock.speed; }

    // Starts the clock again at file frame `at` (the caller holds the device lock).
    void anchorAt(int64_t at, double speed, bool running) {
        std::lock_guard<std::mutex> lock(clockMutex);
        clock = Clock{running, at, 0, 0, 0, 0, speed};
    }

    // The file frame heard at `nowNs`, fractional; -1 when nothing plays.
    double heardFrame(int64_t nowNs) const {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (!clock.running) return -1;
        const double end = double(clock.anchor) + handedFileFrames(clock.handed);
        if (clock.lastHandedNs == 0) return double(clock.anchor);
        // The latest buffer starts to be heard `latency` after it was handed
        // out; until then the one before it plays.
        const double start = end - handedFileFrames(clock.lastBuffer);
        const double since = double(nowNs - clock.lastHandedNs - latencyNs) * 1e-9;
        return std::clamp(start + since * rate * clock.speed, double(clock.anchor), end);
    }

    // Called by the callback with the bytes of sound it handed out.
    void handedOut(int bytes, int64_t nowNs) {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (!clock.running) return;
        // A callback that comes much later than the one before means the
        // output played silence in between.
        if (clock.lastCallNs != 0 && nowNs - clock.lastCallNs > 2 * bufferNs + 20'000'000)
            underruns.fetch_add(1, std::memory_order_relaxed);
        clock.lastCallNs = nowNs;
        const int64_t frames = deviceFrameBytes > 0 ? bytes / deviceFrameBytes : 0;
        if (frames == 0) return;
        clock.handed += frames;
        clock.lastBuffer = frames;
        clock.lastHandedNs = nowNs;
    }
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
    playback_->anchorAt(frame, speed_, true);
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
    // The new speed goes on from the last frame handed out: what the old
    // filter and the converter still held is read again at the new pace, and
    // the clock counts from there.
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(playback_->clockMutex);
        running = playback_->clock.running;
    }
    if (running) {
        const int64_t handed = std::min<int64_t>(
            playback_->frames, int64_t(std::llround(double(playback_->clock.anchor) +
                                                    playback_->handedFileFrames(playback_->clock.handed))));
        playback_->position = handed;
        if (playback_->converter) SDL_AudioStreamClear(playback_->converter);
        playback_->anchorAt(handed, speed, true);
    }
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
    playback_->anchorAt(playback_->position, speed_, false);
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

std::optional<int64_t> SdlSoundDevice::heardMs() {
    if (device_ == 0 || rate_ <= 0) return std::nullopt;
    const double frame = playback_->heardFrame(NowNanos());
    // Nothing plays, or the last of the file has been heard.
    if (frame < 0 || frame >= double(frames_)) return std::nullopt;
    return int64_t(frame * 1000.0 / rate_);
}

uint64_t SdlSoundDevice::underruns() {
    return playback_ ? playback_->underruns.load(std::memory_order_relaxed) : 0;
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
    playback_->rate = rate_;
    playback_->filePerDevice = double(rate_) / obtained_.freq;
    playback_->deviceFrameBytes = int(SDL_AUDIO_BITSIZE(obtained_.format) / 8) * obtained_.channels;
    playback_->bufferNs = int64_t(obtained_.samples) * 1'000'000'000 / obtained_.freq;
    // The disk and dummy drivers take a buffer when it is due and hold
    // nothing; a sound card's driver holds the buffer before it as well.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool holdsNothing = driver != nullptr && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    playback_->latencyNs = holdsNothing ? 0 : playback_->bufferNs;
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
        playback.handedOut(written, NowNanos());
    }
    std::memset(out + written, playback.silence, size_t(len - written));
}

std::unique_ptr<SoundDevice> MakeSdlSoundDevice() { return std::make_unique<SdlSoundDevice>(); }

}  // namespace capsule
