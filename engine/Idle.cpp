// Idle time: the section's idle spans, looked for in the background once its
// first frame is shown, and skipping the part of each beyond the limit while
// it plays.

#include "engine/Engine.h"

namespace capsule {

void Engine::startIdleSearch() {
    background_.stopIdleSearch();
    if (!recording_ || !section_ || stopped() || !services_.background) return;
    const bool withSound = section_->hasSound() && request_.sound;
    // The sound already extracted for playing is measured as it is.
    const std::string wav = withSound && soundOn_ == 1 ? soundPath_ : std::string();
    background_.startIdleSearch(*recording_, *section_, withSound, wav, [this](uint64_t generation, IdleSpans idle) {
        auto shared = std::make_shared<IdleSpans>(std::move(idle));
        postFromThread([this, generation, shared] { idleSpansArrived(generation, std::move(*shared)); });
    });
}

void Engine::stopBackground() { background_.stop(); }

void Engine::idleSpansArrived(uint64_t generation, IdleSpans idle) {
    if (closed() || !background_.takeIdleSpans(generation, std::move(idle))) return;
    notify([&](EngineListener& l) { l.idleSpansFound(background_.idleSpans()); });
}

void Engine::skipIdleAhead() {
    const int64_t next = background_.skipPlan()->nextShown(play_.counter());
    if (next <= play_.counter() || !play_.active() || stopped()) return;
    passFrames(int32_t(std::min<int64_t>(next - play_.counter(), INT32_MAX)));
    // The sound is heard from the frame now due.
    if (soundOn_ == 1 && !clock_.muted() && !transport_.is(Transport::FastPlay))
        services_.sound->playFrom(SoundPosition(clock_.frameInterval(), play_.counter()));
}

}  // namespace capsule
