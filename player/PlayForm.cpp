// The player window: creation, window set-up from the stored settings, the
// first show, the message map and the shutdown.

#include "player/Unit1.h"

#include "payload/Errors.h"
#include "payload/Text.h"
#include "player/Canvas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

namespace capsule {

TImage::TImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QImage TImage::view() { return Wrap(picture); }

void TImage::setPictureSize(int w, int h) {
    if (w != picture.width || h != picture.height) picture.reset(w, h, 0xFFFFFFFFu);
}

void TImage::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Only what changed is copied: a cursor sub-step touches two small squares.
    if (!picture.empty()) p.drawImage(e->rect(), view(), e->rect());
}

void TImage::mouseReleaseEvent(QMouseEvent*) { emit clicked(); }

TPlayForm::TPlayForm(std::string path, std::string commandLineText, PlayerServices services)
    : commandLine(std::move(commandLineText)), path_(std::move(path)), services_(std::move(services)) {
    // The design-time look: white, no border, maximised, captioned "Play".
    setWindowTitle(QStringLiteral("Play"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowState(Qt::WindowMaximized);
    setFocusPolicy(Qt::StrongFocus);
    Image1 = new TImage(this);
    Image1->setGeometry(0, 0, 0, 0);
    FormCreate();
}

void TPlayForm::abandonSends() {
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        abandonSends_ = true;
    }
    sendDone_.notify_all();
}

TPlayForm::~TPlayForm() {
    abandonSends();
    // After a close the clock is already stopped (and the timer service may be gone).
    if (clockStarted_ && !closed_) stopClock(false);
}

void TPlayForm::message(const std::string& text) {
    if (services_.messages) services_.messages->show(text);
}

void TPlayForm::damaged(const std::string& what) {
    // A damaged recording stops playback where it is; the window stays usable.
    PlayingFlag = false;
    if (!damagedShown_) message("录像文件已损坏 (the recording is damaged): " + what);
    damagedShown_ = true;
}

void TPlayForm::FormCreate() {
    try {
        exe_ = RecordingFile::Open(path_);
    } catch (const FileAccessError&) {
        message("failed1");
        return;
    }
    try {
        sections = ReadSectionTable(*exe_);
    } catch (const PayloadError& e) {
        exe_.reset();
        damaged(e.what());
        return;
    }
    CursorStepBusy = 0;
    firstShow_ = true;
    TimeBackground.reset(100, 20);
    TimeFont = MakeFont(QStringLiteral("宋体"), 10, true);
    created_ = true;
    repareplay1(path_, sections.sections[0].start, sections.sections[0].end);
}

void TPlayForm::repareplay1(const std::string&, int64_t start, int64_t end) {
    PlaySettings s;
    try {
        s = ReadSectionSettings(*exe_, start, end).second;
    } catch (const PayloadError& e) {
        damaged(e.what());
        return;
    }
    if (s.FullScreen == 0 && s.Sizeable == 0 && s.Maximized == 1) s.FullScreen = 1;
    settings = s;
    FullScreenChecked = s.FullScreen != 0;
    ShowTimeChecked = s.ShowTime != 0;
    AutoScaleChecked = s.AutoScale != 0;
    LoopChecked = s.LoopPlay != 0;
    AutoExitChecked = s.AutoExit != 0;

    QPalette pal = palette();
    pal.setColor(QPalette::Window, FromColorRef(s.BackColor));
    setPalette(pal);
    setWindowTitle(QString::fromStdString(GbkToUtf8(s.Title)));
    setWindowFlag(Qt::FramelessWindowHint, s.Sizeable != 1);
    if (s.FullScreen == 1)
        setWindowState(Qt::WindowFullScreen);
    else
        setWindowState(s.Maximized != 0 ? Qt::WindowMaximized : Qt::WindowNoState);
    if (s.UseWindowPos == 1) move(s.WindowLeft, s.WindowTop);
}

void TPlayForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TPlayForm::FormShow() {
    if (!firstShow_) return;
    CurrentSection = 0;
    const SectionEntry& first = sections.sections[0];
    repareplay2(path_, first.start, first.end);
    firstShow_ = false;
}

bool TPlayForm::event(QEvent* e) {
    if (e->type() == kFrameStepEvent) {
        FrameStep();
        return true;
    }
    if (e->type() == kCursorStepEvent) {
        servePendingSend();
        return true;
    }
    return QWidget::event(e);
}

void TPlayForm::sendCursorStep() {
    if (QThread::currentThread() == thread()) {
        CursorStep();
        return;
    }
    std::unique_lock<std::mutex> lock(sendMutex_);
    const uint64_t ticket = ++sendsRequested_;
    QCoreApplication::postEvent(this, new QEvent(kCursorStepEvent));
    sendDone_.wait(lock, [&] { return sendsServed_ >= ticket || abandonSends_.load(); });
}

void TPlayForm::servePendingSend() {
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

void TPlayForm::keyPressEvent(QKeyEvent* e) {
    // Escape closes the player; every other key is consumed.
    if (e->key() == Qt::Key_Escape) close();
    e->accept();
}

void TPlayForm::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

void TPlayForm::FormClose() {
    if (closed_) return;
    if (PlayingFlag || PauseChecked) {
        PlayingFlag = false;
        stopClock(true);
    }
    while (StepState != 0 && StepState != -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (CursorStepBusy != 0) {
        servePendingSend();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    StepState = -1;
    if (SoundOn == 1 && services_.sound) services_.sound->close(true);
    SoundOn = 0;
    reader_.reset();
    section.reset();
    exe_.reset();
    CursorIcon.reset();
    closed_ = true;
    QCoreApplication::quit();
}

}  // namespace capsule
