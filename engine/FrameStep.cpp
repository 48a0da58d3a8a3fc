// One frame per frame-timer tick: the end of the recording, the record's
// changes, the overlays, showing the frame, and catching up on missed ticks
// by passing over frames that change nothing. Also the cursor's glide
// between two frames.

#include "engine/Engine.h"

#include "engine/Canvas.h"
#include "engine/Overlays.h"

#include <algorithm>
#include <functional>

namespace capsule {

namespace {

// Every way out of a frame step opens the gate again, unless a seek or a
// close holds it: the clock starts a new step only through an open gate.
struct LeaveGate {
    StepGate& gate;
    ~LeaveGate() { gate.leave(); }
};

struct AtExit {
    std::function<void()> call;
    ~AtExit() { call(); }
};

}  // namespace

void Engine::FrameStep() {
    if (!clock_.gate().enter()) return;
    LeaveGate leave{clock_.gate()};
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
    if (settings_.ShowTime == 1 && picture_.overlays().time)
        picture_.drawTime(play_.frame(), play_.counter(), play_.count(), clock_.frameInterval());
    showFrame(picture_.markClick(*section_, settings_, play_.counter()));
    play_.counted();
    notify([&](EngineListener& l) { l.frameShown(play_.counter() - 1); });
    // Ticks missed during the step are caught up on here unless the sound is
    // the clock: then its position says which frame is due.
    if (clock_.gate().missed() > 0 && transport_.moving() && !clock_.soundLeads() && play_.counter() < play_.count() - 2) {
        FrameSkip();
        return;
    }
    subStepLimit_ = clock_.subStepsPerFrame() - subStepCount_ - 1;
    subStepCount_ = 0;
    paceCursor();
}

void Engine::FrameSkip() {
    // Ticks came while the step ran: pass over up to that many frames that
    // change nothing, never closer than two frames to the end.
    if (play_.skipUnchanged(clock_.gate().missed()) > 0) {
        // The read-out drawn on the last frame shown is still in the
        // FrameBitmap: the next step removes it.
        picture_.timeLeftOn(play_.counter());
        play_.readAhead();
    }
    subStepLimit_ = clock_.subStepsPerFrame() - subStepCount_ - 1;
    subStepCount_ = 0;
    clock_.gate().open();
    paceCursor();
}

void Engine::endOfRecording() {
    clock_.gate().open();
    if (!recording_->multi()) {
        // A recording without key points cannot go back to its start: it
        // plays once, whatever the loop item says.
        const bool loop = checks_.loop && !section_->keys.empty();
        if (loop && !play_.range()) {
            seekToKeyPoint(0);
            return;
        }
        notify([](EngineListener& l) { l.closeRequested(); });
        close();
        return;
    }
    const int last = recording_->sectionCount() - 1;
    if (play_.section() < last) {
        playSection(play_.section() + 1);
    } else if (!checks_.loop) {
        notify([](EngineListener& l) { l.closeRequested(); });
        close();
    } else {
        playSection(0);
    }
}

void Engine::restoreTimeCorner() { picture_.restoreTimeCorner(play_.frame(), play_.counter()); }

void Engine::drawCaption() { picture_.drawCaption(play_.frame(), section_->caption); }

Picture::Cursor Engine::cursorNow() const {
    return {play_.cursorX(), play_.cursorY(), play_.cursorIcon().get(), section_->header.HasCursor()};
}

void Engine::showFrame(int clickEntry) {
    picture_.show(play_.frame(), cursorNow(), *section_, clickEntry, settings_);
    notify([](EngineListener& l) { l.pictureChanged(QRect()); });
}

bool Engine::glidePending() const {
    // What CursorStep below would still do in this frame: count down the
    // rest on a click, or move the cursor.
    if (!transport_.moving() || transport_.is(Transport::FastPlay)) return false;
    if (subStepCount_ + 1 >= subStepLimit_) return false;
    if (!section_ || !section_->header.HasCursor()) return false;
    if ((play_.cursorX() == -1000 && play_.cursorY() == -1000) || (play_.nextCursorX() == -1000 && play_.nextCursorY() == -1000)) return false;
    if (picture_.clickMarked()) return true;
    if (picture_.stretched() || !picture_.overlays().cursor) return false;
    return play_.cursorX() != play_.nextCursorX() || play_.cursorY() != play_.nextCursorY();
}

void Engine::paceCursor() {
    if (glidePending())
        clock_.wakeCursor();
    else
        clock_.restCursor();
}

void Engine::CursorStep() {
    const AtExit pace{[this] { paceCursor(); }};
    if (!transport_.moving()) return;
    const int32_t s = ++subStepCount_;
    if (!clock_.gate().isOpen()) return;
    if (s >= subStepLimit_) return;
    if (!section_ || !section_->header.HasCursor()) return;
    if ((play_.cursorX() == -1000 && play_.cursorY() == -1000) || (play_.nextCursorX() == -1000 && play_.nextCursorY() == -1000)) return;
    if (picture_.clickMarked()) {
        // The cursor rests on the click for the first half of the frame.
        if (subStepLimit_ / 2 >= s) return;
        subStepLimit_ = subStepLimit_ - s;
        subStepCount_ = 0;
        picture_.clickMarkDone();
        return;
    }
    if (picture_.stretched() || !picture_.overlays().cursor) return;
    const GlidePoint from = GlidePosition(play_.cursorX(), play_.cursorY(), play_.nextCursorX(), play_.nextCursorY(), s - 1, subStepLimit_);
    const GlidePoint to = GlidePosition(play_.cursorX(), play_.cursorY(), play_.nextCursorX(), play_.nextCursorY(), s, subStepLimit_);
    const QRect area = picture_.glide(from, to, play_.cursorIcon().get());
    notify([&](EngineListener& l) { l.pictureChanged(area); });
}

}  // namespace capsule
