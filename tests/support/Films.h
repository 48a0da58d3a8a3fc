#pragma once
// Small recordings drawn by the tests themselves: the pictures each frame
// shows are known before anything is decoded.

#include "payload/Bitmap.h"
#include "payload/Ico.h"
#include "payload/Writer.h"
#include "support/Fixtures.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace capsule::testing {

inline constexpr uint32_t kGrey = 0xFF808080u, kBlue = 0xFF2040C0u, kMark = 0xFF00FF00u;

// A 32 x 32 cursor whose 4 x 4 opaque green top-left square is easy to find
// on screen; the rest is transparent.
std::shared_ptr<const CursorIcon> MarkIcon();

struct Film {
    int width = 64, height = 48, frames = 30;
    std::function<void(int, Bitmap&)> paint = [](int, Bitmap&) {};
    std::function<std::pair<int, int>(int)> cursor = [](int i) { return std::pair{4 + i, 6 + i}; };
    // The cursor image of frame i (null: keep the previous one; frame 0 gets MarkIcon).
    std::function<std::shared_ptr<const CursorIcon>(int)> icon = [](int) { return nullptr; };
};

// A picture as the RLE codings store it: each colour cut to 5-6-5 bits and
// widened again by repeating its top bits (5 bits r become r << 3 | r >> 2).
uint32_t As565(uint32_t pixel);
Bitmap As565(const Bitmap& b);
inline const uint32_t kGrey565 = As565(kGrey);

// Writes the film as a one-section recording `name` in dir; `drawn`, when
// given, receives the picture of every frame as painted and stored (in
// 5-6-5 colour for the RLE codings).
std::string WriteFilm(const TempDir& dir, SectionSpec spec, const Film& film, const char* name = "r",
                      std::vector<Bitmap>* drawn = nullptr);

// A sizeable window of 333 ms frames titled "测试", zlib RLE images.
SectionSpec WindowSpec(int interval = 333);

// A block that moves every third frame: two frames of three change nothing.
void MovingBlock(int i, Bitmap& b);

// What the screen shows for a frame drawn 1:1 with the mark cursor at (x, y).
Bitmap Screen(const Bitmap& frame, int x, int y);

// Where the cursor's green square is in a picture, or (-1, -1).
std::pair<int, int> FindCursor(const Bitmap& b);

}  // namespace capsule::testing
