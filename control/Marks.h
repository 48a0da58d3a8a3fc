#pragma once
// How the track bar and the positioning strip draw a section's marks (see
// engine/SectionMarks.h), and where a frame lies on the track bar, whose
// places are key points rather than frames.

#include "engine/SectionMarks.h"

#include <QSlider>

#include <cstdint>
#include <vector>

class QPainter;

namespace capsule {

// The strip's marks, under its track line: rows 15 to 17 of a strip `width`
// pixels wide, whatever it shows above them.
void DrawStripMarks(QPainter& p, const SectionMarks& marks, int width);

// Where the track bar's thumb can stand: its centre at position 0 and the
// distance it travels to the last position, in the track bar's pixels.
struct TrackGeometry {
    int left = 0;
    int span = 0;
};

// The thumb's centre at position k of 0 .. maximum (rounded to the nearest
// pixel, as the slider places it).
int TrackBarX(int k, int maximum, TrackGeometry g);
// The position whose thumb centre is nearest to x, limited to 0 .. maximum:
// where a click at x puts the thumb.
int TrackBarKeyPoint(int x, int maximum, TrackGeometry g);
// Frame f on the track bar: between the places of the key points around it,
// in proportion to its distance from each; at the last key point's place
// when no key point follows it (the thumb goes no further).
int TrackBarFrameX(int64_t frame, const std::vector<int64_t>& keyFrames, TrackGeometry g);

// The control window's track bar: a slider over the key points that draws
// the section's marks on its groove, under the thumb, and tells where the
// pointer hovers.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent);
    void setMarks(const SectionMarks& marks);
    const SectionMarks& marks() const { return marks_; }
    // Where the thumb can stand as the current style lays the slider out.
    TrackGeometry markGeometry() const;

signals:
    void hovered(int x);
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    SectionMarks marks_;
};

}  // namespace capsule
