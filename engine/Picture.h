#pragma once
// The picture the player shows: the frame laid out in its display area (1:1
// or stretched), with what is drawn over it: the click mark and the cursor on
// the picture, the caption and the play-time read-out on the frame itself.
// It owns the layout, the overlays' saved backgrounds and their fonts; the
// frame it shows is the section play's.

#include "payload/Bitmap.h"
#include "payload/Ico.h"
#include "payload/Layout.h"
#include "payload/Recording.h"
#include "engine/Overlays.h"
#include "engine/Playback.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

// Which overlays the engine draws over the frames. The player draws all the
// recording asks for; the export can leave each one out.
struct OverlayChoice {
    bool cursor = true;
    bool clicks = true;
    bool caption = true;
    bool time = true;
};

class Picture {
public:
    // --- a section
    // The frame's size and the section's texts; the read-out's corner anew.
    void newSection(const Section& s);
    // The read-out's saved corner emptied and its font made.
    void resetTimeCorner();
    // The caption's font, once the first frame is decoded.
    void makeCaptionFont(const CaptionText& c);
    // The cursor's saved background the size of its first image.
    void sizeCursorBackground(const CursorIcon& icon) { cursorBackground_.reset(icon.width, icon.height); }
    int frameWidth() const { return frameWidth_; }
    int frameHeight() const { return frameHeight_; }
    const QString& titleText() const { return titleText_; }

    // --- layout
    // Lays the picture out afresh in `area`: centred where the frame fits,
    // stretched where it does not and autoScale is 1.
    void layIn(QSize area, int32_t autoScale);
    // After the window changed size, each dimension on its own: centred when
    // the frame fits; otherwise from 0, and cut to the area only when auto
    // scale is on. True when the picture's size changed (it is then blank).
    bool relayout(QSize client, int32_t autoScale);
    // The auto scale item: stretched when on and the area is smaller than the frame.
    void setAutoScale(bool on, QSize client) {
        stretched_ = on && (client.width() < frameWidth_ || client.height() < frameHeight_);
    }
    const ImageLayout& layout() const { return layout_; }
    const Bitmap& bitmap() const { return picture_; }
    bool stretched() const { return stretched_; }

    // --- overlays on the frame
    // Leaves overlays out from the next frame drawn on.
    void setOverlays(const OverlayChoice& choice) { overlays_ = choice; }
    const OverlayChoice& overlays() const { return overlays_; }
    // Saves the first frame's read-out corner; no read-out is on it yet.
    void keepTimeCorner(const Bitmap& frame);
    // Removes the read-out from `frame` when it is really there: the frame
    // before `counter` is the one it was drawn on.
    void restoreTimeCorner(Bitmap& frame, int32_t counter);
    // The read-out of frame `counter` of `count`, its corner saved first.
    void drawTime(Bitmap& frame, int32_t counter, int32_t count, int32_t frameInterval);
    // Frames passed over after the read-out was drawn: it is still in the
    // frame, on the frame before `counter`.
    void timeLeftOn(int32_t counter) { timeOverlayFrame_ = counter - 1; }
    // A rebuilt frame carries no read-out.
    void timeGone() { timeOverlayDrawn_ = false; }
    void drawCaption(Bitmap& frame, const CaptionText& c);
    // The click entry to mark on frame `frame` (-1: none), remembered as marked.
    int markClick(const Section& s, const PlaySettings& settings, int32_t frame);
    // Whether the frame on screen has its click marked (the cursor rests on it).
    bool clickMarked() const { return clickMarkShown_ == 1; }
    void clickMarkDone() { clickMarkShown_ = 0; }
    int32_t clickMarkShown() const { return clickMarkShown_; }
    const Bitmap& timeBackground() const { return timeBackground_; }

    // --- showing
    struct Cursor {
        float x = 0, y = 0;
        const CursorIcon* icon = nullptr;
        bool recorded = false;  // the section has cursor data
    };
    // The frame on the picture with its click mark and cursor; stretched, the
    // cursor is stretched with the frame, which keeps none.
    void show(Bitmap& frame, const Cursor& cursor, const Section& s, int clickEntry, const PlaySettings& settings);
    // The first frame of a section: no click mark yet.
    void showFirst(Bitmap& frame, const Cursor& cursor);
    // The cursor's glide from one sub-step to the next; the area it changed.
    QRect glide(GlidePoint from, GlidePoint to, const CursorIcon* icon);

private:
    void place(const ImageLayout& l);

    int frameWidth_ = 0, frameHeight_ = 0;
    ImageLayout layout_;
    bool stretched_ = false;
    Bitmap picture_;
    OverlayChoice overlays_;
    Bitmap cursorBackground_;
    Bitmap timeBackground_;
    int32_t timeOverlayFrame_ = 0;
    bool timeOverlayDrawn_ = false;  // the read-out is in the frame and not yet removed
    int32_t clickMarkShown_ = 0;
    QFont timeFont_, captionFont_;
    QString titleText_, captionText_;
};

}  // namespace capsule
