/*
 * Copies pixel rectangles directly and leaves text, ellipses and scaling to a QPainter working on
 * the bitmap's own memory. Wrap() supplies the QImage for that, so what is painted lands in the
 * bitmap with no copy back. In each drawing function the painter is declared after its image and
 * is therefore destroyed first, as Qt requires.
 */
#include "engine/Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capsule {

// Rows are packed at four bytes a pixel, and RGB32 ignores the top byte. The bitmap must outlive
// the image.
QImage Wrap(Bitmap& b) {
    return QImage(reinterpret_cast<uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                  QImage::Format_RGB32);
}

QImage Wrap(const Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                  QImage::Format_RGB32);
}

void CopyRect(Bitmap& dst, int dx, int dy, const Bitmap& src, int sx, int sy, int w, int h) {
    // Clip against the source, then against the destination, moving both origins together.
    auto clip = [&](int& a, int& b, int& len, int limitA, int limitB) {
        // With sx = -5, dx = 10 and w = 20, the copy becomes sx = 0, dx = 15 and w = 15. A length
        // may turn negative here; the test after both clips catches it.
        if (a < 0) b -= a, len += a, a = 0;
        if (b < 0) a -= b, len += b, b = 0;
        len = std::min({len, limitA - a, limitB - b});
    };
    clip(sx, dx, w, src.width, dst.width);
    clip(sy, dy, h, src.height, dst.height);
    if (w <= 0 || h <= 0) return;
    // memcpy forbids overlap, so this cannot shift pixels onto themselves within one bitmap.
    for (int y = 0; y < h; ++y)
        std::memcpy(dst.row(dy + y) + dx, src.row(sy + y) + sx, size_t(w) * 4);
}

void DrawText(Bitmap& b, int x, int y, const QString& text, const QFont& font, const QColor& color) {
    if (b.empty()) return;
    QImage image = Wrap(b);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(color);
    // Qt places text by its baseline, hence the ascent added to the top edge.
    p.drawText(x, y + QFontMetrics(font).ascent(), text);
}

void DrawEllipse(Bitmap& b, int left, int top, int right, int bottom, const QColor& color, int width) {
    if (b.empty()) return;
    QImage image = Wrap(b);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path is inset by half its width: from 0 to 20 with
    // width 4 it runs from 2 to 18.
    p.drawEllipse(QRectF(left + width / 2.0, top + width / 2.0, right - left - width, bottom - top - width));
}

void StretchDraw(Bitmap& dst, Bitmap& src) {
    if (dst.empty() || src.empty()) return;
    QImage out = Wrap(dst);
    const QImage in = Wrap(src);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, dst.width, dst.height), in);
}

QColor FromColorRef(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

namespace {

QString InstalledFace(const QString& face) {
    // The recording's faces are those of a Chinese Windows desktop.
    if (face == QStringLiteral("宋体") || face == QStringLiteral("新宋体") ||
        face.compare(QStringLiteral("SimSun"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Noto Serif CJK SC");
    if (face == QStringLiteral("黑体") || face == QStringLiteral("微软雅黑") ||
        face.compare(QStringLiteral("SimHei"), Qt::CaseInsensitive) == 0 ||
        face.compare(QStringLiteral("Microsoft YaHei"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Noto Sans CJK SC");
    // Other faces pass through unchanged, leaving any substitution to Qt.
    return face;
}

}  // namespace

QFont MakeFont(const QString& face, int points, bool bold, bool italic, bool underline, bool strikeOut) {
    QFont f(InstalledFace(face));
    // Sizes are points of a 96-dpi desktop, where the recording was made.
    f.setPixelSize(std::max(1, int(std::lround(points * 96.0 / 72.0))));
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace capsule
