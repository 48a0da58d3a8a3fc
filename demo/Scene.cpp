/*
 * Paints an invented desktop into one bitmap and reports, frame by frame, where the cursor is,
 * which icon it takes on and whether it clicks. next() lets step() advance the current activity,
 * and redraw() repaints the whole picture when something on it changed. Every random choice draws
 * on the one state behind rand(), so an added, removed or reordered call changes all frames after
 * it, even for the same seed. MakeSceneSection() feeds the frames to a writer in order.
 */
#include "demo/Scene.h"

#include <algorithm>

namespace capsule::demo {

namespace {

constexpr uint32_t kDesktop = 0xFF3A6EA5u;
constexpr uint32_t kTaskbar = 0xFFC0C0C0u;
constexpr uint32_t kTitle = 0xFF0A246Au;
constexpr uint32_t kClient = 0xFFFFFFFFu;
constexpr uint32_t kText = 0xFF202020u;

// Mask all ones with colour zero leaves the screen unchanged, so whatever a caller does not paint
// stays see-through.
CursorIcon BlankIcon() {
    CursorIcon icon;
    icon.width = icon.height = 32;
    icon.color.assign(32 * 32, 0);
    icon.mask.assign(32 * 32, 0xFFFFFFFFu);
    return icon;
}

}  // namespace

CursorIcon ArrowIcon() { return StandardArrowIcon(); }

CursorIcon BeamIcon() {
    CursorIcon icon = BlankIcon();
    // Mask 1 with colour white inverts the screen under it.
    for (int y = 2; y < 20; ++y) icon.color[size_t(y) * 32 + 4] = 0xFFFFFFFFu;
    // The serifs assign white rather than toggle it, so the pixels shared with the stem still
    // invert.
    for (int x = 1; x < 8; ++x) {
        icon.color[size_t(2) * 32 + x] = 0xFFFFFFFFu;
        icon.color[size_t(19) * 32 + x] = 0xFFFFFFFFu;
    }
    return icon;
}

CursorIcon AlphaHandIcon() {
    CursorIcon icon;
    icon.width = icon.height = 32;
    icon.hasAlpha = true;
    icon.color.assign(32 * 32, 0);
    icon.mask.assign(32 * 32, 0);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 16; ++x) {
            // d is the distance to the nearest edge of the 16 x 24 block: alpha is 80 on the edge,
            // 160 one pixel in and 255 from two in. At x = 1, y = 5, d is 1 and alpha 160.
            const int d = std::min({x, y, 15 - x, 23 - y});
            const uint32_t alpha = d >= 2 ? 0xFF : uint32_t(80 * (d + 1));
            icon.color[size_t(y) * 32 + x] = alpha << 24 | 0x00F0C090u;
        }
    return icon;
}

Scene::Scene(int width, int height, uint32_t seed)
    : width_(width), height_(height), state_(seed * 2654435761u + 1), picture_(width, height) {
    const int count = 3;
    for (int i = 0; i < count; ++i) {
        Window w;
        // On a 1000 x 600 screen the first window is 400 x 180, and each later one is a tenth of
        // the screen larger both ways. The max(1, ...) below keeps the modulo from dividing by
        // zero when a window fills the screen.
        w.w = std::max(40, width * (4 + i) / 10);
        w.h = std::max(30, height * (3 + i) / 10);
        w.x = int(rand() % uint32_t(std::max(1, width - w.w)));
        w.y = int(rand() % uint32_t(std::max(1, height - 24 - w.h)));
        w.title = rand();
        w.textLength = int(rand() % 400);
        windows_.push_back(w);
    }
    cursorX_ = width / 2;
    cursorY_ = height / 2;
    targetX_ = cursorX_;
    targetY_ = cursorY_;
}

// Xorshift never leaves a state of zero; the constructor's + 1 makes seed 0 start at 1.
uint32_t Scene::rand() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

void Scene::fill(int x, int y, int w, int h, uint32_t color) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
    // std::fill needs an ordered range, so an empty width returns here; an empty height just skips
    // the loop.
    if (x0 >= x1) return;
    for (int yy = y0; yy < y1; ++yy) std::fill(picture_.row(yy) + x0, picture_.row(yy) + x1, color);
}

void Scene::glyph(int x, int y, uint32_t code, uint32_t color) {
    // A 5 x 7 pseudo-glyph: a fixed pattern per character code.
    uint32_t bits = code * 2246822519u ^ 0x5bd1e995u;
    for (int row = 0; row < 7; ++row) {
        // Each row steps the generator once, and columns 0 to 4 test bits 8, 11, 14, 17 and 20.
        bits = bits * 1103515245u + 12345u;
        for (int col = 0; col < 5; ++col)
            if ((bits >> (8 + col * 3)) & 1) {
                const int px = x + col, py = y + row;
                if (px >= 0 && py >= 0 && px < width_ && py < height_) picture_.at(px, py) = color;
            }
    }
}

void Scene::drawWindow(const Window& w) {
    fill(w.x - 1, w.y - 1, w.w + 2, w.h + 2, 0xFF808080u);
    fill(w.x, w.y, w.w, 18, kTitle);
    for (int i = 0; i < 12; ++i) glyph(w.x + 6 + i * 6, w.y + 5, w.title + uint32_t(i), 0xFFFFFFFFu);
    fill(w.x, w.y + 18, w.w, w.h - 18, kClient);
    // A 400 x 180 window holds 64 characters on each of 15 lines; text beyond the last line is not
    // drawn, though textLength may keep growing.
    const int perLine = std::max(1, (w.w - 12) / 6);
    const int lines = std::max(0, (w.h - 26) / 10);
    for (int i = 0; i < w.textLength && i / perLine < lines; ++i) {
        // The code depends only on title and position, so typing or moving a window leaves its
        // earlier characters as they were.
        const uint32_t code = w.title * 31u + uint32_t(i) * 7u;
        if (code % 7 == 0) continue;  // a space
        glyph(w.x + 6 + (i % perLine) * 6, w.y + 24 + (i / perLine) * 10, code, kText);
    }
}

void Scene::redraw() {
    fill(0, 0, width_, height_, kDesktop);
    fill(0, height_ - 24, width_, 24, kTaskbar);
    // The buttons get new colours at each redraw, which also uses up eight random numbers.
    for (int i = 0; i < 8; ++i) fill(8 + i * 40, height_ - 20, 32, 16, 0xFF000000u | (rand() & 0x7F7F7F));
    for (const Window& w : windows_) drawWindow(w);
}

void Scene::step() {
    if (activityLeft_ <= 0) {
        activity_ = int(rand() % 4);  // 0 idle, 1 typing, 2 moving a window, 3 reading
        // An activity lasts 5 to 29 frames.
        activityLeft_ = 5 + int(rand() % 25);
    }
    --activityLeft_;
    // Windows are painted in vector order, so the last one is on top.
    Window& top = windows_.back();
    switch (activity_) {
    case 1:
        top.textLength += 1 + int(rand() % 3);
        dirty_ = true;
        break;
    case 2:
        // std::clamp needs ordered bounds, so the scene must be at least 40 pixels high for the
        // line after this.
        top.x = std::clamp(top.x + int(rand() % 21) - 10, -20, width_ - 20);
        top.y = std::clamp(top.y + int(rand() % 15) - 7, 0, height_ - 40);
        dirty_ = true;
        break;
    case 3:
        if (rand() % 8 == 0) {  // bring another window to the front
            std::rotate(windows_.begin(), windows_.begin() + 1, windows_.end());
            dirty_ = true;
        }
        break;
    default:
        break;
    }
}

SceneFrame Scene::next() {
    SceneFrame f;
    if (index_ > 0) step();
    if (dirty_ || index_ == 0) {
        redraw();
        dirty_ = false;
    }
    // The cursor drifts toward a target, hides now and then, and changes shape.
    // A click happens where the cursor arrives, on the frame it arrives in.
    const bool arrived = std::abs(cursorX_ - targetX_) < 4 && std::abs(cursorY_ - targetY_) < 4;
    if (arrived && rand() % 3 == 0) f.click = Click{index_, cursorX_, cursorY_, int(1 + rand() % 3)};
    if (arrived) {
        targetX_ = int(rand() % uint32_t(width_));
        targetY_ = int(rand() % uint32_t(height_));
    } else {
        // Integer division still moves a cursor 3 pixels away by 1, but not one 2 away; the
        // arrival limit of 4 keeps it from getting stuck.
        cursorX_ += (targetX_ - cursorX_) / 3;
        cursorY_ += (targetY_ - cursorY_) / 3;
    }
    // The cursor hides on frame 40, returns on 93, hides again on 146, and so on.
    if (index_ % 53 == 40) hidden_ = !hidden_;
    const int kind = activity_ == 1 ? 1 : (activity_ == 2 ? 2 : 0);
    if (index_ == 0 || kind != iconKind_) {
        iconKind_ = kind;
        f.icon = std::make_shared<CursorIcon>(kind == 0 ? ArrowIcon()
                                              : kind == 1 ? BeamIcon()
                                                          : AlphaHandIcon());
    }
    f.cursorX = hidden_ ? -1000 : cursorX_;
    f.cursorY = hidden_ ? -1000 : cursorY_;
    f.picture = &picture_;
    ++index_;
    return f;
}

SectionWriter MakeSceneSection(SectionSpec spec, int width, int height, int frames, uint32_t seed,
                               int64_t secondRunAt) {
    Scene scene(width, height, seed);
    SectionWriter writer(std::move(spec), width, height);
    for (int i = 0; i < frames; ++i) {
        const SceneFrame f = scene.next();
        // The click carries the scene's own index, which equals i here.
        if (f.click) writer.addClick(*f.click);
        writer.addFrame(*f.picture, f.cursorX, f.cursorY, f.icon, i == secondRunAt);
    }
    return writer;
}

}  // namespace capsule::demo
