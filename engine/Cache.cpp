// The section's frame cache: made when a section starts, filled in the
// background once its first frame is shown, and used by every jump and step
// back to rebuild a frame from the nearest picture kept.

#include "engine/Engine.h"

namespace capsule {

void Engine::startCache() {
    background_.stopCache();
    if (!recording_ || !section_ || stopped() || play_.count() <= 0 || !services_.background) return;
    background_.startCache(*recording_, *section_);
}

void Engine::rememberFrame(const CursorState& cursor) {
    // A caption is drawn into the frame bitmap and stays there; a frame that
    // carries one is not kept (drawn again over itself it would not be the same).
    FrameCache* cache = background_.cache();
    if (!cache || (picture_.overlays().caption && !section_->caption.Text.empty())) return;
    cache->remember(play_.playhead(), play_.frame(), cursor);
    if (play_.counter() % 64 == 0) cache->setPlayheadFrame(play_.counter());
}

}  // namespace capsule
