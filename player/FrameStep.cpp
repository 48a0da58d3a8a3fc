// One frame per frame-timer tick: the end of the recording, the read-outs, the
// record's changes, the overlays, showing the frame, and catching up on
// missed ticks by passing over frames that change nothing.

#include "player/Unit1.h"

#include "payload/Errors.h"
#include "payload/Text.h"
#include "player/Canvas.h"

namespace capsule {

void TPlayForm::FrameStep() {
    // A step starts at 1, so a higher value at the skip test below was set while this frame was
    // being made. Negative values pass through unchanged: -1 refuses the step, -2 is the forced
    // step of seekToKeyPoint.
    if (StepState >= 0) StepState = 1;
    if (StepState == -1 || !reader_ || !section) return;
    if (FrameCounter >= FrameCount || (PlayRange && FrameCounter >= RangeEnd)) {
        endOfRecording();
        return;
    }
    const bool cursor = section->header.HasCursor();
    StreamReader& in = reader_->stream();
    try {
        restoreTimeCorner();

        setWindowTitle(QString::fromStdString(FormatPlayTime(FrameCounter, FrameInterval) + "/" +
                                              FormatPlayTime(FrameCount, FrameInterval) + " ") +
                       titleText_);
        if (services_.progress) services_.progress(FrameCounter, FrameCount);

        SubStepCount = 0;
        SubStepLimit = 0;

        // The record is read again from its start. Its own x and y are not
        // used: the cursor is drawn where the look-ahead put it.
        CursorState state{0, 0, CursorIcon};
        if (cursor) {
            CursorX = NextCursorX;
            CursorY = NextCursorY;
            // The look-ahead already took this record's x and y, two words of 4 bytes. The stream
            // must therefore stand 8 bytes into the record when a step begins.
            in.seek(in.tell() - 8);
        }
        if (FrameCounter > 0)
            reader_->applyRecord(FrameCounter, FrameBitmap, state);
        else
            reader_->applyFirstRecord(FrameBitmap, state);
        CursorIcon = state.icon;

        drawCaption();
        // The last record has no successor to read ahead from.
        if (cursor && FrameCounter + 1 < FrameCount) {
            // Leaves the stream past the next record's x and y, where the next step's rewind
            // expects it.
            NextCursorX = float(in.readWord());
            NextCursorY = float(in.readWord());
        }
        if (settings.ShowTime == 1) drawTimeOverlay();
        showFrame(findClickEntry());
        ++FrameCounter;
        // FrameSkip sets the sub-steps and StepState itself, hence the return. Its PayloadError
        // still lands in the catch below.
        if (StepState > 1 && PlayingFlag && FrameCounter < FrameCount - 2) {
            FrameSkip();
            return;
        }
    } catch (const PayloadError& e) {
        damaged(e.what());
    }
    // Sub-steps counted during the work shorten the wait: with 10 to a frame and 3 counted, the
    // limit is 6.
    SubStepLimit = SubStepsPerFrameValue - SubStepCount - 1;
    SubStepCount = 0;
    if (StepState >= 0) StepState = 0;
}

// Passes over at most StepState - 1 frames, so 3 allows two, and stops at the first record that
// changes something. FrameCounter already names the next frame to show.
void TPlayForm::FrameSkip() {
    const bool cursor = section->header.HasCursor();
    StreamReader& in = reader_->stream();
    const int32_t n = StepState - 1;
    int32_t k = 0;
    int64_t q = in.tell();
    bool stopped = false;
    while (k < n) {
        // The first record's x and y were read by the look-ahead; later ones still have theirs
        // ahead.
        if (k > 0 && cursor) {
            in.readWord();
            in.readWord();
        }
        q = in.tell();
        if (cursor && in.readWord() != 0) {
            stopped = true;
            break;
        }
        // The last two frames are never passed over: of 100, frames 98 and 99 are left to
        // FrameStep. That also guarantees a record for the look-ahead after the loop.
        if (in.readWord() > 0 || FrameCounter >= FrameCount - 2) {
            stopped = true;
            break;
        }
        TimeOverlayFrame = FrameCounter;
        ++FrameCounter;
        ++k;
    }
    if (!stopped) {
        q = in.tell();
        if (cursor) {
            NextCursorX = float(in.readWord());
            NextCursorY = float(in.readWord());
            q = in.tell();
        }
    }
    // After a stop this goes back over the words just tested, so FrameStep finds the stream where
    // it expects it.
    in.seek(q);
    SubStepLimit = SubStepsPerFrameValue - SubStepCount - 1;
    SubStepCount = 0;
    StepState = 0;
}

void TPlayForm::endOfRecording() {
    StepState = 0;
    if (!sections.multi) {
        // In a recording of one section, a played range closes at its end even with looping on.
        if (!LoopChecked || PlayRange)
            close();
        else
            restart();
        return;
    }
    const int last = int(sections.sections.size()) - 1;
    if (CurrentSection < last)
        playdjexei(CurrentSection + 1);
    else if (!LoopChecked)
        close();
    else
        playdjexei(0);
}

void TPlayForm::seekToKeyPoint(int k) {
    if (!section || k < 0 || size_t(k) >= section->keys.size()) return;
    const KeyPoint& key = section->keys[size_t(k)];
    FrameCounter = int32_t(key.frame);
    try {
        // The 8 bytes skip the record's x and y, because FrameStep rewinds by as much.
        reader_->stream().seek(VideoStart + key.offset + (section->header.HasCursor() ? 8 : 0));
    } catch (const PayloadError& e) {
        damaged(e.what());
        return;
    }
    SubStepCount = SubStepLimit;
    // With -2 the step runs but can't go on into FrameSkip, which needs a value above 1.
    StepState = -2;
    FrameStep();
    StepState = 0;
}

void TPlayForm::restart() {
    // A seek to the first key point, with the sound brought along.
    seekToKeyPoint(0);
    if (SoundOn == 1 && !FastPlayChecked && !PauseChecked) {
        services_.sound->stop();
        // The step has already counted on, so FrameCounter is one past the key point's frame here.
        services_.sound->playFrom(SoundPosition(FrameInterval, FrameCounter));
    }
}

void TPlayForm::playdjexei(int index) {
    if (index < 0 || size_t(index) >= sections.sections.size()) return;
    // The clock and the old section's sound are stopped before repareplay2 opens the new range of
    // the file.
    stopClock(false);
    PlayingFlag = false;
    StepState = 0;
    if (SoundOn == 1) {
        services_.sound->close(false);
        SoundOn = 0;
    }
    CurrentSection = index;
    const SectionEntry& e = sections.sections[size_t(index)];
    repareplay2(path_, e.start, e.end);
}

}  // namespace capsule
