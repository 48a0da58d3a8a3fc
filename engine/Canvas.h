#pragma once
// Drawing on our bitmaps: rectangle copies with clipping, and the Qt-drawn
// parts (text, ellipses, stretching) through a QImage over the same pixels.

#include "payload/Bitmap.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace capsule {

// A QImage sharing the bitmap's pixels (no copy); valid while the bitmap is unchanged in size.
QImage Wrap(Bitmap& b);
// The same, read-only: the image shares the pixels and must not be painted on.
QImage Wrap(const Bitmap& b);

// Copies the w x h rectangle of src at (sx, sy) to dst at (dx, dy); parts
// outside either bitmap are left out.
void CopyRect(Bitmap& dst, int dx, int dy, const Bitmap& src, int sx, int sy, int w, int h);

// Text with its cell's top-left at (x, y), no background.
void DrawText(Bitmap& b, int x, int y, const QString& text, const QFont& font, const QColor& color);

// The outline of the ellipse inside [left, right) x [top, bottom), pen `width`.
void DrawEllipse(Bitmap& b, int left, int top, int right, int bottom, const QColor& color, int width);

// src stretched over the whole of dst.
void StretchDraw(Bitmap& dst, Bitmap& src);

// A colour stored as 0x00BBGGRR.
QColor FromColorRef(int32_t colorRef);

// A font given as a face name and a size in points, with the faces of the
// recording's system mapped to installed ones.
QFont MakeFont(const QString& face, int points, bool bold = false, bool italic = false,
               bool underline = false, bool strikeOut = false);

}  // namespace capsule
