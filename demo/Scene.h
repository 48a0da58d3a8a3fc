#pragma once
// A synthetic desktop for fixtures, benchmarks and the demo: windows with
// dense text, typing, moving windows, idle stretches, a moving cursor whose
// image changes now and then, and clicks. Deterministic for a given seed.

#include "payload/Bitmap.h"
#include "payload/Ico.h"
#include "payload/Writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace capsule::demo {

struct SceneFrame {
    const Bitmap* picture = nullptr;  // valid until the next call
    int32_t cursorX = 0, cursorY = 0;
    std::shared_ptr<const CursorIcon> icon;  // a new cursor image, or null
    std::optional<Click> click;
};

CursorIcon ArrowIcon();      // 32 x 32, black with a white edge, transparent around
CursorIcon BeamIcon();       // 32 x 32, an I-beam that inverts what it covers
CursorIcon AlphaHandIcon();  // 32 x 32 with a soft alpha edge

class Scene {
public:
    Scene(int width, int height, uint32_t seed = 1);
    SceneFrame next();
    int64_t frameIndex() const { return index_; }

private:
    struct Window {
        int x, y, w, h;
        uint32_t title;
        int textLength = 0;
    };
    uint32_t rand();
    void redraw();
    void drawWindow(const Window& w);
    void fill(int x, int y, int w, int h, uint32_t color);
    void glyph(int x, int y, uint32_t code, uint32_t color);
    void step();

    int width_, height_;
    uint32_t state_;
    int64_t index_ = 0;
    Bitmap picture_;
    std::vector<Window> windows_;
    int activity_ = 0, activityLeft_ = 0;
    int cursorX_ = 0, cursorY_ = 0, targetX_ = 0, targetY_ = 0;
    bool hidden_ = false;
    int iconKind_ = 0;
    bool dirty_ = true;
};

// Builds a section from `frames` frames of a Scene.
SectionWriter MakeSceneSection(SectionSpec spec, int width, int height, int frames,
                               uint32_t seed = 1, int64_t secondRunAt = -1);

}  // namespace capsule::demo
