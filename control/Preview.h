#pragma once
// The preview that floats above the pointer over the track bar or the
// strip: a small picture of the frame there, with its time (and on the
// strip its number) under it.

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace capsule {

// Minutes and seconds of ms milliseconds, the seconds in two digits: "0:12",
// "13:03", "75:00". Less than nothing reads "0:00".
QString ClockText(int64_t ms);
// What goes under a preview of frame `frame` (0-based) of a section of
// `frameCount` frames of `interval` ms: the frame's time and the section's
// length, "0:12/0:15"; with its number first (counted from 1) when
// `numbered`: "帧 121  0:12/0:15".
QString PreviewCaption(int64_t frame, int64_t frameCount, int64_t interval, bool numbered);

class TPreviewPopup : public QWidget {
    Q_OBJECT
public:
    // A window of its own above every other, which never takes the focus
    // nor the pointer; `owner` holds it.
    explicit TPreviewPopup(QWidget* owner);

    // Shows frame `frame`'s picture with `caption` under it, above `pointer`
    // (global coordinates).
    void showPicture(const QImage& picture, const QString& caption, int64_t frame, QPoint pointer);
    // Moves along with the pointer.
    void follow(QPoint pointer);

    int64_t frame() const { return frame_; }
    const QImage& picture() const { return picture_; }
    const QString& caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
    QString caption_;
    int64_t frame_ = -1;
};

}  // namespace capsule
