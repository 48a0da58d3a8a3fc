// The player window: creation, window set-up from the stored settings, the
// first show, the layout on resize, keys, and the close.

#include "player/PlayForm.h"

#include "player/Find.h"
#include "player/KeyList.h"

#include "audio/ui/ExtractProgressWindow.h"
#include "payload/Text.h"
#include "engine/Canvas.h"
#include "engine/Overlays.h"
#include "player/Resume.h"
#include "player/SeekBar.h"
#include "player/TextSelection.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <QTimer>

#include <algorithm>
#include <utility>

namespace capsule {

TImage::TImage(QWidget* parent, const Bitmap& picture) : QWidget(parent), picture_(picture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    clickWait_ = new QTimer(this);
    clickWait_->setSingleShot(true);
    connect(clickWait_, &QTimer::timeout, this, &TImage::clicked);
}

QImage TImage::view() { return Wrap(picture_); }

namespace {

// Two bars on a dark disc: ours, drawn over the picture, never into it.
class TPauseMark : public QWidget {
public:
    explicit TPauseMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pauseMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(40, 40);
        setAccessibleName(QString::fromUtf8("暂停"));
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(13, 11, 5, 18), 1, 1);
        p.drawRoundedRect(QRectF(22, 11, 5, 18), 1, 1);
    }
};

}  // namespace

void TImage::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Only what changed is copied: a cursor sub-step touches two small squares.
    if (!picture_.empty()) p.drawImage(e->rect(), view(), e->rect());
}

void TImage::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressedAt_ = e->position().toPoint();
    dragging_ = false;
    // A third press soon after a Shift+double click, where it was: the line.
    const bool third = doubleTime_ >= 0 && QDateTime::currentMSecsSinceEpoch() - doubleTime_ <= QApplication::doubleClickInterval() &&
                       (pressedAt_ - doubleAt_).manhattanLength() < QApplication::startDragDistance();
    doubleTime_ = -1;
    if (third && (e->modifiers() & Qt::ShiftModifier) && selects && selects()) {
        clickWait_->stop();
        tripleRelease_ = true;
        emit picked(pressedAt_, 3);
    }
}

// While paused a drag chooses words; a press and release that moved less
// than the drag distance is still a click.
void TImage::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || tripleRelease_ || secondRelease_) return;
    const QPoint at = e->position().toPoint();
    if (!dragging_ && (!selects || !selects() || (at - pressedAt_).manhattanLength() < QApplication::startDragDistance()))
        return;
    dragging_ = true;
    emit dragged(QRect(pressedAt_, at).normalized(), false);
}

// A click is the left button's, released over the picture. It waits out the
// double-click interval: the first click of a double click must not pause.
void TImage::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (std::exchange(dragging_, false)) {
        emit dragged(QRect(pressedAt_, e->position().toPoint()).normalized(), true);
        return;
    }
    if (std::exchange(tripleRelease_, false)) return;
    if (!rect().contains(e->position().toPoint())) return;
    if (std::exchange(secondRelease_, false)) return;
    clickWait_->start(QApplication::doubleClickInterval());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    clickWait_->stop();
    secondRelease_ = true;
    if ((e->modifiers() & Qt::ShiftModifier) && selects && selects()) {
        doubleAt_ = e->position().toPoint();
        doubleTime_ = QDateTime::currentMSecsSinceEpoch();
        emit picked(doubleAt_, 2);
        return;
    }
    emit doubleClicked();
}

QSize FittedClientSize(int w, int h, const QRect& available, QSize decoration) {
    return {std::max(1, std::min(w, available.width() - decoration.width())),
            std::max(1, std::min(h, available.height() - decoration.height()))};
}

QSize TPlayForm::decoration() const {
    const QSize framed = frameGeometry().size() - size();
    if (framed.width() > 0 || framed.height() > 0 || windowFlags().testFlag(Qt::FramelessWindowHint)) return framed;
    return {8, 40};
}

QPoint KeepOnScreen(QPoint at, QSize outer, const QRect& available) {
    const int x = std::max(available.left(), std::min(at.x(), available.right() + 1 - outer.width()));
    const int y = std::max(available.top(), std::min(at.y(), available.bottom() + 1 - outer.height()));
    return {x, y};
}

void TPlayForm::placeAt(QPoint at) {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Before the window system has framed the window its outer size is
    // guessed: the frame adds a title bar and borders, which must fit too.
    move(KeepOnScreen(at, size() + decoration(), screen->availableGeometry()));
}

EngineServices EngineServicesFor(const PlayerServices& s, std::function<QWidget*()> window,
                                 std::function<QSize(int, int, bool)> displayArea) {
    EngineServices e;
    e.displayArea = std::move(displayArea);
    e.makeProgress = [window = std::move(window)]() -> std::unique_ptr<ExtractProgress> {
        return std::make_unique<JdFormProgress>(window());
    };
    e.timers = s.timers;
    e.messages = s.messages;
    e.terminal = s.terminal;
    e.sound = s.sound;
    e.signalNamedEvent = s.signalNamedEvent;
    e.soundPath = s.soundPath;
    return e;
}

TPlayForm::TPlayForm(std::string path, Engine& engine, PlayerServices services)
    : path_(std::move(path)), services_(std::move(services)), engine_(engine) {
    // The design-time look: white, no border, maximised, captioned "Play".
    setWindowTitle(QStringLiteral("Play"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowState(Qt::WindowMaximized);
    setFocusPolicy(Qt::StrongFocus);
    Image1 = new TImage(this, engine_.picture().bitmap());
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 0, 0);
    connect(Image1, &TImage::clicked, this, [this] { N6Click(); });
    connect(Image1, &TImage::doubleClicked, this, [this] { N1Click(); });
    Image1->selects = [this] { return selects(); };
    connect(Image1, &TImage::dragged, this, [this](const QRect& area, bool done) { selectOnPicture(area, {}, 0, done); });
    connect(Image1, &TImage::picked, this, [this](QPoint at, int clicks) { selectOnPicture({}, at, clicks, true); });
    selection_ = new TTextSelection(this);
    pauseMark_ = new TPauseMark(this);
    // Over the picture, brought up by the pointer moving over the window.
    seekBar_ = new TSeekBar(engine_, this, Image1);
    buildMenu();
    engine_.addListener(this);
    FormCreate();
}

TPlayForm::~TPlayForm() {
    // The find bar's index build reads the recording, which may outlive the window.
    delete find_;
    engine_.removeListener(this);
}

void TPlayForm::FormCreate() {
    if (!engine_.open(path_)) return;
    firstShow_ = true;
    repareplay1();
}

void TPlayForm::repareplay1() {
    const PlaySettings& s = engine_.settings();
    backColor_ = FromColorRef(s.BackColor);
    update();
    const QString title = QString::fromStdString(GbkToUtf8(s.Title));
    // Also the task bar's text. Not the application's display name: the
    // desktop would append that to every other window's title.
    setWindowTitle(title);
    setWindowFlag(Qt::FramelessWindowHint, s.Sizeable != 1);
    setWindowState(s.Maximized != 0 ? Qt::WindowMaximized : Qt::WindowNoState);
    if (s.UseWindowPos == 1) placeAt(QPoint(s.WindowLeft, s.WindowTop));
    optionsChanged(engine_.checks());
}

void TPlayForm::paintEvent(QPaintEvent* e) {
    // The colour is painted, not set in the palette: the menus and windows
    // this one owns keep the desktop's colours.
    QPainter(this).fillRect(e->rect(), backColor_);
}

void TPlayForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TPlayForm::FormShow() {
    if (!firstShow_) return;
    buildSectionItems();
    buildExtraItems();
    startPlayback();
    firstShow_ = false;
}

QSize TPlayForm::displayArea(int frameWidth, int frameHeight, bool fullScreen) {
    if (fullScreen && services_.screenSize) return services_.screenSize();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // A maximised window keeps its size; before the window system has
        // given it (during the first show) the screen's free area stands in,
        // and the resize that follows lays the picture out again.
        if (isVisible() && size() != QSize(0, 0) && !firstShow_) return size();
        return (windowState() & Qt::WindowFullScreen) ? screen->size() : screen->availableSize();
    }
    // A frame larger than the screen's free area gets the free area: the
    // window, its close box and its edges stay on the screen.
    resize(FittedClientSize(frameWidth, frameHeight, screen->availableGeometry(), decoration()));
    const QSize area = size();  // what the window system gave
    // Centring belongs to the window's set-up from the first section; it
    // waits until the window has the frame's size. Later sections leave the
    // window where the user has it.
    if (firstShow_ && engine_.settings().UseWindowPos != 1)
        placeAt(screen->availableGeometry().center() - QPoint(area.width() / 2, area.height() / 2));
    return area;
}

void TPlayForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The note keeps to the bottom left corner, also when the window system
    // gives the window its size after the first show.
    placeNote();
    if (find_ && find_->isVisible()) find_->place();
    if (keyHelp_ && keyHelp_->isVisible()) keyHelp_->fitToParent();
    FormResize();
    placePauseMark();
}

void TPlayForm::FormResize() {
    if (firstShow_ || !engine_.section() || engine_.transport().is(Transport::Ended)) return;
    if (!layoutChanging_) engine_.suspendSteps();
    const QSize outer = frameGeometry().size();
    if (outer.width() > 10 && outer.height() > 10) engine_.relayout(size());
    if (!layoutChanging_) engine_.resumeSteps();
}

void TPlayForm::frameStepping(int32_t frame) {
    showTitle(frame);
    selection_->frameShown(engine_.play().section(), frame);
    if (services_.progress) services_.progress(frame, engine_.play().count());
}

void TPlayForm::readoutsChanged() {
    if (engine_.play().counter() > 0) showTitle(engine_.play().shown());
}

void TPlayForm::showTitle(int32_t frame) {
    const int32_t count = engine_.play().count(), interval = engine_.clock().frameInterval();
    QString title = QString::fromStdString(PlayTimeOf(frame, count, interval) + SpeedSuffix(engine_.clock().speed()) + " ") +
                    engine_.picture().titleText();
    // In a file of several sections the title also names the one playing.
    const Recording* r = engine_.recording();
    if (r && r->multi())
        title += QString::fromStdString(" [" + std::to_string(engine_.play().section() + 1) + ". " +
                                        GbkToUtf8(r->entry(engine_.play().section()).name) + "]");
    setWindowTitle(title);
}

void TPlayForm::pictureChanged(const QRect& area) {
    if (area.isEmpty())
        Image1->update();
    else
        Image1->update(area);
}

void TPlayForm::layoutChanged(const ImageLayout& l) {
    Image1->setGeometry(l.left, l.top, l.width, l.height);
    placeSelection();
    placePauseMark();
}


void TPlayForm::placePauseMark() {
    if (!pauseMark_) return;
    // The picture's visible top right corner, inside the window, under the
    // corner the time read-out takes; the caption usually stands top left.
    const QRect seen = Image1->geometry().intersected(rect());
    const QRect area = seen.isEmpty() ? rect() : seen;
    pauseMark_->move(std::max(area.left(), area.right() + 1 - pauseMark_->width() - 12), area.top() + 28);
    pauseMark_->raise();
}

void TPlayForm::closeRequested() { close(); }

void TPlayForm::keyPressEvent(QKeyEvent* e) {
    // Every key is consumed: the keyboard belongs to the player.
    handleKey(e->key(), e->modifiers());
    e->accept();
}

void TPlayForm::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

void TPlayForm::FormClose() {
    if (closed_) return;
    // Set first: the close waits with the event loop running, and a second
    // close request met there has nothing more to do.
    closed_ = true;
    rememberPlace();
    engine_.close();
    emit closing();
    QCoreApplication::quit();
}

}  // namespace capsule
