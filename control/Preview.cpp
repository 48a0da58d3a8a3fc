// The floating preview and the texts under it.

#include "control/Preview.h"

#include "control/ControlForm.h"
#include "files/TimeText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace capsule {

QString ClockText(int64_t ms) { return QString::fromStdString(MinutesSeconds(ms)); }

// The time shown is the frame's start, so for a frame of the section it stays below the length:
// frame 74 of 75 at 200 ms gives 14800 ms against 15000 ms.
QString PreviewCaption(int64_t frame, int64_t frameCount, int64_t interval, bool numbered) {
    const QString time = ClockText(frame * interval) + QLatin1Char('/') + ClockText(frameCount * interval);
    if (!numbered) return time;
    return QStringLiteral("帧 ") + QString::number(frame + 1) + QStringLiteral("  ") + time;
}

namespace {

constexpr int kBorder = 1, kGap = 3;
// How far above the owner window the preview's lower edge stays.
constexpr int kAbove = 4;

}  // namespace

// Qt::ToolTip makes this a top-level window although it has a parent, so move() takes global
// coordinates; the parent still deletes it.
TPreviewPopup::TPreviewPopup(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
    setObjectName(QStringLiteral("Preview"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFont(SongFont());
}

void TPreviewPopup::showPicture(const QImage& picture, const QString& caption, int64_t frame, QPoint pointer) {
    picture_ = picture;
    caption_ = caption;
    frame_ = frame;
    const QFontMetrics fm(font());
    // The wider of picture and caption decides, the caption with 8 pixels to spare: a 160 pixel
    // picture over a 100 pixel caption gives 162.
    const int width = std::max(picture.width(), fm.horizontalAdvance(caption) + 8) + 2 * kBorder;
    const int height = picture.height() + kGap + fm.height() + kGap + 2 * kBorder;
    resize(width, height);
    // follow() places the window by its width() and height(), so the resize has to come first.
    follow(pointer);
    show();
    update();
}

void TPreviewPopup::follow(QPoint pointer) {
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(pointer - QPoint(2000, 2000), QSize(4000, 4000));
    // Above the owner window, never over its own buttons; below it when
    // the window stands at the top of the screen.
    const QRect owner = parentWidget() ? parentWidget()->window()->frameGeometry() : QRect(pointer, QSize(1, 1));
    int x = pointer.x() - width() / 2;
    // With the owner's top at 500, the pointer at 700 and a height of 120, y is 376.
    int y = std::min(pointer.y(), owner.top()) - height() - kAbove;
    // std::clamp needs an upper bound that is not below the lower one. The inner max keeps that
    // true for a popup wider than the screen, which then starts at the left edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - width()));
    // bottom() is the last row inside the owner, hence the extra 1: a bottom of 99 puts the popup
    // at 104, with four rows free.
    if (y < area.top()) y = std::max(pointer.y(), owner.bottom()) + kAbove + 1;
    move(x, y);
}

void TPreviewPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawImage((width() - picture_.width()) / 2, kBorder, picture_);
    const QRect text(kBorder, kBorder + picture_.height() + kGap, width() - 2 * kBorder,
                     height() - picture_.height() - kGap - 2 * kBorder);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, caption_);
}

}  // namespace capsule
