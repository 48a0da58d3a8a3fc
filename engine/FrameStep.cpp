// One frame per frame-timer tick: the end of the recording, the record's
// changes, the overlays, showing the frame, and catching up on missed ticks
// by passing over frames that change nothing. Also the cursor's glide
// between two frames.

#include "engine/Engine.h"

#include "engine/Canvas.h"
#include "engine/Overlays.h"

#include <algorithm>

namespace capsule {

// Every way out of a frame step opens the gate again (a seek's -2 and a
// close's -1 stay as they are): the clock starts a new step only from 0.
struct Engine::StepGate {
    Engine& engine;
    ~StepGate() {
        if (engine.stepState_ >= 0) engine.stepState_ = 0;
    }
};

void Engine::FrameStep() {
    if (stepState_ >= 0) stepState_ = 1;
    if (stepState_ == -1) return;
    StepGate gate{*this};
    if (!playhead_ || stopped()) return;
    if (frameCounter_ >= frameCount_ || (playRange_ && frameCounter_ >= rangeEnd_)) {
        endOfRecording();
        return;
    }
    try {
        runFrameStep();
    } catch (const Error& e) {
        damaged(e);
    }
}

void Engine::runFrameStep() {
    const bool cursor = section_->header.HasCursor();
    restoreTimeCorner();
    notify([&](EngineListener& l) { l.frameStepping(frameCounter_); });

    subStepCount_ = 0;
    subStepLimit_ = 0;
    // The cursor is drawn where the look-ahead put it.
    if (cursor) {
        cursorX_ = nextCursorX_;
        cursorY_ = nextCursorY_;
    }
    CursorState state{0, 0, cursorIcon_};
    playhead_->next(frameBitmap_, state);
    cursorIcon_ = state.icon;
    rememberFrame(state);

    drawCaption();
    readAhead();
    if (settings_.ShowTime == 1 && overlays_.time) drawTimeOverlay();
    showFrame(findClickEntry());
    ++frameCounter_;
    notify([&](EngineListener& l) { l.frameShown(frameCounter_ - 1); });
    // Ticks missed during the step are caught up on here unless the sound is
    // the clock: then its position says which frame is due.
    if (stepState_ > 1 && transport_.moving() && !clock_.soundLeads() && frameCounter_ < frameCount_ - 2) {
        FrameSkip();
        return;
    }
    subStepLimit_ = clock_.subStepsPerFrame() - subStepCount_ - 1;
    subStepCount_ = 0;
}

void Engine::readAhead() {
    // The cursor position of the next frame, where the glide heads; none
    // after the last frame or without cursor data.
    if (const auto next = playhead_->nextCursor()) {
        nextCursorX_ = float(next->x);
        nextCursorY_ = float(next->y);
    }
}

void Engine::FrameSkip() {
    // StepState - 1 ticks came while the step ran: pass over up to that many
    // frames that change nothing, never closer than two frames to the end.
    const int64_t passed = playhead_->skipUnchanged(stepState_ - 1, frameCount_ - 2);
    if (passed > 0) {
        // The read-out drawn on the last frame shown is still in the
        // FrameBitmap: the next step removes it.
        frameCounter_ += int32_t(passed);
        timeOverlayFrame_ = frameCounter_ - 1;
        readAhead();
    }
    subStepLimit_ = clock_.subStepsPerFrame() - subStepCount_ - 1;
    subStepCount_ = 0;
    stepState_ = 0;
}

void Engine::endOfRecording() {
    stepState_ = 0;
    if (!recording_->multi()) {
        // A recording without key points cannot go back to its start: it
        // plays once, whatever the loop item says.
        const bool loop = checks_.loop && !section_->keys.empty();
        if (loop && !playRange_) {
            restart();
            return;
        }
        notify([](EngineListener& l) { l.closeRequested(); });
        close();
        return;
    }
    const int last = recording_->sectionCount() - 1;
    if (currentSection_ < last) {
        playSection(currentSection_ + 1);
    } else if (!checks_.loop) {
        notify([](EngineListener& l) { l.closeRequested(); });
        close();
    } else {
        playSection(0);
    }
}

void Engine::restoreTimeCorner() {
    // Only a read-out that is really there is removed: putting back a corner
    // saved frames ago would paint stale pixels over the frame.
    if (timeOverlayDrawn_ && frameCounter_ - 1 == timeOverlayFrame_) {
        CopyRect(frameBitmap_, frameBitmap_.width - kTimeCornerWidth, 0, timeBackground_, 0, 0,
                 kTimeCornerWidth, kTimeCornerHeight);
        timeOverlayDrawn_ = false;
    }
}

void Engine::drawTimeOverlay() {
    CopyRect(timeBackground_, 0, 0, frameBitmap_, frameBitmap_.width - kTimeCornerWidth, 0,
             kTimeCornerWidth, kTimeCornerHeight);
    timeOverlayFrame_ = frameCounter_;
    timeOverlayDrawn_ = true;
    DrawTimeText(frameBitmap_, frameCounter_, frameCount_, clock_.frameInterval(), timeFont_);
}

void Engine::drawCaption() {
    if (overlays_.caption) DrawCaption(frameBitmap_, section_->caption, captionText_, captionFont_);
}

int Engine::findClickEntry() {
    clickMarkShown_ = 0;
    if (settings_.HasClickList != 1) return -1;
    const int entry = FindClickEntry(section_->clickLines, frameCounter_);
    if (entry >= 0) clickMarkShown_ = 1;
    return entry;
}

void Engine::showFrame(int clickEntry) {
    const bool cursor = section_->header.HasCursor() && overlays_.cursor;
    if (!stretchMode_) {
        Paint(picture_, frameBitmap_, 0, 0);
        if (settings_.ShowClicks == 1 && clickMarkShown_ == 1 && overlays_.clicks) DrawClickMark(picture_, section_->clickLines, clickEntry);
        if (cursor) {
            SaveUnderCursor(cursorBackground_, picture_, cursorX_, cursorY_);
            DrawCursor(picture_, cursorIcon_.get(), cursorX_, cursorY_);
        }
    } else {
        // The cursor is stretched with the frame, and the frame keeps no cursor.
        if (cursor) {
            SaveUnderCursor(cursorBackground_, frameBitmap_, cursorX_, cursorY_);
            DrawCursor(frameBitmap_, cursorIcon_.get(), cursorX_, cursorY_);
        }
        StretchDraw(picture_, frameBitmap_);
        if (cursor) RestoreUnderCursor(frameBitmap_, cursorBackground_, cursorX_, cursorY_);
    }
    notify([](EngineListener& l) { l.pictureChanged(QRect()); });
}

void Engine::CursorStep() {
    if (!transport_.moving()) return;
    const int32_t s = ++subStepCount_;
    if (stepState_ != 0) return;
    if (s >= subStepLimit_) return;
    if (!section_ || !section_->header.HasCursor()) return;
    if ((cursorX_ == -1000 && cursorY_ == -1000) || (nextCursorX_ == -1000 && nextCursorY_ == -1000)) return;
    if (clickMarkShown_ == 1) {
        // The cursor rests on the click for the first half of the frame.
        if (subStepLimit_ / 2 >= s) return;
        subStepLimit_ = subStepLimit_ - s;
        subStepCount_ = 0;
        clickMarkShown_ = 0;
        return;
    }
    if (stretchMode_ || !overlays_.cursor) return;
    const GlidePoint from = GlidePosition(cursorX_, cursorY_, nextCursorX_, nextCursorY_, s - 1, subStepLimit_);
    const GlidePoint to = GlidePosition(cursorX_, cursorY_, nextCursorX_, nextCursorY_, s, subStepLimit_);
    RestoreUnderCursor(picture_, cursorBackground_, from.x, from.y);
    SaveUnderCursor(cursorBackground_, picture_, to.x, to.y);
    DrawCursor(picture_, cursorIcon_.get(), to.x, to.y);
    const QSize size(std::max(cursorBackground_.width, cursorIcon_ ? cursorIcon_->width : 0),
                     std::max(cursorBackground_.height, cursorIcon_ ? cursorIcon_->height : 0));
    const QRect area = QRect(QPoint(Trunc(from.x), Trunc(from.y)), size)
                           .united(QRect(QPoint(Trunc(to.x), Trunc(to.y)), size));
    notify([&](EngineListener& l) { l.pictureChanged(area); });
}

}  // namespace capsule
