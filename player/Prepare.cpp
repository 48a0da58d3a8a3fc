// Preparing a recording or section for playback, and the clock.

#include "player/Unit1.h"

#include "audio/ExtractSound.h"
#include "audio/ui/Unit3.h"
#include "payload/Errors.h"
#include "payload/Text.h"
#include "player/Canvas.h"

#include <QGuiApplication>
#include <QScreen>

namespace capsule {

// Takes the section numbered CurrentSection from the file to the playing state, with start and end
// replacing the bounds in its table entry. Settings, sound, layout and the first picture are
// prepared in that order, since layoutImage reads the settings and frame size set here, and
// startSound needs the SoundOn and play range decided earlier. The clock starts once the picture
// is complete, and the sound follows it. From then on the two timer ticks drive playback, with
// StepState deciding whether a tick asks for a step or is only counted.
void TPlayForm::repareplay2(const std::string& path, int64_t start, int64_t end) {
    std::unique_ptr<RecordingFile> file;
    try {
        file = RecordingFile::Open(path);
    } catch (const FileAccessError&) {
        message("failed1");
        return;
    }
    if (!exe_) return;
    // The old reader was built from the section that is about to be replaced, so it goes first. If
    // loading then fails, neither a reader nor a section is left.
    reader_.reset();
    SectionEntry entry = sections.sections[size_t(CurrentSection)];
    entry.start = start;
    entry.end = end;
    try {
        section = LoadSection(*file, entry, CurrentSection);
    } catch (const PayloadError& e) {
        section.reset();
        damaged(e.what());
        return;
    }
    const Section& s = *section;
    settings = s.settings;  // the live options now come from this section
    titleText_ = QString::fromStdString(GbkToUtf8(s.settings.Title));
    captionText_ = QString::fromStdString(GbkToUtf8(s.caption.Text));
    setupSound(*file);
    // The file was needed for the section and its sound block; the frame reader below is built on
    // exe_ instead.
    file.reset();
    VideoStart = s.videoStart;

    TimeBackground.reset(100, 20);
    TimeFont = MakeFont(QStringLiteral("宋体"), 10, true);

    frameWidth = s.header.FrameWidth();
    frameHeight = s.header.FrameHeight();
    FrameInterval = s.header.FrameInterval();
    reader_ = std::make_unique<FrameReader>(*exe_, s, [this](std::string_view m) { message(std::string(m)); });
    layoutImage();

    PauseChecked = false;
    FastPlayChecked = false;
    PlayRange = false;
    // A range on the command line counts only for a recording with a single section.
    if (!sections.multi) {
        if (const auto range = ParsePlayRange(commandLine, s.header.FrameCount())) {
            PlayRange = true;
            RangeStart = range->start;
            RangeEnd = range->end;
        }
    }
    FrameCount = s.header.FrameCount();

    CursorState cursor{0, 0, CursorIcon};
    try {
        FrameBitmap.reset(frameWidth, frameHeight);
        if (PlayRange) {
            if (!reader_->RenderToFrame(RangeStart, FrameBitmap, cursor))
                throw PayloadError("frame " + std::to_string(RangeStart) + " cannot be rebuilt");
            // The counter is one past the frame just rebuilt: a range starting at 10 gives 11, as
            // the first record gives 1 below.
            FrameCounter = RangeStart + 1;
        } else {
            reader_->applyFirstRecord(FrameBitmap, cursor);
            FrameCounter = 1;
        }
        CursorX = float(cursor.x);
        CursorY = float(cursor.y);
        CursorIcon = cursor.icon;
        SubStepCount = 0;

        const CaptionText& c = s.caption;
        CaptionFont = QFont();
        if (!c.Text.empty())
            CaptionFont = MakeFont(QString::fromStdString(GbkToUtf8(c.FontName)), c.FontSize, c.Bold == 1,
                                   c.Italic == 1, c.Underline == 1, c.StrikeOut == 1);
        drawCaption();
        if (s.header.HasCursor() && CursorIcon) CursorBackground.reset(CursorIcon->width, CursorIcon->height);
        showFirstFrame();
        // Keeps the top right 100 by 20 pixels of the frame; in a frame 800 wide they begin at x
        // 700.
        CopyRect(TimeBackground, 0, 0, FrameBitmap, FrameBitmap.width - 100, 0, 100, 20);
        TimeOverlayFrame = 0;
        TimeOverlayDrawn = false;
        if (s.header.HasCursor()) {
            // These words come from the reader's own stream, so they are read after the frame is
            // rebuilt, x before y, and only when the recording has a cursor.
            NextCursorX = float(reader_->stream().readWord());
            NextCursorY = float(reader_->stream().readWord());
        }
    } catch (const PayloadError& e) {
        damaged(e.what());
        return;
    }

    if (services_.signalNamedEvent) services_.signalNamedEvent("KVPLAYFF");
    startClock();
    PlayingFlag = true;
    StepState = 0;
    startSound();
}

// SoundOn ends as 1 only if the sound was both extracted and opened. Failures are reported by
// message and playback goes on without sound.
void TPlayForm::setupSound(RecordingFile& file) {
    SoundOn = 0;
    const Section& s = *section;
    if (!s.hasSound() || IsNoWav(commandLine) || !services_.sound) return;
    SoundOn = 1;
    std::string why;
    soundPath_ = services_.soundPath ? services_.soundPath(&why) : std::string();
    // Stays -1 when there is no path, so that case gives "failed2" and then the message below too.
    int result = -1;
    if (soundPath_.empty()) {
        message("failed2");
    } else {
        ExtractContext context;
        context.showExtractProgress = s.settings.ShowExtractProgress;
        context.multiSection = sections.multi;
        context.sectionNumber = CurrentSection + 1;
        context.notify = [this](std::string_view m) { message(std::string(m)); };
        context.makeProgress = [this]() -> std::unique_ptr<ExtractProgress> {
            return std::make_unique<JdFormProgress>(this);
        };
        // The sound block ends where the section's video begins.
        StreamReader block(file, s.soundStart(), s.videoStart, "sound block of section " + std::to_string(s.index));
        result = ExtractSound(context, soundPath_, block, s.settings.SoundCoding);
    }
    if (result == -1) {
        message("读取声音失败");
        SoundOn = 0;
        return;
    }
    if (services_.sound->open(soundPath_) != 0) {
        message("打开声音设备失败");
        SoundOn = 0;
    }
}

void TPlayForm::startSound() {
    if (SoundOn != 1) return;
    // With a play range the sound starts at the position matching RangeStart, so that it agrees
    // with the picture.
    if (services_.sound->playFrom(PlayRange ? SoundPosition(FrameInterval, RangeStart) : 0) != 0) {
        message("播放声音失败");
        services_.sound->close(true);
        SoundOn = 0;
    }
}

void TPlayForm::layoutImage() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    QSize area;
    // Full screen from the settings comes first; without a screenSize service the window's own
    // state decides.
    if (settings.FullScreen == 1 && services_.screenSize) {
        area = services_.screenSize();
    } else if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        area = (windowState() & Qt::WindowFullScreen) ? screen->size() : screen->availableSize();
    } else {
        resize(frameWidth, frameHeight);
        // Read back from the window, which may not have taken exactly the size asked for.
        area = size();
        // Centring belongs to the window's set-up from the first section; it
        // waits until the window has the frame's size. Later sections leave
        // the window where the user has it.
        if (firstShow_ && settings.UseWindowPos != 1)
            move(screen->availableGeometry().center() - QPoint(area.width() / 2, area.height() / 2));
    }
    const ImageLayout l = LayoutImage(frameWidth, frameHeight, area.width(), area.height(), settings.AutoScale);
    Image1->setGeometry(l.left, l.top, l.width, l.height);
    Image1->setPictureSize(l.width, l.height);
    StretchMode = l.stretch;
}

void TPlayForm::startClock() {
    TimerService& t = *services_.timers;
    // The period begun here is ended by endPeriod(1) in stopClock.
    if (!t.getDevCaps() || t.beginPeriod(1) == kTimerNoCanDo) {
        message("设置定时器失败");
        return;
    }
    clockStarted_ = true;
    SubStepsPerFrameValue = SubStepsPerFrame(FrameInterval);
    SubStepLimit = SubStepsPerFrameValue;
    FrameTimer = t.setEvent(FrameInterval, [this] { FrameTimerTick(); });
    if (FrameTimer == 0) message("设置定时器1失败");
    // The cursor timer divides the frame interval: an interval of 100 with 5 sub-steps gives a
    // tick every 20.
    CursorTimer = t.setEvent(FrameInterval / SubStepsPerFrameValue, [this] { CursorTimerTick(); });
    if (CursorTimer == 0) message("设置定时器2失败");
}

// Both timers and the period are ended whatever report says; it only decides whether failures are
// shown.
void TPlayForm::stopClock(bool report) {
    TimerService& t = *services_.timers;
    if (t.killEvent(FrameTimer) != 0 && report) message("error1");
    if (t.killEvent(CursorTimer) != 0 && report) message("error2");
    if (t.endPeriod(1) != 0 && report) message("error3");
    FrameTimer = CursorTimer = 0;
    clockStarted_ = false;
}

void TPlayForm::FrameTimerTick() {
    int32_t state = StepState.load();
    if (state == 0 && (FastPlayChecked || PlayingFlag)) {
        // The tick draws nothing itself: the posted event is handled in the window's event loop,
        // and Qt deletes it afterwards.
        QCoreApplication::postEvent(this, new QEvent(kFrameStepEvent));
        return;
    }
    // A tick missed while a frame step runs; the step catches up on it.
    while (state > 0 && !StepState.compare_exchange_weak(state, state + 1)) {
    }
}

void TPlayForm::CursorTimerTick() {
    if (!FastPlayChecked && StepState == 0) {
        CursorStepBusy = 1;
        sendCursorStep();
        CursorStepBusy = 0;
    } else {
        // During fast play or a frame step the cursor is not moved, but the sub-step still counts.
        ++SubStepCount;
    }
}

}  // namespace capsule
