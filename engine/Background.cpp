#include "engine/Background.h"

#include <fstream>
#include <iterator>
#include <span>

namespace capsule {

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void Background::startCache(const Recording& recording, const Section& s) {
    stopCache();
    FrameCacheLimits limits;
    limits.bytes = cacheBytes_;
    cache_ = std::make_shared<FrameCache>(s, limits);
    std::unique_ptr<Recording> own;
    try {
        own = recording.duplicate();
    } catch (const Error&) {
        return;  // the cache then fills only with what playing decodes
    }
    cacheFill_ = std::jthread([cache = cache_, recording = std::move(own)](std::stop_token stop) {
        try {
            // The images' own errors were said when playing met them.
            std::unique_ptr<Playhead> playhead = recording->playhead(cache->section());
            cache->fill(*playhead, stop);
        } catch (const std::exception&) {
            // Damage ends the filling; what was kept is good, and playing
            // says what is wrong when it gets there.
        }
    });
}

void Background::stopCache() {
    if (cacheFill_.joinable()) {
        cacheFill_.request_stop();
        cacheFill_.join();
    }
    cache_.reset();
}

void Background::startIdleSearch(const Recording& recording, const Section& s, bool withSound, std::string wav,
                                 Found found) {
    stopIdleSearch();
    std::unique_ptr<Recording> own;
    try {
        own = recording.duplicate();
    } catch (const Error&) {
        return;  // nothing to skip then; playback goes on as it is
    }
    const uint64_t generation = ++idleGeneration_;
    idleSearch_ = std::jthread([generation, withSound, wav = std::move(wav), section = s, recording = std::move(own),
                                found = std::move(found)](std::stop_token stop) {
        try {
            IdleOptions options;
            options.withSound = withSound;
            options.stop = stop;
            std::vector<uint8_t> bytes;
            if (!wav.empty()) {
                bytes = ReadWhole(wav);
                options.wav = std::span<const uint8_t>(bytes);
            }
            found(generation, FindIdleSpans(*recording, section, options));
        } catch (const IdleSearchStopped&) {
        } catch (const std::exception&) {
            // A file that can no longer be read has no spans to skip.
        }
    });
}

void Background::stopIdleSearch() {
    if (idleSearch_.joinable()) {
        idleSearch_.request_stop();
        idleSearch_.join();
    }
    ++idleGeneration_;  // whatever it already sent is dropped
    // The spans belong to the section searched: none until the next is.
    idle_.reset();
    skipPlan_.reset();
}

void Background::stop() {
    stopIdleSearch();
    stopCache();
}

bool Background::takeIdleSpans(uint64_t generation, IdleSpans idle) {
    if (generation != idleGeneration_) return false;
    idle_ = std::move(idle);
    skipPlan_ = PlanSkips(*idle_, skipLimitMs_);
    return true;
}

const std::vector<FrameRange>& Background::idleSpans() const {
    static const std::vector<FrameRange> none;
    return idle_ ? idle_->spans : none;
}

void Background::setSkipLimit(int64_t ms) {
    skipLimitMs_ = std::max<int64_t>(ms, 0);
    if (idle_) skipPlan_ = PlanSkips(*idle_, skipLimitMs_);
}

}  // namespace capsule
