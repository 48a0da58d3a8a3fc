// The pictures of the control window's tool buttons, drawn as shapes so they
// stay crisp at every screen density and follow the theme's text colour.

#include "control/ControlForm.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace capsule {

namespace {

// Draws the picture on a 16 x 16 grid scaled to `size` pixels.
QPixmap Draw(ToolPicture picture, int size, const QColor& ink) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (picture) {
        case ToolPicture::Restart: {  // a bar and a triangle pointing back to it
            p.drawRect(QRectF(3, 3, 2, 10));
            QPainterPath back;
            back.moveTo(13, 3);
            back.lineTo(13, 13);
            back.lineTo(5.5, 8);
            back.closeSubpath();
            p.drawPath(back);
            break;
        }
        case ToolPicture::Pause:
            p.drawRect(QRectF(4, 3, 3, 10));
            p.drawRect(QRectF(9, 3, 3, 10));
            break;
        case ToolPicture::Stop:
            p.drawRect(QRectF(4, 4, 8, 8));
            break;
        case ToolPicture::Fast:  // two triangles forward
            for (double x : {2.0, 8.0}) {
                QPainterPath tri;
                tri.moveTo(x, 3);
                tri.lineTo(x + 6, 8);
                tri.lineTo(x, 13);
                tri.closeSubpath();
                p.drawPath(tri);
            }
            break;
    }
    return pixmap;
}

}  // namespace

QIcon MakeToolIcon(ToolPicture picture) {
    const QPalette palette = QGuiApplication::palette();
    QIcon icon;
    for (int size : {16, 32}) {
        icon.addPixmap(Draw(picture, size, palette.color(QPalette::ButtonText)), QIcon::Normal);
        icon.addPixmap(Draw(picture, size, palette.color(QPalette::Disabled, QPalette::ButtonText)), QIcon::Disabled);
    }
    return icon;
}

}  // namespace capsule
