#pragma once
// The player window: plays the recording appended to a file.

#include "payload/Bitmap.h"
#include "payload/FileSource.h"
#include "payload/Ico.h"
#include "payload/Layout.h"
#include "payload/Records.h"
#include "platform/Platform.h"
#include "player/Playback.h"

#include <QEvent>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace capsule {

// Window messages of the player window.
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_FRAMESTEP = WM_USER + 16;   // 1040
inline constexpr int WM_CURSORSTEP = WM_USER + 17;  // 1041
inline constexpr QEvent::Type kFrameStepEvent = QEvent::Type(QEvent::User + WM_FRAMESTEP);
inline constexpr QEvent::Type kCursorStepEvent = QEvent::Type(QEvent::User + WM_CURSORSTEP);

// What the player window needs from the system. Tests hand in doubles for the
// clock, the sound device and the message boxes; everything else is real.
struct PlayerServices {
    TimerService* timers = nullptr;
    MessageBoxes* messages = nullptr;
    SoundDevice* sound = nullptr;
    std::function<bool(const std::string&)> signalNamedEvent = SignalNamedEventIfExists;
    // The screen's size, for the full-screen display area.
    std::function<QSize()> screenSize;
    // Where the sound track is extracted to; "" with a reason when there is no place.
    std::function<std::string(std::string*)> soundPath;
    // Called with each frame step's frame number (for headless progress).
    std::function<void(int32_t frame, int32_t count)> progress;
};

// The picture control: shows its picture bitmap at its own size.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);
    Bitmap picture;  // what the user sees
    QImage view();   // a QImage over `picture` without a copy
    void setPictureSize(int w, int h);
signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
};

class TPlayForm : public QWidget {
    Q_OBJECT
public:
    // path: the file holding the recording; commandLine: the player's command
    // line as one text (already checked against the buffer's length).
    TPlayForm(std::string path, std::string commandLine, PlayerServices services);
    ~TPlayForm() override;

    // --- start-up
    void FormCreate();
    void repareplay1(const std::string& path, int64_t start, int64_t end);
    void FormShow();
    // --- preparation and clock
    void repareplay2(const std::string& path, int64_t start, int64_t end);
    void FrameTimerTick();
    void CursorTimerTick();
    // --- the steps
    void FrameStep();
    void CursorStep();
    // --- transport (what exists so far)
    void restart();
    void playdjexei(int section);
    bool closed() const { return closed_; }
    // Releases a timer thread that waits for a cursor step (before the timers go away).
    void abandonSends();

    // Engine state (read by tests and by the control window later on).
    int32_t FrameCounter = 0;
    int32_t FrameCount = 0;
    int32_t FrameInterval = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    std::atomic<int32_t> StepState{0};
    std::atomic<bool> PlayingFlag{false};
    std::atomic<bool> FastPlayChecked{false};  // the fast-play item's check mark
    bool PauseChecked = false;                  // the pause item's check mark
    int32_t SubStepsPerFrameValue = 1;
    std::atomic<int32_t> SubStepCount{0};
    int32_t SubStepLimit = 0;
    float CursorX = 0, CursorY = 0, NextCursorX = 0, NextCursorY = 0;
    std::atomic<int32_t> CursorStepBusy{0};
    int32_t TimeOverlayFrame = 0;
    bool TimeOverlayDrawn = false;  // the read-out is in the FrameBitmap and not yet removed
    int32_t ClickMarkShown = 0;
    bool StretchMode = false;
    bool PlayRange = false;
    int32_t RangeStart = 0, RangeEnd = 0;
    int64_t VideoStart = 0;
    uint8_t SoundOn = 0;
    bool LoopChecked = false;      // "循环播放"
    bool AutoExitChecked = false;  // "结束自动退出"
    bool FullScreenChecked = false, ShowTimeChecked = false, AutoScaleChecked = false;
    int CurrentSection = 0;
    uint32_t FrameTimer = 0, CursorTimer = 0;

    SectionTable sections;
    PlaySettings settings;
    std::optional<Section> section;  // the section being played
    Bitmap FrameBitmap;
    Bitmap CursorBackground;
    Bitmap TimeBackground;
    std::shared_ptr<const capsule::CursorIcon> CursorIcon;
    QFont TimeFont, CaptionFont;
    TImage* Image1 = nullptr;
    std::string commandLine;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void message(const std::string& text);
    void startClock();
    void stopClock(bool report);
    void FormClose();
    void setupSound(RecordingFile& file);
    void startSound();
    void layoutImage();
    void showFirstFrame();
    void drawCaption();
    void drawTimeOverlay();
    void restoreTimeCorner();
    void drawClickMark(int entry);
    int findClickEntry();
    void showFrame(int clickEntry);
    void saveUnderCursor(Bitmap& canvas, float x, float y);
    void restoreUnderCursor(Bitmap& canvas, float x, float y);
    void drawCursor(Bitmap& canvas, float x, float y);
    void stretchFrameOntoImage();
    void FrameSkip();
    void seekToKeyPoint(int k);
    void endOfRecording();
    void damaged(const std::string& what);
    void sendCursorStep();
    void servePendingSend();

    std::string path_;
    PlayerServices services_;
    std::unique_ptr<RecordingFile> exe_;  // the long-lived read handle
    std::unique_ptr<FrameReader> reader_;
    bool firstShow_ = false;
    bool created_ = false;
    bool closed_ = false;
    bool clockStarted_ = false;
    bool damagedShown_ = false;
    std::string soundPath_;
    QString titleText_, captionText_;  // the section's texts, converted once

    // The cursor tick waits while the GUI thread draws its sub-step.
    std::mutex sendMutex_;
    std::condition_variable sendDone_;
    uint64_t sendsRequested_ = 0;
    uint64_t sendsServed_ = 0;
    std::atomic<bool> abandonSends_{false};
};

// Runs the player on `path` with the command line `commandLine` until its window
// closes; returns the exit status. Without a display it plays offscreen, says
// so, prints its progress and writes its messages to stderr.
int RunPlayer(int argc, char** argv, const std::string& path, const std::string& commandLine);

}  // namespace capsule
