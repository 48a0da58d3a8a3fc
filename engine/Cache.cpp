// The section's frame cache: made when a section starts, filled in the
// background once its first frame is shown, and used by every jump and step
// back to rebuild a frame from the nearest picture kept.

#include "engine/Engine.h"

namespace capsule {

void Engine::startCache() {
    stopCache();
    if (!recording_ || !section_ || transport_.is(Transport::Failed) || frameCount_ <= 0 || !services_.background) return;
    FrameCacheLimits limits;
    limits.bytes = cacheBytes_;
    cache_ = std::make_shared<FrameCache>(*section_, limits);
    std::unique_ptr<Recording> own;
    try {
        own = recording_->duplicate();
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

void Engine::stopCache() {
    if (cacheFill_.joinable()) {
        cacheFill_.request_stop();
        cacheFill_.join();
    }
    cache_.reset();
}

bool Engine::renderBefore(int32_t n, CursorState& cursor, const RenderProgress& progress) {
    if (!cache_ || n <= 0) return playhead_->RenderToFrame(n - 1, frameBitmap_, cursor, progress);
    cache_->setPlayheadFrame(n);
    return cache_->frame(n - 1, *playhead_, frameBitmap_, cursor, progress);
}

void Engine::rememberFrame(const CursorState& cursor) {
    // A caption is drawn into the frame bitmap and stays there; a frame that
    // carries one is not kept (drawn again over itself it would not be the same).
    if (!cache_ || (overlays_.caption && !section_->caption.Text.empty())) return;
    cache_->remember(*playhead_, frameBitmap_, cursor);
    if (frameCounter_ % 64 == 0) cache_->setPlayheadFrame(frameCounter_);
}

}  // namespace capsule
