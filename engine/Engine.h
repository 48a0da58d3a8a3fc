#pragma once
// The play engine, with no widgets: every window that drives playback (the
// player window and its menus, the control window, the positioning panel)
// and the export call its intents and listen to what it tells; none reaches
// into another's state. It keeps the recording, the section, the options
// (the menu's checks and the live settings), the sound device's use, the
// cursor's glide between frames and the places a search found; the rest
// belongs to its parts:
//   Transport    the one state (stopped, playing, paused, fast, ended, failed)
//                and every change of it;
//   Clock        the frame interval, the speed, the two timers, which clock
//                leads (sound or timer), the mute, the step gate;
//   SectionPlay  which section, its playhead, frame bitmap, counter, cursor
//                and range, the jumps and the step back;
//   Picture      the layout, the overlays and fonts, the bitmap on screen;
//   Background   the frame cache fill, the idle search and the skip plan.
//
// Threads: the intents, the frame and cursor steps and every listener call
// run on the engine's (the GUI) thread. The timer service's thread runs the
// clock's frame tick (through the step gate: post a step, or count a tick
// missed while one runs) and the cursor tick, which waits for its step to be
// served; both only read the transport and the gate, count, and hand a step
// on. Background runs two threads per section (the cache fill, the idle
// search) on their own handle of the recording; the idle spans come back as
// a posted call, and preparing another section or the close stops and joins
// both.

#include "audio/ExtractSound.h"
#include "payload/Bitmap.h"
#include "payload/FrameCache.h"
#include "payload/IdleSpans.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"
#include "platform/Platform.h"
#include "engine/Playback.h"
#include "engine/Background.h"
#include "engine/Clock.h"
#include "engine/Picture.h"
#include "engine/PlayRequest.h"
#include "engine/SectionPlay.h"
#include "engine/Transport.h"

#include <QEvent>
#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace capsule {

// Window messages of the player.
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_FRAMESTEP = WM_USER + 16;   // 1040
inline constexpr int WM_CURSORSTEP = WM_USER + 17;  // 1041
inline constexpr QEvent::Type kFrameStepEvent = QEvent::Type(QEvent::User + WM_FRAMESTEP);
inline constexpr QEvent::Type kCursorStepEvent = QEvent::Type(QEvent::User + WM_CURSORSTEP);

// What the engine needs from the system. Tests hand in doubles for the clock,
// the sound device and the message boxes; everything else is real.
struct EngineServices {
    TimerService* timers = nullptr;
    MessageBoxes* messages = nullptr;
    // Hears what a box says as one English line for a terminal, with the
    // place (section, frame, offset) where there is one; `damage` when the
    // recording's own bytes are at fault, though playback may go on. Not
    // every box has a line: some only follow from one that was said.
    std::function<void(const std::string& line, bool damage)> terminal;
    SoundDevice* sound = nullptr;
    std::function<bool(const std::string&)> signalNamedEvent = SignalNamedEventIfExists;
    // Where the sound track is extracted to; "" with a reason when there is no place.
    std::function<std::string(std::string*)> soundPath;
    // The progress window of a sound extraction (may be empty).
    std::function<std::unique_ptr<ExtractProgress>()> makeProgress;
    // The area the picture is laid out in for a frame of w x h: the screen in
    // full screen, else the window's client area once it has been given the
    // frame's size. Without it the area is the frame's own size.
    std::function<QSize(int w, int h, bool fullScreen)> displayArea;
    // Whether each section's idle spans are looked for and its frame cache
    // filled on threads of their own: a player seeks and skips, the export
    // plays straight through and needs neither.
    bool background = true;
};

// The check marks of the player's menu: what the user sees as the options.
struct MenuChecks {
    bool fullScreen = false;  // "全屏幕"
    bool showTime = false;    // "显示时间"
    bool autoScale = false;   // "自动缩放"
    bool loop = false;        // "循环播放"
    bool autoExit = false;    // "结束自动退出"
    bool control = false;     // "控制窗体"
    bool skipIdle = false;    // "跳过空闲"
};

// What the engine tells the windows. Every call comes on the GUI thread.
class EngineListener {
public:
    virtual ~EngineListener() = default;
    // Playback switches to section `section` (before it is prepared).
    virtual void sectionChosen(int section) {}
    // A section is prepared and its first frame is in the picture.
    virtual void sectionStarted(int section) {}
    // A frame step is about to draw the frame with index `frame` (0-based).
    virtual void frameStepping(int32_t frame) {}
    // What the read-outs tell (the speed, the time shown) changed without a
    // frame step: they show play().shown() again.
    virtual void readoutsChanged() {}
    // A frame step has shown frame `frame` (0-based).
    virtual void frameShown(int32_t frame) {}
    // A seek has shown the key frame of key point k.
    virtual void keyPointShown(int k) {}
    // Part of the picture changed (an empty rectangle: all of it).
    virtual void pictureChanged(const QRect& area) {}
    // The picture was laid out anew in its display area.
    virtual void layoutChanged(const ImageLayout& layout) {}
    // The transport as the menus show it: Stopped, Playing, Paused or FastPlay.
    virtual void transportChanged(Transport::State state) {}
    virtual void optionsChanged(const MenuChecks& checks) {}
    // The idle spans of the section being played were found (after its
    // first frame, off the GUI thread); Engine::background() has them.
    virtual void idleSpansFound(const std::vector<FrameRange>& spans) {}
    // The places a search of the words on screen found changed
    // (Engine::foundIn() has them).
    virtual void foundChanged() {}
    // The recording has ended and the player should close.
    virtual void closeRequested() {}
    // Playback has stopped for good (a damaged stream); the message was given.
    virtual void stoppedForGood(const Error& error) {}
    // The section's first frame is shown but its clock cannot run, so nothing
    // will ever move; the timer messages were given. `why` names the problem;
    // `recordingAtFault` when the recording's own frame interval is the cause
    // rather than the system's timers.
    virtual void clockFailed(const std::string& why, bool recordingAtFault) {}
};

// The sections menus' items of a file of several sections ("2. B"); none
// for a single recording (nor for none).
QStringList SectionCaptions(const Recording* recording);

class Engine : public QObject {
    friend class EngineProbe;  // the tests' view of the inner state
    friend class ExportClock;  // the export's clock ticks the frames itself

public:
    // request: what the user asked of this playback (the sound, a range, the
    // speed, idle skipping, the cache), read by the program that starts it.
    Engine(PlayRequest request, EngineServices services);
    ~Engine() override;

    void addListener(EngineListener* listener);
    void removeListener(EngineListener* listener);

    // --- start-up: opens the recording and reads section 0's settings (the
    // window is set up from them). Says "failed1" and returns false when the
    // file cannot be opened; a damaged file is said as such.
    bool open(const std::string& path);
    // The same with a recording already open.
    bool open(std::unique_ptr<Recording> recording);
    // The first show: prepares section 0 and starts playback.
    void start();

    // --- transport
    void togglePause();     // pause or resume
    void toggleFastPlay();  // fast play on or off
    // Seeks to key point k: shows its key frame (0: the start again). Sound
    // follows unless paused or fast.
    void seekToKeyPoint(int k);
    // Shows frame n (0-based), rebuilt from the key frame before it;
    // `progress` hears each frame replayed on the way.
    void goToFrame(int32_t n, const RenderProgress& progress = {});
    // Shows frame n of section s, the same jump across sections: another
    // section is prepared first, and the transport is left as it was
    // (paused stays paused, fast play stays fast).
    void seekTo(int section, int32_t frame, const RenderProgress& progress = {});
    // The frame `ms` later (earlier when negative) than the one on screen, or
    // the first or last frame when that lies outside the section; rebuilt
    // exactly, the sound following.
    void seekBy(int64_t ms);
    // The frame at tenths/10 of the section (0 .. 9).
    void goToPart(int tenths);
    // Sound off and on again; the picture plays on. On again, the sound is
    // heard from the picture's time.
    void toggleMute();
    // One frame forward or back; pauses first (not in fast play). The step
    // back returns the frame it went to, -1 when there is none before.
    void stepForward();
    int32_t stepBack(const RenderProgress& progress = {});
    void pauseForStep();
    // Plays at `speed`, one of kSpeeds: the pictures' clock and the sound
    // (stretched, its pitch kept) alike; fast play stays five times the
    // recording's own pace. Goes on across sections.
    void setSpeed(double speed);
    // Stops the current section and prepares section i.
    void playSection(int section);
    // Stops the clock and the sound for good and releases the recording.
    // Safe to call more than once.
    void close();

    // --- options (the menu's check marks and the live settings together)
    // Sets one of the menu's checks (not the auto scale, below): showTime,
    // loop (loop and exit-at-end are one choice), fullScreen, control, or
    // skipIdle (each idle span longer than the limit is shortened to it,
    // pictures and sound alike, from the next frame step on).
    void setCheck(bool MenuChecks::*check, bool on);
    void setAutoScale(bool on, QSize clientArea);
    // The places a search of the words on screen found, (section, frame)
    // each, for the windows to mark; none clears them.
    void setFound(std::vector<std::pair<int, int32_t>> found);
    // The frames found in section s, ascending.
    std::vector<int64_t> foundIn(int section) const;
    // Leaves overlays out from the next frame drawn on.
    void setOverlays(const OverlayChoice& choice) { picture_.setOverlays(choice); }
    // Lays the picture out in a display area after the window changed size.
    void relayout(QSize clientArea);
    // Holds frame steps while the window is re-laid out; resume() lets them go.
    void suspendSteps();
    void resumeSteps();

    // --- state, for the windows (the tests see more through EngineProbe)
    const Recording* recording() const { return recording_.get(); }
    const Section* section() const { return section_ ? &*section_ : nullptr; }
    const PlaySettings& settings() const { return settings_; }
    const MenuChecks& checks() const { return checks_; }
    // The parts, read-only. The transport: shown() is what the menus show
    // (the end and a failure are Stopped), Ended once closed, Failed once a
    // damaged stream stopped playback for good.
    const Transport& transport() const { return transport_; }
    // The frame interval, the speed and the speeds next to it, the sound muted.
    const Clock& clock() const { return clock_; }
    // The section being played: which, the frame on screen (shown()), its
    // frame counter and count, the range.
    const SectionPlay& play() const { return play_; }
    // What the picture control shows (bitmap(): the frame, 1:1 or
    // stretched, with the click marks and the cursor), its layout and the
    // caption's and title's texts converted for display.
    const Picture& picture() const { return picture_; }
    // The section's frame cache (null before a section is prepared) and its
    // idle spans (empty until they are found).
    const Background& background() const { return background_; }

    // Shows one of the program's texts in a message box (the windows' own
    // messages go through here too).
    void showMessage(const std::string& text) { message(text, {}); }

    // Releases a timer thread that waits for a cursor step (before the timers go away).
    void abandonSends();

protected:
    bool event(QEvent* e) override;

private:
    bool closed() const { return transport_.is(Transport::Ended); }
    bool stopped() const { return transport_.is(Transport::Failed); }
    // Prepares section `section` (already current) and starts playback.
    void repareplay2(int section);
    // The clock's two messages (GUI thread), and the cursor timer's
    // callback (timer thread; the frame timer's is the clock's).
    void FrameStep();
    void CursorStep();
    void CursorTimerTick();
    // Whether the cursor still has a glide (or a rest on a click) to make in
    // this frame; the cursor timer runs only then.
    bool glidePending() const;
    void paceCursor();

    struct OptionChange {
        bool MenuChecks::*mark;
        int32_t PlaySettings::*field;  // null: the option has no field
        bool on;
    };
    void setOption(std::initializer_list<OptionChange> changes);
    // What the choice of the leading clock depends on, now.
    Clock::Sound soundState() const;
    // Takes the clock Clock::SoundLeads says; true when that is a change.
    bool decideClock();
    // The same, the frame timer restarted at the new clock's period.
    void chooseClock();
    void restartFrameTimer();
    // A frame-timer tick while the sound is the clock: the next frame is shown
    // when the sound reaches it, frames the sound has already passed are
    // applied without being shown, and nothing happens while it is ahead.
    void paceBySound();
    // Sets the frame timer's next tick for when the sound reaches the next frame.
    void wakeBySound();
    // Applies the next `count` records to the frame without showing them.
    void passFrames(int32_t count);
    // The section's frame cache, filled in the background.
    void startCache();
    // Shows the frame `rebuild` made the next (false: it made none), or
    // stops for good when the stream turns out damaged; true when shown.
    bool showRebuilt(const std::function<bool()>& rebuild);
    // The frame just decoded into the cache's ring of recent frames (so that
    // stepping back over it is a copy), while nothing is drawn over it.
    void rememberFrame(const CursorState& cursor);
    // Looks for the section's idle spans in the background; the answer
    // comes back to the engine's thread.
    void startIdleSearch();
    // Stops both threads of a section (the cache's and the idle search).
    void stopBackground();
    void idleSpansArrived(uint64_t generation, IdleSpans idle);
    // Before a step: passes over the dropped part of an idle span that the
    // frame due lies in, the sound following.
    void skipIdleAhead();
    // Shows `box` in a message box, and tells the terminal `english` when
    // there is anything to tell.
    void message(const std::string& box, const std::string& english, bool damage = false);
    // A decoding problem that playback goes on after (an image, a cursor
    // image), with its place in the section being played.
    void imageProblem(std::string_view box);
    void damaged(const Error& error);
    void notify(const std::function<void(EngineListener&)>& call);
    void setupSound(const Section& s);
    void startSound();
    // Starts both timers; false when the frame timer cannot run.
    bool startClock();
    void reportClockFailure();
    void stopClock(bool report);
    // Lays the picture out in the display area the services give.
    void layoutPicture();
    // Draws the frame on screen into a picture laid out anew.
    void redrawPicture();
    // The read-out on the frame on screen drawn again (or taken away) after
    // the option changed, when no frame step will do it.
    void redrawTime();
    void runFrameStep();
    void FrameSkip();
    void endOfRecording();
    // The section play's cursor, for the picture.
    Picture::Cursor cursorNow() const;
    void showFrame(int clickEntry);
    void restoreTimeCorner();
    void drawCaption();
    void syncSoundAfterSeek();
    void sendCursorStep();
    // Posts a step to the engine's thread from a timer thread.
    void postFromTimer(QEvent::Type type, Qt::EventPriority priority);
    // Runs `call` on the engine's thread: posted from a background thread.
    void postFromThread(std::function<void()> call);
    void servePendingSend();
    void waitForIdle();

    PlayRequest request_;
    EngineServices services_;
    std::vector<EngineListener*> listeners_;
    std::vector<std::pair<int, int32_t>> found_;  // a search's places, sorted
    std::unique_ptr<Recording> recording_;
    std::optional<Section> section_;

    PlaySettings settings_;
    MenuChecks checks_;
    Transport transport_;
    Clock clock_;
    SectionPlay play_;
    Background background_;
    Picture picture_;
    std::atomic<int32_t> subStepCount_{0};
    int32_t subStepLimit_ = 0;
    std::atomic<int32_t> cursorStepBusy_{0};
    uint8_t soundOn_ = 0;
    bool damagedShown_ = false;

    std::string soundPath_;

    // The cursor tick waits while the GUI thread draws its sub-step.
    std::mutex sendMutex_;
    std::condition_variable sendDone_;
    uint64_t sendsRequested_ = 0;
    uint64_t sendsServed_ = 0;
    bool abandonSends_ = false;
};

}  // namespace capsule
