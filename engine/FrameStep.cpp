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
    if (!play_.active() || stopped()) return;
    if (play_.atEnd()) {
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
    restoreTimeCorner();
    notify([&](EngineListener& l) { l.frameStepping(play_.counter()); });

    subStepCount_ = 0;
    subStepLimit_ = 0;
    const CursorState state = play_.step();
    rememberFrame(state);

    drawCaption();
    play_.readAhead();
    if (settings_.ShowTime == 1 && overlays_.time) drawTimeOverlay();
    showFrame(findClickEntry());
    play_.counted();
    notify([&](EngineListener& l) { l.frameShown(play_.counter() - 1); });
    // Ticks missed during the step are caught up on here unless the sound is
    // the clock: then its position says which frame is due.
    if (stepState_ > 1 && transport_.moving() && !clock_.soundLeads() && play_.counter() < play_.count() - 2) {
        FrameSkip();
        return;
    }
    subStepLimit_ = clock_.subStepsPerFrame() - subStepCount_ - 1;
    subStepCount_ = 0;
}

void Engine::FrameSkip() {
    // StepState - 1 ticks came while the step ran: pass over up to that many
    // frames that change nothing, never closer than two frames to the end.
    if (play_.skipUnchanged(stepState_ - 1) > 0) {
        // The read-out drawn on the last frame shown is still in the
        // FrameBitmap: the next step removes it.
        timeOverlayFrame_ = play_.counter() - 1;
        play_.readAhead();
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
        if (loop && !play_.range()) {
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
    if (timeOverlayDrawn_ && play_.counter() - 1 == timeOverlayFrame_) {
        CopyRect(play_.frame(), play_.frame().width - kTimeCornerWidth, 0, timeBackground_, 0, 0,
                 kTimeCornerWidth, kTimeCornerHeight);
        timeOverlayDrawn_ = false;
    }
}

void Engine::drawTimeOverlay() {
    CopyRect(timeBackground_, 0, 0, play_.frame(), play_.frame().width - kTimeCornerWidth, 0,
             kTimeCornerWidth, kTimeCornerHeight);
    timeOverlayFrame_ = play_.counter();
    timeOverlayDrawn_ = true;
    DrawTimeText(play_.frame(), play_.counter(), play_.count(), clock_.frameInterval(), timeFont_);
}

void Engine::drawCaption() {
    if (overlays_.caption) DrawCaption(play_.frame(), section_->caption, captionText_, captionFont_);
}

int Engine::findClickEntry() {
    clickMarkShown_ = 0;
    if (settings_.HasClickList != 1) return -1;
    const int entry = FindClickEntry(section_->clickLines, play_.counter());
    if (entry >= 0) clickMarkShown_ = 1;
    return entry;
}

void Engine::showFrame(int clickEntry) {
    const bool cursor = section_->header.HasCursor() && overlays_.cursor;
    if (!stretchMode_) {
        Paint(picture_, play_.frame(), 0, 0);
        if (settings_.ShowClicks == 1 && clickMarkShown_ == 1 && overlays_.clicks) DrawClickMark(picture_, section_->clickLines, clickEntry);
        if (cursor) {
            SaveUnderCursor(cursorBackground_, picture_, play_.cursorX(), play_.cursorY());
            DrawCursor(picture_, play_.cursorIcon().get(), play_.cursorX(), play_.cursorY());
        }
    } else {
        // The cursor is stretched with the frame, and the frame keeps no cursor.
        if (cursor) {
            SaveUnderCursor(cursorBackground_, play_.frame(), play_.cursorX(), play_.cursorY());
            DrawCursor(play_.frame(), play_.cursorIcon().get(), play_.cursorX(), play_.cursorY());
        }
        StretchDraw(picture_, play_.frame());
        if (cursor) RestoreUnderCursor(play_.frame(), cursorBackground_, play_.cursorX(), play_.cursorY());
    }
    notify([](EngineListener& l) { l.pictureChanged(QRect()); });
}

void Engine::CursorStep() {
    if (!transport_.moving()) return;
    const int32_t s = ++subStepCount_;
    if (stepState_ != 0) return;
    if (s >= subStepLimit_) return;
    if (!section_ || !section_->header.HasCursor()) return;
    if ((play_.cursorX() == -1000 && play_.cursorY() == -1000) || (play_.nextCursorX() == -1000 && play_.nextCursorY() == -1000)) return;
    if (clickMarkShown_ == 1) {
        // The cursor rests on the click for the first half of the frame.
        if (subStepLimit_ / 2 >= s) return;
        subStepLimit_ = subStepLimit_ - s;
        subStepCount_ = 0;
        clickMarkShown_ = 0;
        return;
    }
    if (stretchMode_ || !overlays_.cursor) return;
    const GlidePoint from = GlidePosition(play_.cursorX(), play_.cursorY(), play_.nextCursorX(), play_.nextCursorY(), s - 1, subStepLimit_);
    const GlidePoint to = GlidePosition(play_.cursorX(), play_.cursorY(), play_.nextCursorX(), play_.nextCursorY(), s, subStepLimit_);
    RestoreUnderCursor(picture_, cursorBackground_, from.x, from.y);
    SaveUnderCursor(cursorBackground_, picture_, to.x, to.y);
    DrawCursor(picture_, play_.cursorIcon().get(), to.x, to.y);
    const QSize size(std::max(cursorBackground_.width, play_.cursorIcon() ? play_.cursorIcon()->width : 0),
                     std::max(cursorBackground_.height, play_.cursorIcon() ? play_.cursorIcon()->height : 0));
    const QRect area = QRect(QPoint(Trunc(from.x), Trunc(from.y)), size)
                           .united(QRect(QPoint(Trunc(to.x), Trunc(to.y)), size));
    notify([&](EngineListener& l) { l.pictureChanged(area); });
}

}  // namespace capsule
