// Idle time: the section's idle spans, looked for on a thread of their own
// once its first frame is shown, and skipping the part of each beyond the
// limit while it plays.

#include "engine/Engine.h"

#include <QMetaObject>

#include <fstream>
#include <iterator>

namespace capsule {

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<FrameRange>& Engine::idleSpans() const {
    static const std::vector<FrameRange> none;
    return idle_ ? idle_->spans : none;
}

void Engine::setSkipIdle(bool on) { setOption({{&MenuChecks::skipIdle, nullptr, on}}); }

void Engine::setSkipLimit(int64_t ms) {
    skipLimitMs_ = std::max<int64_t>(ms, 0);
    if (idle_) skipPlan_ = PlanSkips(*idle_, skipLimitMs_);
}

void Engine::startIdleSearch() {
    stopIdleSearch();
    if (!recording_ || !section_ || transport_.is(Transport::Failed) || !services_.background) return;
    std::unique_ptr<Recording> own;
    try {
        own = recording_->duplicate();
    } catch (const Error&) {
        return;  // nothing to skip then; playback goes on as it is
    }
    const uint64_t generation = ++idleGeneration_;
    const bool withSound = section_->hasSound() && request_.sound;
    // The sound already extracted for playing is measured as it is.
    const std::string wav = withSound && soundOn_ == 1 ? soundPath_ : std::string();
    idleSearch_ = std::jthread([this, generation, withSound, wav, section = *section_,
                                recording = std::move(own)](std::stop_token stop) {
        try {
            IdleOptions options;
            options.withSound = withSound;
            options.stop = stop;
            std::vector<uint8_t> bytes;
            if (!wav.empty()) {
                bytes = ReadWhole(wav);
                options.wav = std::span<const uint8_t>(bytes);
            }
            IdleSpans idle = FindIdleSpans(*recording, section, options);
            auto shared = std::make_shared<IdleSpans>(std::move(idle));
            postFromThread([this, generation, shared] { idleSpansArrived(generation, std::move(*shared)); });
        } catch (const IdleSearchStopped&) {
        } catch (const std::exception&) {
            // A file that can no longer be read has no spans to skip.
        }
    });
}

void Engine::stopIdleSearch() {
    if (idleSearch_.joinable()) {
        idleSearch_.request_stop();
        idleSearch_.join();
    }
    ++idleGeneration_;  // whatever it already sent is dropped
    // The spans belong to the section searched: none until the next is.
    idle_.reset();
    skipPlan_.reset();
}

void Engine::stopBackground() {
    stopIdleSearch();
    stopCache();
}

void Engine::idleSpansArrived(uint64_t generation, IdleSpans idle) {
    if (generation != idleGeneration_ || closed()) return;
    idle_ = std::move(idle);
    skipPlan_ = PlanSkips(*idle_, skipLimitMs_);
    notify([&](EngineListener& l) { l.idleSpansFound(idle_->spans); });
}

void Engine::skipIdleAhead() {
    const int64_t next = skipPlan_->nextShown(frameCounter_);
    if (next <= frameCounter_ || !playhead_ || stopped()) return;
    passFrames(int32_t(std::min<int64_t>(next - frameCounter_, INT32_MAX)));
    // The sound is heard from the frame now due.
    if (soundOn_ == 1 && !muted_ && !transport_.is(Transport::FastPlay)) services_.sound->playFrom(SoundPosition(clock_.frameInterval(), frameCounter_));
}

}  // namespace capsule
