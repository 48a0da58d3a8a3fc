#pragma once
// What is drawn over the recorded pictures, as drawing functions on our
// bitmaps: the cursor (saved background, icon, glide positions), the
// caption, the play-time read-out and the click marks. The player and the
// export draw with these, so both show the same.

#include "payload/Bitmap.h"
#include "payload/Ico.h"
#include "payload/Layout.h"

#include <QFont>
#include <QString>

#include <string>
#include <vector>

namespace capsule {

// Pixel positions come from the float cursor positions by truncation.
int Trunc(float v);

// Saves the pixels of `canvas` that the cursor at (x, y) covers into
// `background` (its size is the covered size).
void SaveUnderCursor(Bitmap& background, const Bitmap& canvas, float x, float y);
// Puts them back.
void RestoreUnderCursor(Bitmap& canvas, const Bitmap& background, float x, float y);
// Draws the cursor image with its top-left corner at (x, y).
void DrawCursor(Bitmap& canvas, const CursorIcon* icon, float x, float y);

// Where the cursor stands at glide sub-step j of `limit` between two frames.
struct GlidePoint {
    float x, y;
};
GlidePoint GlidePosition(float fromX, float fromY, float toX, float toY, int32_t j, int32_t limit);

// The caption text at its stored place, in its font and colour.
void DrawCaption(Bitmap& frame, const CaptionText& caption, const QString& text, const QFont& font);

// The read-out's corner: the 100 x 20 top-right rectangle of the frame.
inline constexpr int kTimeCornerWidth = 100;
inline constexpr int kTimeCornerHeight = 20;
// The play time of frame `frame` (0-based) of `frameCount` as every read-out
// shows it ("0:8/0:15"): the time played once that frame is on screen, so
// the last frame reads the whole length. The title, the control window and
// the read-out on the picture all use this one.
std::string PlayTimeOf(int32_t frame, int32_t frameCount, int32_t frameInterval);
QFont TimeFont();
// Draws "shown/total" play time into the frame's top-right corner (after the
// corner has been saved). `frame` is the 0-based index of the frame shown.
void DrawTimeText(Bitmap& frameBitmap, int32_t frame, int32_t frameCount, int32_t frameInterval,
                  const QFont& font);

// The click entry to mark on frame `frame`: the first entry whose frame line
// reads that number, or the one right after it when it reads the same.
// -1 when there is none.
int FindClickEntry(const std::vector<std::string>& clickLines, int32_t frame);
// The circles of click entry `entry` (kind "2" yellow, "3" a second, larger
// circle, others red). An entry whose place is not a number draws nothing.
void DrawClickMark(Bitmap& canvas, const std::vector<std::string>& clickLines, int entry);

}  // namespace capsule
