/*
 * Composes the picture on screen from the recorded frame and its overlays. The caption and the
 * read-out are drawn into the frame itself, so the corner under the read-out is kept and put back
 * before the next frame step changes the frame. Unstretched, the cursor and the click mark go only
 * onto the picture, and the pixels saved under the cursor let glide move it between frames without
 * painting the whole frame again.
 */
#include "engine/Picture.h"

#include "payload/Text.h"
#include "engine/Canvas.h"

#include <algorithm>

namespace capsule {

void Picture::newSection(const Section& s) {
    titleText_ = QString::fromStdString(GbkToUtf8(s.settings.Title));
    captionText_ = QString::fromStdString(GbkToUtf8(s.caption.Text));
    resetTimeCorner();
    frameWidth_ = s.header.FrameWidth();
    frameHeight_ = s.header.FrameHeight();
}

void Picture::resetTimeCorner() {
    timeBackground_.reset(kTimeCornerWidth, kTimeCornerHeight);
    timeFont_ = TimeFont();
}

// A caption without text keeps the default font, since DrawCaption returns before using it.
void Picture::makeCaptionFont(const CaptionText& c) {
    captionFont_ = QFont();
    if (!c.Text.empty())
        captionFont_ = MakeFont(QString::fromStdString(GbkToUtf8(c.FontName)), c.FontSize, c.Bold == 1,
                                c.Italic == 1, c.Underline == 1, c.StrikeOut == 1);
}

void Picture::place(const ImageLayout& l) {
    layout_ = l;
    stretched_ = l.stretch;
    // A bitmap of unchanged size keeps its pixels, so a mere move of the picture loses nothing.
    if (l.width != picture_.width || l.height != picture_.height) picture_.reset(l.width, l.height, 0xFFFFFFFFu);
}

void Picture::layIn(QSize area, int32_t autoScale) {
    place(LayoutImage(frameWidth_, frameHeight_, area.width(), area.height(), autoScale));
}

// Fits each axis on its own: a frame of 800 x 600 in a client area of 1000 x 500 with autoScale 1
// gets left 100, width 800, top 0 and height 500, and is stretched.
bool Picture::relayout(QSize client, int32_t autoScale) {
    ImageLayout l = layout_;
    bool overflow = false;
    auto fit = [&](int frame, int area, int& offset, int& size) {
        if (area >= frame) {
            offset = (area - frame) / 2;
            size = frame;
            return;
        }
        overflow = true;
        offset = 0;
        // Without auto scale the side keeps the size it had in the current layout, which is why l
        // starts as a copy of layout_.
        if (autoScale == 1) size = area;
    };
    fit(frameWidth_, client.width(), l.left, l.width);
    fit(frameHeight_, client.height(), l.top, l.height);
    l.stretch = overflow && autoScale == 1;
    // Compared before place, which gives picture_ the new size and would make this always false.
    const bool resized = l.width != picture_.width || l.height != picture_.height;
    place(l);
    return resized;
}

void Picture::keepTimeCorner(const Bitmap& frame) {
    CopyRect(timeBackground_, 0, 0, frame, frame.width - kTimeCornerWidth, 0, kTimeCornerWidth, kTimeCornerHeight);
    timeOverlayFrame_ = 0;
    timeOverlayDrawn_ = false;
}

// A read-out drawn at counter 7 is removed only when the counter is 8; after a jump elsewhere
// nothing is copied.
void Picture::restoreTimeCorner(Bitmap& frame, int32_t counter) {
    // Only a read-out that is really there is removed: putting back a corner
    // saved frames ago would paint stale pixels over the frame.
    if (timeOverlayDrawn_ && counter - 1 == timeOverlayFrame_) {
        CopyRect(frame, frame.width - kTimeCornerWidth, 0, timeBackground_, 0, 0, kTimeCornerWidth,
                 kTimeCornerHeight);
        timeOverlayDrawn_ = false;
    }
}

void Picture::drawTime(Bitmap& frame, int32_t counter, int32_t count, int32_t frameInterval) {
    // The corner is saved before the text is drawn, otherwise the old digits would come back with
    // it.
    CopyRect(timeBackground_, 0, 0, frame, frame.width - kTimeCornerWidth, 0, kTimeCornerWidth, kTimeCornerHeight);
    timeOverlayFrame_ = counter;
    timeOverlayDrawn_ = true;
    DrawTimeText(frame, counter, count, frameInterval, timeFont_);
}

void Picture::drawCaption(Bitmap& frame, const CaptionText& c) {
    if (overlays_.caption) DrawCaption(frame, c, captionText_, captionFont_);
}

int Picture::markClick(const Section& s, const PlaySettings& settings, int32_t frame) {
    // Cleared first, so a frame without an entry does not inherit the mark of the one before.
    clickMarkShown_ = 0;
    if (settings.HasClickList != 1) return -1;
    const int entry = FindClickEntry(s.clickLines, frame);
    if (entry >= 0) clickMarkShown_ = 1;
    return entry;
}

void Picture::show(Bitmap& frame, const Cursor& c, const Section& s, int clickEntry, const PlaySettings& settings) {
    const bool cursor = c.recorded && overlays_.cursor;
    if (!stretched_) {
        Paint(picture_, frame, 0, 0);
        if (settings.ShowClicks == 1 && clickMarkShown_ == 1 && overlays_.clicks)
            DrawClickMark(picture_, s.clickLines, clickEntry);
        if (cursor) {
            // Saved after the click mark is drawn, so that moving the cursor away uncovers the
            // mark as well.
            SaveUnderCursor(cursorBackground_, picture_, c.x, c.y);
            DrawCursor(picture_, c.icon, c.x, c.y);
        }
    } else {
        // The cursor is stretched with the frame, and the frame keeps no cursor.
        if (cursor) {
            SaveUnderCursor(cursorBackground_, frame, c.x, c.y);
            DrawCursor(frame, c.icon, c.x, c.y);
        }
        StretchDraw(picture_, frame);
        if (cursor) RestoreUnderCursor(frame, cursorBackground_, c.x, c.y);
    }
}

void Picture::showFirst(Bitmap& frame, const Cursor& c) {
    const bool cursor = c.recorded && overlays_.cursor;
    if (!stretched_) {
        Paint(picture_, frame, 0, 0);
        if (cursor) {
            SaveUnderCursor(cursorBackground_, picture_, c.x, c.y);
            DrawCursor(picture_, c.icon, c.x, c.y);
        }
    } else {
        StretchDraw(picture_, frame);
    }
}

// The start must be where the cursor was last drawn, because the saved pixels go back there.
// CursorStep ensures this by passing sub-steps s - 1 and s, each start being the previous end.
QRect Picture::glide(GlidePoint from, GlidePoint to, const CursorIcon* icon) {
    RestoreUnderCursor(picture_, cursorBackground_, from.x, from.y);
    // Saving only after the restore keeps the old cursor image out of the background when the two
    // places overlap.
    SaveUnderCursor(cursorBackground_, picture_, to.x, to.y);
    DrawCursor(picture_, icon, to.x, to.y);
    const QSize size(std::max(cursorBackground_.width, icon ? icon->width : 0),
                     std::max(cursorBackground_.height, icon ? icon->height : 0));
    // The area covers both places: a 32 x 32 cursor going from (10, 10) to (14, 12) gives 36 x 34
    // pixels at (10, 10).
    return QRect(QPoint(Trunc(from.x), Trunc(from.y)), size).united(QRect(QPoint(Trunc(to.x), Trunc(to.y)), size));
}

}  // namespace capsule
