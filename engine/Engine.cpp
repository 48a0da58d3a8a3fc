// The engine's life: opening the recording, its listeners, the messages the
// clock sends it, the options, and the close.

#include "engine/Engine.h"

#include "payload/Text.h"
#include "engine/Overlays.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace capsule {

Engine::Engine(PlayRequest request, EngineServices services)
    : request_(std::move(request)), services_(std::move(services)) {
    clock_.attach(services_.timers, {[this] { return transport_.moving(); },
                                     [this] { postFromTimer(kFrameStepEvent, Qt::NormalEventPriority); },
                                     [this] { CursorTimerTick(); }});
    clock_.setSpeed(request_.speed);
    background_.setCacheBytes(request_.cacheBytes);
    if (request_.skipIdleMs >= 0) {
        background_.setSkipLimit(request_.skipIdleMs);
        checks_.skipIdle = true;
    }
}

Engine::~Engine() {
    stopBackground();
    abandonSends();
    // After a close the clock is already stopped (and the timer service may be gone).
    if (clock_.started() && !closed()) stopClock(false);
}

void Engine::addListener(EngineListener* listener) { listeners_.push_back(listener); }

void Engine::removeListener(EngineListener* listener) {
    std::erase(listeners_, listener);
}

void Engine::notify(const std::function<void(EngineListener&)>& call) {
    // A listener may remove itself (or close the engine) while being told.
    const std::vector<EngineListener*> listeners = listeners_;
    for (EngineListener* l : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) call(*l);
}

void Engine::setFound(std::vector<std::pair<int, int32_t>> found) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found == found_) return;
    found_ = std::move(found);
    notify([](EngineListener& l) { l.foundChanged(); });
}

std::vector<int64_t> Engine::foundIn(int section) const {
    std::vector<int64_t> frames;
    for (const auto& [s, f] : found_)
        if (s == section) frames.push_back(f);
    return frames;
}

void Engine::message(const std::string& box, const std::string& english, bool damage) {
    // The terminal's line first: a box waits for its answer.
    if (!english.empty() && services_.terminal) services_.terminal(english, damage);
    if (services_.messages) services_.messages->show(box);
}

void Engine::imageProblem(std::string_view box) {
    std::string place = "section " + std::to_string(play_.section());
    if (const Playhead* p = play_.playheadIfAny()) {
        place += ", frame " + std::to_string(p->position());
        if (p->imageOffset() >= 0) place += ", offset " + HexOffset(p->imageOffset());
    }
    message(std::string(box), place + ": " + InEnglish(box) + "; it is left unpainted", true);
}

void Engine::damaged(const Error& error) {
    // A damaged recording stops playback where it is, for good: the clock
    // and the sound stop, the picture stays.
    transport_.apply(Transport::Intent::Fail);
    if (clock_.started()) stopClock(false);
    if (soundOn_ == 1 && services_.sound) services_.sound->stop();
    if (damagedShown_) return;
    damagedShown_ = true;
    const std::string at = error.offset() >= 0 ? " (at offset " + HexOffset(error.offset()) + ")" : "";
    // The place: the section and the record the playhead stood before, when
    // the damage lies in the frame records it was reading.
    std::string place;
    const Playhead* p = play_.playheadIfAny();
    if (p || error.section() >= 0) place = "section " + std::to_string(p ? play_.section() : error.section());
    if (p && !p->atEnd()) place += ", frame " + std::to_string(p->position());
    if (!place.empty() && error.offset() >= 0) place += ", offset " + HexOffset(error.offset());
    message(std::string("录像文件已损坏 (the recording is damaged): ") + error.what() + at,
            (place.empty() ? std::string() : place + ": ") + "damaged: " + InEnglish(error.what()) +
                (place.empty() ? at : std::string()) + "; playback stops here",
            true);
    notify([&](EngineListener& l) { l.stoppedForGood(error); });
}

bool Engine::open(const std::string& path) {
    try {
        return open(Recording::Open(path));
    } catch (const Error& e) {
        recording_.reset();
        if (e.kind() == ErrorKind::NoInput)
            message("failed1", std::string("cannot be opened: ") + e.what());
        else
            damaged(e);
        return false;
    }
}

bool Engine::open(std::unique_ptr<Recording> recording) {
    try {
        PlaySettings s = recording->settings(0);
        if (s.FullScreen == 0 && s.Sizeable == 0 && s.Maximized == 1) s.FullScreen = 1;
        settings_ = s;
    } catch (const Error& e) {
        recording_.reset();
        damaged(e);
        return false;
    }
    recording_ = std::move(recording);
    checks_.fullScreen = settings_.FullScreen != 0;
    checks_.showTime = settings_.ShowTime != 0;
    checks_.autoScale = settings_.AutoScale != 0;
    checks_.loop = settings_.LoopPlay != 0;
    checks_.autoExit = settings_.AutoExit != 0;
    cursorStepBusy_ = 0;
    picture_.resetTimeCorner();
    return true;
}

void Engine::start() {
    if (!recording_) return;
    play_.choose(0);
    repareplay2(0);
}

QStringList SectionCaptions(const Recording* recording) {
    QStringList captions;
    if (recording && recording->multi())
        for (int i = 0; i < recording->sectionCount(); ++i)
            captions << QString::number(i + 1) + ". " + QString::fromStdString(GbkToUtf8(recording->entry(i).name));
    return captions;
}

void Engine::postFromTimer(QEvent::Type type, Qt::EventPriority priority) {
    auto* e = new QEvent(type);
#if defined(__SANITIZE_THREAD__)
    // Qt hands the event over under locks of its own that ThreadSanitizer
    // does not see; what the timer thread did before posting is visible to
    // the handler all the same.
    __tsan_release(e);
#endif
    QCoreApplication::postEvent(this, e, priority);
}

namespace {

// A call a background thread hands to the engine's thread.
constexpr QEvent::Type kCallEvent = QEvent::Type(QEvent::User + 0x300);

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> call) : QEvent(kCallEvent), call(std::move(call)) {}
    std::function<void()> call;
};

}  // namespace

void Engine::postFromThread(std::function<void()> call) {
    auto* e = new CallEvent(std::move(call));
#if defined(__SANITIZE_THREAD__)
    __tsan_release(e);  // as for the timer's events
#endif
    QCoreApplication::postEvent(this, e);
}

bool Engine::event(QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(e);
#endif
    if (e->type() == kCallEvent) {
        static_cast<CallEvent*>(e)->call();
        return true;
    }
    if (e->type() == kFrameStepEvent) {
        if (checks_.skipIdle && background_.skipPlan() && clock_.gate().isOpen() && transport_.moving()) skipIdleAhead();
        if (clock_.soundLeads() && transport_.is(Transport::Playing) && clock_.gate().isOpen())
            paceBySound();
        else
            FrameStep();
        return true;
    }
    if (e->type() == kCursorStepEvent) {
        servePendingSend();
        return true;
    }
    return QObject::event(e);
}

void Engine::sendCursorStep() {
    if (QThread::currentThread() == thread()) {
        CursorStep();
        return;
    }
    std::unique_lock<std::mutex> lock(sendMutex_);
    if (abandonSends_) return;
    const uint64_t ticket = ++sendsRequested_;
    // A sent message is served before the posted ones: it must not wait in
    // the queue behind frame steps (the timer thread is blocked meanwhile).
    postFromTimer(kCursorStepEvent, Qt::HighEventPriority);
    sendDone_.wait(lock, [&] { return sendsServed_ >= ticket || abandonSends_; });
}

void Engine::servePendingSend() {
    // Runs the step a waiting cursor tick asked for. The posted message may
    // also be served from a wait loop (a nested event loop need not deliver
    // it); whichever comes second finds nothing to do.
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (sendsServed_ >= sendsRequested_) return;
    }
    CursorStep();
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        sendsServed_ = sendsRequested_;
    }
    sendDone_.notify_all();
}

void Engine::abandonSends() {
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        abandonSends_ = true;
    }
    sendDone_.notify_all();
}

void Engine::waitForIdle() {
    // Lets a running or queued frame step finish; serves a waiting cursor tick.
    while (clock_.gate().running()) {
        servePendingSend();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void Engine::close() {
    if (closed()) return;
    // From here on nothing steps, starts or answers: a box the close shows
    // may run events.
    transport_.apply(Transport::Intent::Close);
    // The clock exists from preparation on, whether playing, paused or stopped.
    if (clock_.started()) stopClock(true);
    stopBackground();
    waitForIdle();
    while (cursorStepBusy_ != 0) {
        servePendingSend();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    clock_.gate().hold();
    if (soundOn_ == 1 && services_.sound) services_.sound->close(true);
    soundOn_ = 0;
    play_.end();
    section_.reset();
    recording_.reset();
    play_.forgetCursorIcon();
}

void Engine::suspendSteps() {
    waitForIdle();
    clock_.gate().hold();
}

void Engine::resumeSteps() {
    if (!closed()) clock_.gate().open();
}

// An option lives in two places by rule: the menu's check mark, which keeps
// what it shows across sections, and the section's settings block, which the
// next section replaces. Every change writes both here and tells the views.
void Engine::setOption(std::initializer_list<OptionChange> changes) {
    for (const OptionChange& c : changes) {
        checks_.*c.mark = c.on;
        if (c.field) settings_.*c.field = c.on ? 1 : 0;
    }
    notify([&](EngineListener& l) { l.optionsChanged(checks_); });
}

void Engine::setCheck(bool MenuChecks::*check, bool on) {
    if (check == &MenuChecks::showTime) {
        setOption({{check, &PlaySettings::ShowTime, on}});
        redrawTime();
    } else if (check == &MenuChecks::loop)
        setOption({{check, &PlaySettings::LoopPlay, on}, {&MenuChecks::autoExit, &PlaySettings::AutoExit, !on}});
    else if (check == &MenuChecks::fullScreen)
        setOption({{check, &PlaySettings::FullScreen, on}});
    else if (check == &MenuChecks::control || check == &MenuChecks::skipIdle)
        setOption({{check, nullptr, on}});
    // The auto scale lays the picture out anew: setAutoScale; the exit at
    // the end is the loop's other side.
}

void Engine::redrawTime() {
    // Playing, the next frame step draws it or leaves it out; a picture that
    // stands still shows it at once.
    if (!section_ || play_.counter() <= 0 || play_.frame().empty() || transport_.moving()) return;
    restoreTimeCorner();
    if (settings_.ShowTime == 1 && picture_.overlays().time)
        picture_.drawTime(play_.frame(), play_.counter() - 1, play_.count(), clock_.frameInterval());
    redrawPicture();
}

void Engine::setAutoScale(bool on, QSize clientArea) {
    picture_.setAutoScale(on, clientArea);
    setOption({{&MenuChecks::autoScale, &PlaySettings::AutoScale, on}});
}

}  // namespace capsule
