/*
 * Stateless drawing of the cursor, the caption, the play time and the click marks onto bitmaps
 * that the caller owns. The cursor leaves no trace only if the caller saves, draws and later
 * restores, in that order and with the same position each time.
 */
#include "engine/Overlays.h"

#include "payload/Text.h"
#include "engine/Canvas.h"

#include <cmath>

namespace capsule {

int Trunc(float v) { return int(std::trunc(v)); }

void SaveUnderCursor(Bitmap& background, const Bitmap& canvas, float x, float y) {
    CopyRect(background, 0, 0, canvas, Trunc(x), Trunc(y), background.width, background.height);
}

void RestoreUnderCursor(Bitmap& canvas, const Bitmap& background, float x, float y) {
    CopyRect(canvas, Trunc(x), Trunc(y), background, 0, 0, background.width, background.height);
}

void DrawCursor(Bitmap& canvas, const CursorIcon* icon, float x, float y) {
    if (icon) DrawIcon(canvas, *icon, Trunc(x), Trunc(y));
}

// Linear between the two points: from 10 to 30 with limit 4, sub-step 1 gives 15, and j equal to
// limit gives 30. The limit is a divisor and must not be 0; CursorStep calls this only while its
// sub-step is below the limit.
GlidePoint GlidePosition(float fromX, float fromY, float toX, float toY, int32_t j, int32_t limit) {
    const float l = float(limit);
    return {fromX + (toX - fromX) * float(j) / l, fromY + (toY - fromY) * float(j) / l};
}

void DrawCaption(Bitmap& frame, const CaptionText& caption, const QString& text, const QFont& font) {
    if (caption.Text.empty()) return;
    DrawText(frame, caption.X, caption.Y, text, font, FromColorRef(caption.FontColor));
}

QFont TimeFont() { return MakeFont(QStringLiteral("宋体"), 10, true); }

std::string PlayTimeOf(int32_t frame, int32_t frameCount, int32_t frameInterval) {
    // The index is 0-based, so frame 4 counts as 5 frames played, and frame frameCount - 1 gives
    // the same text on both sides of the slash.
    return FormatPlayTime(int64_t(frame) + 1, frameInterval) + "/" + FormatPlayTime(frameCount, frameInterval);
}

void DrawTimeText(Bitmap& frameBitmap, int32_t frame, int32_t frameCount, int32_t frameInterval,
                  const QFont& font) {
    const std::string text = PlayTimeOf(frame, frameCount, frameInterval);
    DrawText(frameBitmap, frameBitmap.width - kTimeCornerWidth, 0, QString::fromStdString(text), font,
             QColor(255, 0, 0));
}

int FindClickEntry(const std::vector<std::string>& lines, int32_t frame) {
    // An entry takes eight lines; an incomplete one at the end is dropped, so 20 lines hold 2
    // entries.
    const size_t entries = lines.size() / 8;
    const std::string text = std::to_string(frame);
    for (size_t i = 0; i < entries; ++i) {
        if (lines[8 * i] != text) continue;
        // Two entries may carry the same frame: the second one is shown.
        if (i + 1 < entries && lines[8 * (i + 1)] == text) return int(i + 1);
        return int(i);
    }
    return -1;
}

void DrawClickMark(Bitmap& canvas, const std::vector<std::string>& lines, int entry) {
    const size_t at = size_t(entry) * 8;
    // A negative entry, such as the -1 of FindClickEntry, is turned away before its wrapped index
    // is used.
    if (entry < 0 || at + 3 >= lines.size()) return;
    const auto x = ParseDecimal(lines[at + 1]);
    const auto y = ParseDecimal(lines[at + 2]);
    if (!x || !y) return;  // a mark whose place is not a number is left out
    const std::string& kind = lines[at + 3];
    const QColor pen = kind == "2" ? QColor(255, 255, 0) : QColor(255, 0, 0);
    const int cx = int(*x), cy = int(*y);
    if (kind == "3") DrawEllipse(canvas, cx - 20, cy - 20, cx + 20, cy + 20, pen, 2);
    DrawEllipse(canvas, cx - 15, cy - 15, cx + 15, cy + 15, pen, 2);
}

}  // namespace capsule
