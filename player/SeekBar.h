#pragma once
// The seek bar over the picture's bottom edge: the whole recording as one
// line, each section a chapter of it, with the section's click marks, idle
// spans and the places a search found, and the frame on screen as a marker.
// It comes up when the pointer moves over the window (or at a key) and goes
// again once the pointer has rested a while. Hovering shows a preview of the
// frame under the pointer with its time; a click or a drag goes to that exact
// frame. It is a widget over the picture, never drawn into it: a saved
// picture and an export never show it.

#include "engine/Engine.h"
#include "engine/Previews.h"
#include "engine/SectionMarks.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace capsule {

class TSeekPreview;

class TSeekBar : public QWidget, private EngineListener {
    Q_OBJECT
public:
    // `window`: the player window it lies over; `picture`: the picture
    // control in it, whose bottom edge the bar follows.
    TSeekBar(Engine& engine, QWidget* window, QWidget* picture);
    ~TSeekBar() override;

    // Shown (again) for the hide delay from now.
    void reveal();
    // Hidden with its preview; false when it was not shown.
    bool conceal();
    void toggle();
    // How long the bar stays after the pointer last moved (2 s by default).
    void setHideDelay(int ms);
    // The preview's longer side in pixels (0: the frame's own size).
    void setPreviewSide(int side) { previewSide_ = side; }
    // Lays the bar out along the bottom of the picture's visible part.
    void place();

    // A place on the bar: section and 0-based frame; section -1 for none.
    struct Place {
        int section = -1;
        int32_t frame = -1;
    };
    // What a pointer at x (the bar's own pixels) points at.
    Place placeAt(int x);
    // The track's pixels, in the bar's coordinates: the whole recording
    // runs from its left edge to its right one.
    QRect track() const;
    // The time a place is shown with: "2. 安静 · 0:27.0" in a file of several
    // sections, "0:27.0" in a single recording.
    QString timeText(const Place& place);

    // What the preview shows now (for the tests and the screenshot).
    bool previewShown() const;
    QString previewText() const;
    QImage previewImage() const;
    Place previewPlace() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct Chapter {
        std::optional<Section> section;  // none when it cannot be read
        int64_t start = 0;               // where it begins on the bar's time line
        int64_t length = 0;              // its frames times its frame interval (at least 1 ms each)
        int32_t frames = 0;
        int32_t interval = 0;
        SectionMarks marks;
    };

    // EngineListener
    void sectionStarted(int section) override;
    void frameShown(int32_t frame) override;
    void keyPointShown(int k) override;
    void idleSpansFound(const std::vector<FrameRange>& spans) override;
    void foundChanged() override;

    // Reads every section's tail once (the frames stay unread).
    void readChapters();
    int xOf(int section, int64_t frame) const;
    void hover(int x);
    void endHover();
    void pointTo(int x);  // a press or a drag: where the picture should go
    void seekNow();
    void previewArrived(const Preview& p);
    void redrawIfShown();

    Engine& engine_;
    QWidget* window_;
    QWidget* picture_;
    std::vector<Chapter> chapters_;
    bool chaptersRead_ = false;
    int64_t total_ = 0;  // the bar's whole time line

    QTimer* hideTimer_ = nullptr;
    QTimer* seekTimer_ = nullptr;  // one seek per pass of the event loop
    Place target_;                 // where a press or a drag asked to go
    bool dragging_ = false;
    bool pointerIn_ = false;
    int hoverX_ = -1;

    TSeekPreview* preview_ = nullptr;
    std::unique_ptr<Previews> previews_;
    int previewSection_ = -1;  // the section the preview worker reads
    Place hovered_;
    int previewSide_ = kPreviewSide;
};

}  // namespace capsule
