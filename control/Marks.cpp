// The marks of clicks and idle spans on the strip and the track bar, the
// track bar's geometry of key points and frames, and the track bar that
// draws them under its thumb.

#include "control/Marks.h"

#include "control/ControlForm.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace capsule {

namespace {

// Frames beyond 32 bits do not fit a strip anyway: they go to its end.
int32_t Frame32(int64_t f) { return int32_t(std::clamp<int64_t>(f, 0, INT32_MAX)); }

}  // namespace

void DrawStripMarks(QPainter& p, const SectionMarks& marks, int width) {
    const int32_t count = Frame32(marks.frameCount);
    if (count <= 0) return;
    for (const FrameRange& span : marks.idle) {
        if (span.frames() <= 0) continue;
        const int x0 = StripX(Frame32(span.firstFrame), count, width);
        const int x1 = StripX(Frame32(span.endFrame - 1), count, width);
        p.fillRect(x0, 15, std::max(x1 - x0 + 1, 1), 3, kIdleGrey);
    }
    for (int64_t f : marks.clicks) p.fillRect(StripX(Frame32(f), count, width) - 1, 15, 3, 3, kClickDot);
    for (int64_t f : marks.found) p.fillRect(StripX(Frame32(f), count, width) - 1, 12, 3, 6, kFoundMark);
}

int TrackBarX(int k, int maximum, TrackGeometry g) {
    if (maximum <= 0 || g.span <= 0) return g.left;
    const int64_t p = std::clamp(k, 0, maximum);
    // Rounded to the nearest pixel, halves up, as the slider does it.
    return g.left + int((2 * p * g.span + maximum) / (2 * int64_t(maximum)));
}

int TrackBarKeyPoint(int x, int maximum, TrackGeometry g) {
    if (maximum <= 0) return 0;
    const int64_t pos = int64_t(x) - g.left;
    if (g.span <= 0 || pos <= 0) return 0;
    if (pos >= g.span) return maximum;
    return int((2 * pos * maximum + g.span) / (2 * int64_t(g.span)));
}

int TrackBarFrameX(int64_t frame, const std::vector<int64_t>& keyFrames, TrackGeometry g) {
    if (keyFrames.empty()) return g.left;
    const int maximum = int(std::min<size_t>(keyFrames.size() - 1, size_t(INT32_MAX)));
    // The last key point at or before the frame.
    int k = int(std::upper_bound(keyFrames.begin(), keyFrames.begin() + maximum + 1, frame) - keyFrames.begin()) - 1;
    if (k < 0) return g.left;
    const int x0 = TrackBarX(k, maximum, g);
    if (k >= maximum) return x0;
    const int64_t from = keyFrames[size_t(k)], to = keyFrames[size_t(k) + 1];
    if (to <= from) return x0;
    const int x1 = TrackBarX(k + 1, maximum, g);
    return x0 + int((frame - from) * (x1 - x0) / (to - from));
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setMouseTracking(true);  // the preview follows the pointer without a button held
}

void TTrackBar::setMarks(const SectionMarks& marks) {
    marks_ = marks;
    update();
}

TrackGeometry TTrackBar::markGeometry() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // A press at x puts the thumb's centre, (length - 1) / 2 into it, at x.
    return {groove.x() + (handle.width() - 1) / 2, groove.width() - handle.width()};
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The groove and the ticks, the marks on the groove, then the thumb over them.
    opt.subControls = QStyle::SC_SliderGroove;
    if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
    opt.activeSubControls = QStyle::SC_None;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const TrackGeometry g = markGeometry();
    const int middle = groove.center().y();
    for (const FrameRange& span : marks_.idle) {
        if (span.frames() <= 0) continue;
        const int x0 = TrackBarFrameX(span.firstFrame, marks_.keyFrames, g);
        const int x1 = TrackBarFrameX(span.endFrame - 1, marks_.keyFrames, g);
        p.fillRect(x0, middle - 2, std::max(x1 - x0 + 1, 1), 5, kIdleGrey);
    }
    for (int64_t f : marks_.clicks) p.fillRect(TrackBarFrameX(f, marks_.keyFrames, g) - 1, middle - 1, 3, 3, kClickDot);
    for (int64_t f : marks_.found) p.fillRect(TrackBarFrameX(f, marks_.keyFrames, g) - 1, middle - 5, 3, 11, kFoundMark);

    opt.subControls = QStyle::SC_SliderHandle;
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (isSliderDown()) {
        opt.activeSubControls = QStyle::SC_SliderHandle;
        opt.state |= QStyle::State_Sunken;
    } else if (underMouse() && handle.contains(mapFromGlobal(QCursor::pos()))) {
        opt.activeSubControls = QStyle::SC_SliderHandle;
    }
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* e) {
    emit hovered(int(e->position().x()));
    QSlider::mouseMoveEvent(e);
}

void TTrackBar::leaveEvent(QEvent* e) {
    emit pointerLeft();
    QSlider::leaveEvent(e);
}

}  // namespace capsule
