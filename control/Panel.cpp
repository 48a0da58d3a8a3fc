// The positioning panel: a strip that stands for the whole recording, a step
// back and forward, and a frame number to go to. Every operation pauses
// first (not during fast play), and a jump between key points rebuilds the
// frame from the key frame before it, with its progress on the strip.

#include "control/ControlForm.h"

#include "engine/Canvas.h"
#include "engine/Playback.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace capsule {

int StripX(int32_t f, int32_t frameCount, int width) {
    if (frameCount <= 1) return 0;  // one frame: no distance to spread it over
    const float r = float(double(f) / double(frameCount - 1));
    return int(double(width) * double(r));
}

int32_t StripFrame(int x, int32_t frameCount, int width) {
    const double n = double(x - 2) * double(frameCount) / double(width - 4);
    int64_t frame = int64_t(n);
    if (frame >= frameCount) frame = frameCount - 1;
    if (frame < 0) frame = 0;
    return int32_t(frame);
}

TStrip::TStrip(QWidget* parent) : QWidget(parent), canvas(kStripWidth, kStripHeight, QImage::Format_RGB32) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);  // the preview follows the pointer without a button held
    canvas.fill(palette().color(QPalette::Button));
}

void TStrip::paintEvent(QPaintEvent*) { QPainter(this).drawImage(0, 0, canvas); }
void TStrip::mousePressEvent(QMouseEvent* e) { emit pressed(int(e->position().x())); }
void TStrip::mouseMoveEvent(QMouseEvent* e) {
    emit moved(int(e->position().x()), bool(e->buttons() & Qt::LeftButton));
}
void TStrip::mouseReleaseEvent(QMouseEvent* e) { emit released(int(e->position().x())); }
void TStrip::leaveEvent(QEvent* e) {
    emit pointerLeft();
    QWidget::leaveEvent(e);
}

void TControlForm::buildPanel() {
    Image1 = new TStrip(Panel2);
    Image1->setGeometry(1, 1, kStripWidth, kStripHeight);
    auto button = [this](int left, const char* text) {
        auto* b = new QToolButton(Panel2);
        b->setGeometry(left, 34, 45, 22);
        b->setText(QString::fromUtf8(text));
        b->setFont(SongFont());
        // Raised, with a border: they are buttons, not labels.
        b->setAutoRaise(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    SpeedButton5 = button(9, "前一帧");
    SpeedButton6 = button(57, "后一帧");
    Label2 = new QLabel(QStringLiteral("当前帧:"), Panel2);
    Label2->setGeometry(128, 40, 46, 13);
    Label2->setFont(SongFont());
    Edit1 = new QLineEdit(Panel2);
    Edit1->setGeometry(176, 36, 41, 21);
    Button10 = new QPushButton(QStringLiteral("定位"), Panel2);
    Button10->setGeometry(223, 36, 49, 21);
    Edit2 = new QLineEdit(Panel2);
    Edit2->setGeometry(-888, 44, 41, 21);
    Edit2->setFocusPolicy(Qt::ClickFocus);
    setTabOrder(Edit1, Button10);

    connect(Image1, &TStrip::pressed, this, [this](int) { Image1MouseDown(); });
    connect(Image1, &TStrip::moved, this, [this](int x, bool left) {
        Image1MouseMove(x, left);
        previewOnStrip(x);
    });
    connect(Image1, &TStrip::pointerLeft, this, [this] { endPreview(); });
    connect(Image1, &TStrip::released, this, [this](int x) { Image1MouseUp(x); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    // Enter in the number does what the button does.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Button10Click(); });
    Edit1->installEventFilter(this);
}

bool TControlForm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && watched != Edit1) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) {
            emit keyPressed(key->key(), key->modifiers());
            return true;
        }
    }
    // Under a window manager the click that activates this window gives the
    // focus to the number before the press arrives: the focus coming in, or
    // the window coming back, makes the next click one that selects.
    if (watched == Edit1 && e->type() == QEvent::FocusIn) edit1FocusArrived_ = true;
    if (watched == Edit1 && e->type() == QEvent::MouseButtonPress) {
        edit1HadFocus_ = Edit1->hasFocus() && isActiveWindow() && !edit1FocusArrived_;
        edit1FocusArrived_ = false;
    }
    if (watched == Edit1 && e->type() == QEvent::MouseButtonRelease) {
        Edit1Click();
        // The click that brings the focus into the number selects it, so that
        // typing replaces it; a click into a number being edited places the
        // cursor as usual.
        if (!edit1HadFocus_) Edit1->selectAll();
    }
    return QWidget::eventFilter(watched, e);
}

void TControlForm::focusEdit1() {
    // After a message box the player window is the active one again: the
    // number is typed into this window only once it is active.
    activateWindow();
    Edit1->setFocus();
    Edit1->selectAll();
}

void TControlForm::SpeedButton4Click() {
    if (SpeedButton4->isChecked()) {
        setFixedSize(282, 146);
        refreshdingwei(engine_.play().counter());
    } else {
        setFixedSize(282, 76);
        endPreview();  // the strip is out of sight
    }
}

void TControlForm::refreshdingwei(int32_t number) {
    if (!SpeedButton4->isChecked()) return;
    if (isVisible()) Edit2->setFocus();
    Edit1->setText(QString::number(number));
    DrawStrip(engine_.play().counter(), engine_.play().counter());
}

void TControlForm::DrawStrip(int32_t current, int32_t other) {
    const int32_t count = engine_.play().count();
    stripCurrent_ = current;
    stripOther_ = other;
    QPainter p(&Image1->canvas);
    p.setBrush(palette().color(QPalette::Button));
    p.setPen(QPen(pen_, 1));
    p.drawRect(-1, -1, kStripWidth + 1, kStripHeight + 1);
    // The clicks and idle spans under the track line, the pointers above it.
    DrawStripMarks(p, marks_, kStripWidth);
    const int middle = kStripHeight / 2;
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(2, middle + 1, kStripWidth - 2, middle + 1);
    auto marker = [&](int32_t frame, const QColor& colour) {
        const int x = StripX(frame, count, kStripWidth);
        p.setPen(QPen(colour, 1));
        p.setBrush(Qt::NoBrush);
        const QPolygon outline({QPoint(x, middle - 1), QPoint(x + 2, middle - 6), QPoint(x + 2, middle - 11),
                                QPoint(x - 2, middle - 11), QPoint(x - 2, middle - 6)});
        p.drawPolygon(outline);
        pen_ = colour;
    };
    marker(current, Qt::black);
    if (other != current) marker(other, QColor(0, 0, 255));
    p.end();
    Image1->update();
}

void TControlForm::DrawSeekProgress(int64_t applied, int64_t key, int64_t target) {
    if (target == key) return;
    const int32_t right = int32_t((applied - key) * 272 / (target - key));
    QPainter p(&Image1->canvas);
    p.setPen(QPen(pen_, 1));
    p.setBrush(QColor(0, 0, 255));
    p.drawRect(QRect(QPoint(2, 18), QPoint(right - 1, 21)));
    p.end();
    Image1->repaint();
}

void TControlForm::pauseFirst() { engine_.pauseForStep(); }

void TControlForm::Image1MouseDown() { pauseFirst(); }

void TControlForm::Image1MouseMove(int x, bool leftHeld) {
    if (!leftHeld) return;
    const int32_t n = StripFrame(x, engine_.play().count(), kStripWidth);
    Edit1->setText(QString::number(n + 1));
    DrawStrip(engine_.play().counter(), n);
}

void TControlForm::Image1MouseUp(int x) {
    const int32_t n = StripFrame(x, engine_.play().count(), kStripWidth);
    if (n == engine_.play().counter()) {
        DrawStrip(n, n);
        return;
    }
    jumpTo(n);
}

void TControlForm::jumpTo(int32_t n) {
    engine_.goToFrame(n, [this](int64_t applied, int64_t key, int64_t target) {
        DrawSeekProgress(applied, key, target);
    });
    placeThumbAt(n);
}

void TControlForm::placeThumbAt(int32_t n) {
    // The thumb goes on the first key point at or after the frame, without a seek.
    const int pairs = keyPointCount();
    int i = 0;
    while (i < pairs && keyFrame(i) < n) ++i;
    LastTrackPos = std::min(i, TrackBar1->maximum());
    TrackBar1->setValue(LastTrackPos);
}

void TControlForm::SpeedButton5Click() {
    const int32_t n = engine_.stepBack([this](int64_t applied, int64_t key, int64_t target) {
        DrawSeekProgress(applied, key, target);
    });
    if (n >= 0) placeThumbAt(n);
}

void TControlForm::SpeedButton6Click() { engine_.stepForward(); }

void TControlForm::Edit1Click() {
    if (engine_.transport().shown() == Transport::Paused) return;
    pauseFirst();
    Edit1->setFocus();
    Edit1->selectAll();
}

void TControlForm::Button10Click() {
    pauseFirst();
    const auto v = StrToInt(Edit1->text().toStdString());
    if (!v || *v < 1 || *v > engine_.play().count()) {
        // The written text, and the numbers it takes.
        engine_.showMessage("输入的数据有误\n请输入 1 到 " + std::to_string(engine_.play().count()) + " 之间的帧号");
        focusEdit1();
        return;
    }
    const int32_t target = *v - 1;
    if (target == engine_.play().counter()) return;
    jumpTo(target);
}

}  // namespace capsule
