// What is drawn over the recorded pictures: the gliding cursor, the caption,
// the play-time read-out and the click marks; and showing a frame.

#include "player/Unit1.h"

#include "payload/Text.h"
#include "player/Canvas.h"

#include <algorithm>
#include <cmath>

namespace capsule {

namespace {

// Truncates toward zero: 12.9 gives 12 and -0.5 gives 0. Saving, drawing and restoring all go
// through it, so one float position lands on one pixel.
int Trunc(float v) { return int(std::trunc(v)); }

}  // namespace

// Call it before drawCursor at the same place. There is one buffer, so each save overwrites the
// patch before it.
void TPlayForm::saveUnderCursor(Bitmap& canvas, float x, float y) {
    CopyRect(CursorBackground, 0, 0, canvas, Trunc(x), Trunc(y), CursorBackground.width,
             CursorBackground.height);
}

// Takes the x and y of the last save, on the same bitmap; any other place would paste the patch
// where it doesn't belong.
void TPlayForm::restoreUnderCursor(Bitmap& canvas, float x, float y) {
    CopyRect(canvas, Trunc(x), Trunc(y), CursorBackground, 0, 0, CursorBackground.width,
             CursorBackground.height);
}

void TPlayForm::drawCursor(Bitmap& canvas, float x, float y) {
    if (CursorIcon) DrawIcon(canvas, *CursorIcon, Trunc(x), Trunc(y));
}

void TPlayForm::drawCaption() {
    const CaptionText& c = section->caption;
    if (c.Text.empty()) return;
    DrawText(FrameBitmap, c.X, c.Y, captionText_, CaptionFont, FromColorRef(c.FontColor));
}

void TPlayForm::drawTimeOverlay() {
    const int w = FrameBitmap.width;
    // The corner is kept before the text goes over it, in the same 100 x 20 rectangle that
    // restoreTimeCorner puts back.
    CopyRect(TimeBackground, 0, 0, FrameBitmap, w - 100, 0, 100, 20);
    TimeOverlayFrame = FrameCounter;
    TimeOverlayDrawn = true;
    // FrameCounter counts from 0, hence the + 1: on the last frame both times are equal.
    const std::string text =
        FormatPlayTime(FrameCounter + 1, FrameInterval) + "/" + FormatPlayTime(FrameCount, FrameInterval);
    DrawText(FrameBitmap, w - 100, 0, QString::fromStdString(text), TimeFont, QColor(255, 0, 0));
}

void TPlayForm::restoreTimeCorner() {
    // Only a read-out that is really there is removed: putting back a corner
    // saved frames ago would paint stale pixels over the frame.
    if (TimeOverlayDrawn && FrameCounter - 1 == TimeOverlayFrame) {
        CopyRect(FrameBitmap, FrameBitmap.width - 100, 0, TimeBackground, 0, 0, 100, 20);
        TimeOverlayDrawn = false;
    }
}

// Entries are groups of eight lines; the integer division ignores an incomplete last group. Frames
// are compared as text, so "007" would not match frame 7. Returns -1 when no entry matches.
int TPlayForm::findClickEntry() {
    ClickMarkShown = 0;
    if (settings.HasClickList != 1) return -1;
    const auto& lines = section->clickLines;
    const size_t entries = lines.size() / 8;
    const std::string frame = std::to_string(FrameCounter);
    for (size_t i = 0; i < entries; ++i) {
        if (lines[8 * i] != frame) continue;
        // Set even when ShowClicks is off, because CursorStep also uses it to hold the cursor
        // still.
        ClickMarkShown = 1;
        // Two entries may carry the same frame: the second one is shown.
        if (i + 1 < entries && lines[8 * (i + 1)] == frame) return int(i + 1);
        return int(i);
    }
    return -1;
}

void TPlayForm::drawClickMark(int entry) {
    const auto& lines = section->clickLines;
    const auto x = ParseDecimal(lines[size_t(entry) * 8 + 1]);
    const auto y = ParseDecimal(lines[size_t(entry) * 8 + 2]);
    if (!x || !y) return;  // a mark whose place is not a number is left out
    const std::string& kind = lines[size_t(entry) * 8 + 3];
    const QColor pen = kind == "2" ? QColor(255, 255, 0) : QColor(255, 0, 0);
    const int cx = int(*x), cy = int(*y);
    if (kind == "3") DrawEllipse(Image1->picture, cx - 20, cy - 20, cx + 20, cy + 20, pen, 2);
    DrawEllipse(Image1->picture, cx - 15, cy - 15, cx + 15, cy + 15, pen, 2);
}

void TPlayForm::stretchFrameOntoImage() { StretchDraw(Image1->picture, FrameBitmap); }

void TPlayForm::showFrame(int clickEntry) {
    const bool cursor = section->header.HasCursor();
    if (!StretchMode) {
        Paint(Image1->picture, FrameBitmap, 0, 0);
        if (settings.ShowClicks == 1 && ClickMarkShown == 1 && clickEntry >= 0) drawClickMark(clickEntry);
        if (cursor) {
            // Saved after the click mark is drawn, so the patch includes the mark and the gliding
            // cursor does not rub it out.
            saveUnderCursor(Image1->picture, CursorX, CursorY);
            drawCursor(Image1->picture, CursorX, CursorY);
        }
    } else {
        if (cursor) {
            // Here the cursor goes into the frame itself so that it is scaled along with it, and
            // is taken out again after the stretch.
            saveUnderCursor(FrameBitmap, CursorX, CursorY);
            drawCursor(FrameBitmap, CursorX, CursorY);
        }
        stretchFrameOntoImage();
        if (cursor) restoreUnderCursor(FrameBitmap, CursorX, CursorY);
    }
    Image1->update();
}

void TPlayForm::showFirstFrame() {
    const bool cursor = section->header.HasCursor();
    if (!StretchMode) {
        Paint(Image1->picture, FrameBitmap, 0, 0);
        if (cursor) {
            saveUnderCursor(Image1->picture, CursorX, CursorY);
            drawCursor(Image1->picture, CursorX, CursorY);
        }
    } else {
        stretchFrameOntoImage();
    }
    Image1->update();
}

void TPlayForm::CursorStep() {
    if (!PlayingFlag) return;
    const int32_t s = ++SubStepCount;
    if (StepState != 0) return;
    // The position at the limit is the next frame's own. This also keeps the divisor below at 2 or
    // more.
    if (s >= SubStepLimit) return;
    if (!section || !section->header.HasCursor()) return;
    if ((CursorX == -1000 && CursorY == -1000) || (NextCursorX == -1000 && NextCursorY == -1000)) return;
    if (ClickMarkShown == 1) {
        // The cursor rests on the click for the first half of the frame.
        if (SubStepLimit / 2 >= s) return;
        // The glide gets the sub-steps that are left. With a limit of 10, steps 1 to 5 rest, step
        // 6 sets the limit to 4, and steps 1 to 3 then glide.
        SubStepLimit = SubStepLimit - s;
        SubStepCount = 0;
        ClickMarkShown = 0;
        return;
    }
    if (StretchMode) return;
    const float l = float(SubStepLimit);
    auto at = [&](int32_t j, float from, float to) { return from + (to - from) * float(j) / l; };
    // The old place is recomputed, not stored: from 100 to 200 with a limit of 10, step 3 erases
    // at 120 and draws at 130.
    const float oldX = at(s - 1, CursorX, NextCursorX), oldY = at(s - 1, CursorY, NextCursorY);
    const float newX = at(s, CursorX, NextCursorX), newY = at(s, CursorY, NextCursorY);
    // Restore comes before save: where the two places overlap, the new patch would otherwise
    // contain the old cursor.
    restoreUnderCursor(Image1->picture, oldX, oldY);
    saveUnderCursor(Image1->picture, newX, newY);
    drawCursor(Image1->picture, newX, newY);
    const QSize size(std::max(CursorBackground.width, CursorIcon ? CursorIcon->width : 0),
                     std::max(CursorBackground.height, CursorIcon ? CursorIcon->height : 0));
    Image1->update(QRect(QPoint(Trunc(oldX), Trunc(oldY)), size).united(QRect(QPoint(Trunc(newX), Trunc(newY)), size)));
}

}  // namespace capsule
