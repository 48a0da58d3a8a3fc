// Preparing a recording or section for playback, the layout of the picture,
// the sound, and the clock.

#include "engine/Engine.h"

#include "payload/Text.h"
#include "engine/Canvas.h"
#include "engine/Overlays.h"

#include <QCoreApplication>

namespace capsule {

void Engine::repareplay2(int index) {
    if (!recording_ || closed()) return;
    transport_.apply(Transport::Intent::Prepare);
    play_.end();
    stopBackground();
    try {
        // Key points that cannot be used cost the seeking, not the playing.
        section_ = recording_->section(index, KeyPoints::Lenient);
    } catch (const Error& e) {
        section_.reset();
        damaged(e);
        return;
    }
    const Section& s = *section_;
    if (!s.keyProblem.empty())
        message("定位表已损坏，无法定位 (the key point table cannot be used; seeking is off): " + s.keyProblem,
                "damaged: " + s.keyProblem + "; seeking is off, the frames play from the start", true);
    settings_ = s.settings;  // the live options now come from this section
    picture_.newSection(s);
    setupSound(s);

    clock_.setFrameInterval(s.header.FrameInterval());
    // A range applies to a single recording only.
    play_.begin(*recording_, s, recording_->multi() ? std::nullopt : request_.range,
                [this](std::string_view m) { imageProblem(m); });
    layoutPicture();

    try {
        play_.first(index);
        subStepCount_ = 0;

        picture_.makeCaptionFont(s.caption);
        drawCaption();
        if (const auto& icon = play_.cursorIcon(); s.header.HasCursor() && icon) picture_.sizeCursorBackground(*icon);
        picture_.showFirst(play_.frame(), cursorNow());
        notify([](EngineListener& l) { l.pictureChanged(QRect()); });
        picture_.keepTimeCorner(play_.frame());
        play_.readAhead();
    } catch (const Error& e) {
        damaged(e);
        return;
    }

    if (services_.signalNamedEvent) services_.signalNamedEvent("KVPLAYFF");
    const bool clockRuns = startClock();
    transport_.apply(Transport::Intent::Start);
    clock_.gate().open();
    // Sound under a picture that never moves would only be noise.
    if (clockRuns) {
        startSound();
        chooseClock();  // the sound may have failed to start
    }
    notify([&](EngineListener& l) { l.sectionStarted(index); });
    notify([&](EngineListener& l) { l.transportChanged(transport_.shown()); });
    if (!clockRuns) reportClockFailure();
    startCache();
    startIdleSearch();
}

void Engine::reportClockFailure() {
    // The playing flag stays set, as after any refused timer: the close then
    // says which timers it could not stop.
    const bool recordingAtFault = clock_.frameInterval() <= 0;
    std::string why = recordingAtFault ? "frame interval " + std::to_string(clock_.frameInterval()) +
                                             " ms: the recording cannot be timed"
                                       : std::string("the system refused the playback timers; nothing can move");
    if (recording_->multi()) why = "section " + std::to_string(play_.section()) + ": " + why;
    notify([&](EngineListener& l) { l.clockFailed(why, recordingAtFault); });
}

void Engine::setupSound(const Section& s) {
    soundOn_ = 0;
    if (!s.hasSound() || !request_.sound || !services_.sound) return;
    soundOn_ = 1;
    std::string why;
    soundPath_ = services_.soundPath ? services_.soundPath(&why) : std::string();
    const std::string silently = "; the recording plays silently";
    bool extracted = false;
    if (soundPath_.empty()) {
        message("failed2", "the sound track cannot be extracted: " + why + silently);
    } else {
        ExtractContext context;
        context.showExtractProgress = s.settings.ShowExtractProgress;
        context.multiSection = recording_->multi();
        context.sectionNumber = play_.section() + 1;
        context.makeProgress = services_.makeProgress;
        StreamReader block = recording_->soundBlock(s);
        try {
            WavTrackCheck track;
            ExtractSoundOrThrow(soundPath_, block, s.settings.SoundCoding, context, &track);
            extracted = true;
            // A track cut short plays what there is, and one the device cannot
            // read is found so below; neither has a box of its own.
            if (const std::string problem = track.problem(); !problem.empty() && services_.terminal)
                services_.terminal("section " + std::to_string(play_.section()) + ", offset " +
                                       HexOffset(s.soundStart()) + ": the sound track is damaged: " + problem,
                                   true);
        } catch (const SoundFileError& e) {
            message(e.what(), "the sound track cannot be extracted: " + e.why() + silently);
        } catch (const Error& e) {
            const bool damage = e.kind() == ErrorKind::Damaged;
            std::string place = "section " + std::to_string(play_.section());
            if (damage && e.offset() >= 0) place += ", offset " + HexOffset(e.offset());
            message(e.what(), damage ? place + ": the sound track is damaged: " + InEnglish(e.what()) + silently
                                     : "the sound track cannot be extracted: " + std::string(e.what()) + silently,
                    damage);
        }
    }
    if (!extracted) {
        message("读取声音失败", {});  // the line above said why
        soundOn_ = 0;
        return;
    }
    if (services_.sound->open(soundPath_) != 0) {
        message("打开声音设备失败", "no sound device could be opened" + silently);
        soundOn_ = 0;
        return;
    }
    // The chosen speed goes on from section to section.
    if (clock_.speed() != 1.0) services_.sound->setSpeed(clock_.speed());
}

void Engine::startSound() {
    if (soundOn_ != 1 || clock_.muted()) return;
    if (services_.sound->playFrom(play_.range() ? SoundPosition(clock_.frameInterval(), play_.range()->start) : 0) != 0) {
        message("播放声音失败", "the sound device would not play; the recording plays silently");
        services_.sound->close(true);
        soundOn_ = 0;
    }
}

void Engine::layoutPicture() {
    const int w = picture_.frameWidth(), h = picture_.frameHeight();
    const QSize area = services_.displayArea ? services_.displayArea(w, h, settings_.FullScreen == 1) : QSize(w, h);
    picture_.layIn(area, settings_.AutoScale);
    notify([&](EngineListener& l) { l.layoutChanged(picture_.layout()); });
}

void Engine::relayout(QSize client) {
    const bool resized = picture_.relayout(client, settings_.AutoScale);
    notify([&](EngineListener& l) { l.layoutChanged(picture_.layout()); });
    if (resized) redrawPicture();
}

void Engine::redrawPicture() {
    if (!section_ || play_.counter() <= 0 || play_.frame().empty()) return;
    // The frame on screen again, with its click mark and its cursor where the
    // frame has it: what is left of this frame's glide is dropped.
    const int entry = picture_.clickMarked() ? FindClickEntry(section_->clickLines, play_.counter() - 1) : -1;
    subStepCount_ = subStepLimit_;
    showFrame(entry);
}

bool Engine::startClock() {
    if (!clock_.claim()) {
        message("设置定时器失败", {});  // the clock's failure is told once it is known
        return false;
    }
    subStepLimit_ = clock_.subStepsPerFrame();
    decideClock();
    const bool frameTimer = clock_.startFrameTimer(clock_.tickPeriod()) != 0;
    if (!frameTimer) message("设置定时器1失败", {});
    if (clock_.startCursorTimer() == 0)
        message("设置定时器2失败", frameTimer && clock_.frameInterval() > 0
                                      ? "the cursor timer cannot be set; the cursor jumps from frame to frame"
                                      : std::string());
    // A frame interval of 0 or less is no period at all, whatever a timer
    // service might make of it.
    return frameTimer && clock_.frameInterval() > 0;
}

void Engine::stopClock(bool report) {
    // Timers that never ran cannot be stopped either: the boxes say so, as
    // they always have, but a terminal was told why they never ran.
    const bool ran = clock_.frameTimer() != 0;
    auto said = [&](const char* english) { return ran ? std::string(english) : std::string(); };
    const Clock::Unstopped u = clock_.stop();
    if (!report) return;
    if (u.frame) message("error1", said("the frame timer cannot be stopped"));
    if (u.cursor) message("error2", said("the cursor timer cannot be stopped"));
    if (u.period) message("error3", said("the timer resolution cannot be restored"));
}

void Engine::CursorTimerTick() {
    if (!transport_.is(Transport::FastPlay) && clock_.gate().isOpen()) {
        cursorStepBusy_ = 1;
        sendCursorStep();
        cursorStepBusy_ = 0;
    } else {
        ++subStepCount_;
    }
}

}  // namespace capsule
