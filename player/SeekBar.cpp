// The seek bar over the picture's bottom edge, and the player window's two
// keys for it.

#include "player/SeekBar.h"

#include "player/PlayForm.h"
#include "words/Search.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace capsule {

namespace {

constexpr int kBarHeight = 28;
constexpr int kMargin = 8;    // between the bar and the picture's edges
constexpr int kTrackPad = 10;  // the track's ends inside the bar
// The tallest thing drawn, the marker of the frame on screen, reaches 6 pixels past the track on
// both sides: rows 7 to 24, inside the bar's 28. Change these together with the offsets in
// paintEvent.
constexpr int kTrackTop = 13, kTrackHeight = 6;
constexpr int kChapterGap = 2;
constexpr int kHideDelayMs = 2000;
const QColor kBarBack(0, 0, 0, 150), kTrackColour(80, 80, 80), kPlayedColour(70, 130, 230);

}  // namespace

// The picture of the frame under the pointer with its time under it.
class TSeekPreview : public QWidget {
public:
    explicit TSeekPreview(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("seekPreview"));
        // Mouse events pass through to what lies below, so the preview never takes the pointer
        // from the bar.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    void setText(const QString& text) {
        text_ = text;
        fit();
    }
    // `of` is kept beside the image because a new hover changes the text at once, while the
    // picture stays the old one until the next arrives.
    void setPicture(const QImage& image, TSeekBar::Place of) {
        image_ = image;
        of_ = of;
        fit();
    }
    const QString& text() const { return text_; }
    const QImage& image() const { return image_; }
    TSeekBar::Place of() const { return of_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 200));
        if (!image_.isNull()) p.drawImage(QPoint(kPad, kPad), image_);
        p.setPen(Qt::white);
        p.drawText(QRect(0, height() - kPad - textHeight(), width(), textHeight()), Qt::AlignCenter, text_);
    }

private:
    static constexpr int kPad = 3;
    int textHeight() const { return fontMetrics().height(); }
    // Sizes the widget to its contents, so whoever changes text or picture has to position it
    // again. A 160x90 picture over a text 60 wide and 16 high gives 160 by 90 + 3 + 16 = 109, and
    // 166x115 with the padding.
    void fit() {
        const QSize picture = image_.isNull() ? QSize() : image_.size();
        const int w = std::max(picture.width(), fontMetrics().horizontalAdvance(text_) + 8);
        const int h = picture.height() + (picture.isEmpty() ? 0 : kPad) + textHeight();
        resize(w + 2 * kPad, h + 2 * kPad);
        update();
    }

    QString text_;
    QImage image_;
    TSeekBar::Place of_;
};

// Sets up the two single-shot timers, the preview and the event filters, then hides the bar and
// starts listening to the engine. The preview is a child of the window, not of the bar, so it can
// stand above the bar without being clipped by it.
TSeekBar::TSeekBar(Engine& engine, QWidget* window, QWidget* picture)
    : QWidget(window), engine_(engine), window_(window), picture_(picture) {
    setObjectName(QStringLiteral("seekBar"));
    // The keys stay the player's; the pointer's hover moves the preview.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(kHideDelayMs);
    connect(hideTimer_, &QTimer::timeout, this, [this] {
        // Checked again at the timeout, so the bar stays while it is being dragged or the pointer
        // is on it.
        if (!dragging_ && !pointerIn_) conceal();
    });
    seekTimer_ = new QTimer(this);
    seekTimer_->setSingleShot(true);
    // With a zero interval the timer fires once the events already waiting have been handled,
    // which is what lets pointTo fold several moves into one seek.
    seekTimer_->setInterval(0);
    connect(seekTimer_, &QTimer::timeout, this, &TSeekBar::seekNow);
    preview_ = new TSeekPreview(window);
    // Pointer movement anywhere over the window brings the bar up.
    window->setMouseTracking(true);
    window->installEventFilter(this);
    if (picture) {
        // Without tracking, Qt reports moves only while a button is held, and hovering over the
        // picture would not bring the bar up.
        picture->setMouseTracking(true);
        picture->installEventFilter(this);
    }
    hide();
    engine_.addListener(this);
}

// The engine holds a bare pointer to this listener, so it has to be taken back before the bar is
// gone.
TSeekBar::~TSeekBar() { engine_.removeListener(this); }

void TSeekBar::setHideDelay(int ms) { hideTimer_->setInterval(ms); }

// Called on each pointer move the filter sees; starting the running timer again puts the hiding
// off by the full delay. Without a recording nothing is shown. The geometry is worked out only
// when the bar was hidden; eventFilter keeps it right afterwards.
void TSeekBar::reveal() {
    if (!engine_.recording()) return;
    readChapters();
    if (!isVisible()) {
        place();
        show();
    }
    raise();
    // After the bar's own raise, so that the preview stays on top of it.
    preview_->raise();
    if (!pointerIn_ && !dragging_) hideTimer_->start();
}

// The hover is ended even when the bar is already hidden, so no preview outlives it.
bool TSeekBar::conceal() {
    hideTimer_->stop();
    endHover();
    if (!isVisible()) return false;
    hide();
    return true;
}

void TSeekBar::toggle() {
    if (isVisible())
        conceal();
    else
        reveal();
}

void TSeekBar::place() {
    // Only the part of the picture inside the window counts; with no picture, or none of it in
    // view, the whole window does. For a picture 640x480 at the window's origin the bar is 624
    // wide at x 8, y 480 - 8 - 28 = 444.
    QRect seen = picture_ ? picture_->geometry().intersected(window_->rect()) : QRect();
    if (seen.isEmpty()) seen = window_->rect();
    // QRect's bottom() is the last row inside, hence the + 1.
    int bottom = seen.bottom() + 1 - kMargin;
    // Above the find field when that is open along the same edge.
    if (const QWidget* find = window_->findChild<QWidget*>(QStringLiteral("findBar")); find && find->isVisible())
        bottom = std::min(bottom, find->y() - 2);
    // At least 40 pixels, which leaves 20 for the track between its pads.
    const int width = std::max(seen.width() - 2 * kMargin, 4 * kTrackPad);
    setGeometry(seen.left() + (seen.width() - width) / 2, bottom - kBarHeight, width, kBarHeight);
}

// Never narrower than one pixel, since placeAt divides by this width.
QRect TSeekBar::track() const { return QRect(kTrackPad, kTrackTop, std::max(width() - 2 * kTrackPad, 1), kTrackHeight); }

// Lays the sections end to end on one time line. Each chapter starts where the ones before it end,
// and total_ is the sum of their lengths.
void TSeekBar::readChapters() {
    if (chaptersRead_ || !engine_.recording()) return;
    // Set before anything can fail, so the reading is tried once. If the duplicate cannot be made,
    // the chapters stay empty and total_ stays 0, which xOf, placeAt and paintEvent all check.
    chaptersRead_ = true;
    const Recording& recording = *engine_.recording();
    chapters_.assign(size_t(std::max(recording.sectionCount(), 0)), Chapter());
    std::unique_ptr<Recording> own;
    try {
        own = recording.duplicate();
    } catch (const std::exception&) {
        return;
    }
    total_ = 0;
    for (int i = 0; i < int(chapters_.size()); ++i) {
        Chapter& c = chapters_[size_t(i)];
        try {
            // Its tail and stream header; the frames stay unread.
            c.section = own->section(i, KeyPoints::Lenient);
        } catch (const std::exception&) {
            continue;  // a damaged section takes no room on the bar
        }
        c.frames = std::max(c.section->header.FrameCount(), 0);
        c.interval = c.section->header.FrameInterval();
        // The engine's idle spans belong to the section being played, so other sections start with
        // an empty list.
        c.marks = MarksOf(*c.section, i == engine_.play().section() ? engine_.background().idleSpans() : std::vector<FrameRange>());
        c.marks.found = engine_.foundIn(i);
        c.start = total_;
        // A frame counts for at least 1, so a section whose interval is 0 still has room on the
        // bar.
        c.length = int64_t(c.frames) * std::max(c.interval, 1);
        total_ += c.length;
    }
}

// Turns a frame into a pixel. On a track 600 wide starting at 10, with total_ 60000, frame 50 of a
// chapter that starts at 20000 with interval 100 lies at 25000, so at 10 + 25000 * 600 / 60000 =
// 260.
int TSeekBar::xOf(int section, int64_t frame) const {
    const QRect t = track();
    if (total_ <= 0 || section < 0 || size_t(section) >= chapters_.size()) return t.left();
    const Chapter& c = chapters_[size_t(section)];
    // The end itself, c.frames, is allowed: paintEvent asks for it to find a chapter's right edge.
    const int64_t at = c.start + std::clamp<int64_t>(frame, 0, c.frames) * std::max(c.interval, 1);
    return t.left() + int(at * t.width() / total_);
}

// The way back from xOf: with the numbers there, x 260 gives 250 * 60000 / 600 = 25000, and (25000
// - 20000) / 100 is frame 50. Points left or right of the track are taken as its ends.
TSeekBar::Place TSeekBar::placeAt(int x) {
    readChapters();
    if (total_ <= 0) return {};
    const QRect t = track();
    // Held to total_ - 1, because a chapter's end belongs to the next one and total_ itself would
    // lie in none.
    const int64_t at = std::clamp<int64_t>(int64_t(x - t.left()) * total_ / t.width(), 0, total_ - 1);
    for (int i = 0; i < int(chapters_.size()); ++i) {
        const Chapter& c = chapters_[size_t(i)];
        // Chapters are in time order, so the first one that ends after `at` holds it. Empty and
        // damaged ones are passed over.
        if (c.length <= 0 || at >= c.start + c.length) continue;
        const int64_t frame = (at - c.start) / std::max(c.interval, 1);
        return {i, int32_t(std::clamp<int64_t>(frame, 0, c.frames - 1))};
    }
    return {};
}

QString TSeekBar::timeText(const Place& place) {
    readChapters();
    if (place.section < 0 || size_t(place.section) >= chapters_.size()) return {};
    const Chapter& c = chapters_[size_t(place.section)];
    // The same clock as the find list and the notes.
    const QString time = QString::fromStdString(words::ClockTime(int64_t(place.frame) * std::max(c.interval, 0)));
    const QStringList captions = SectionCaptions(engine_.recording());
    // A section without a caption in the list gets the bare time.
    if (place.section < captions.size()) return captions[place.section] + QString::fromUtf8(" · ") + time;
    return time;
}

bool TSeekBar::previewShown() const { return preview_->isVisible(); }
QString TSeekBar::previewText() const { return preview_->text(); }
QImage TSeekBar::previewImage() const { return preview_->image(); }
TSeekBar::Place TSeekBar::previewPlace() const { return preview_->of(); }

void TSeekBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBarBack);
    p.drawRoundedRect(rect(), 6, 6);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (total_ <= 0) return;
    const QRect t = track();
    // Without active playback the marker rests at the track's left end.
    const int now = engine_.play().active() ? xOf(engine_.play().section(), engine_.play().shown()) : t.left();
    const int playing = engine_.play().section();
    for (int i = 0; i < int(chapters_.size()); ++i) {
        const Chapter& c = chapters_[size_t(i)];
        if (c.frames <= 0) continue;
        const int x0 = xOf(i, 0);
        // A gap before the next chapter.
        const int x1 = std::max(xOf(i, c.frames) - (i + 1 < int(chapters_.size()) ? kChapterGap : 0), x0 + 1);
        const QRect whole(x0, t.top(), x1 - x0, t.height());
        p.fillRect(whole, kTrackColour);
        // Everything before the frame on screen counts as played.
        if (i < playing || (i == playing && now > x0)) p.fillRect(whole.intersected(QRect(x0, t.top(), now - x0 + 1, t.height())), kPlayedColour);
        for (const FrameRange& span : c.marks.idle) {
            if (span.frames() <= 0) continue;
            const int a = xOf(i, span.firstFrame), b = xOf(i, span.endFrame);
            // Starts two pixels down, so the track's own colour still shows above an idle span;
            // the intersection keeps the span out of the gap.
            p.fillRect(QRect(a, t.top() + 2, std::max(b - a, 1), t.height() - 2).intersected(whole), kIdleGrey);
        }
        // Clicks and search marks come after the fills, so that neither the played part nor an
        // idle span covers them.
        for (int64_t f : c.marks.clicks) p.fillRect(xOf(i, f) - 1, t.top() - 4, 3, 3, kClickDot);
        for (int64_t f : c.marks.found) p.fillRect(xOf(i, f) - 1, t.top() - 5, 3, t.height() + 10, kFoundMark);
    }
    if (hoverX_ >= 0 && !dragging_) p.fillRect(hoverX_, t.top() - 3, 1, t.height() + 6, QColor(255, 255, 255, 160));
    p.fillRect(now - 1, t.top() - 6, 3, t.height() + 12, Qt::white);
}

void TSeekBar::mousePressEvent(QMouseEvent* e) {
    // Ours alone: the picture's click would pause.
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    hideTimer_->stop();
    endHover();
    pointTo(int(e->position().x()));
}

// Qt sends the second press of a double click as this event; it seeks and can begin a drag as the
// first did.
void TSeekBar::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TSeekBar::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    // While the button is held Qt keeps sending moves here even off the bar, so a drag can run
    // past its ends; placeAt holds it to the track.
    if (dragging_)
        pointTo(int(e->position().x()));
    else
        hover(int(e->position().x()));
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton || !dragging_) return;
    pointTo(int(e->position().x()));
    // Cleared before hover(), since paintEvent leaves out the hover line during a drag.
    dragging_ = false;
    if (rect().contains(e->position().toPoint())) hover(int(e->position().x()));
    if (!pointerIn_) hideTimer_->start();
}

void TSeekBar::enterEvent(QEnterEvent* e) {
    pointerIn_ = true;
    hideTimer_->stop();
    QWidget::enterEvent(e);
}

void TSeekBar::leaveEvent(QEvent* e) {
    pointerIn_ = false;
    endHover();
    if (!dragging_ && isVisible()) hideTimer_->start();
    QWidget::leaveEvent(e);
}

bool TSeekBar::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseMove:
        reveal();
        break;
    case QEvent::Resize:
    case QEvent::Move:
        if (isVisible() && (watched == window_ || watched == picture_)) place();
        break;
    default:
        break;
    }
    // The events are only watched; the window and the picture still get them.
    return false;
}

void TSeekBar::pointTo(int x) {
    target_ = placeAt(x);
    // No place means no new seek. One already waiting finds the same empty target in seekNow and
    // stops there.
    if (target_.section < 0) return;
    // Moves come faster than frames can be rebuilt: only the latest place
    // is sought, once the events queued before it are through.
    if (!seekTimer_->isActive()) seekTimer_->start();
}

// Reads target_ when the timer fires, not when it was started: moves to frames 10, 20 and 30
// handled before that cause one seek, to 30. A frame already on screen is not sought again.
void TSeekBar::seekNow() {
    const Place to = target_;
    if (to.section < 0) return;
    const SectionPlay& play = engine_.play();
    if (play.active() && play.section() == to.section && play.counter() > 0 && play.shown() == to.frame) return;
    engine_.seekTo(to.section, to.frame);
    update();
}

// Shows the time at once and asks for the picture, which comes later through previewArrived.
// Moving within the same frame only moves the line and the preview.
void TSeekBar::hover(int x) {
    const Place at = placeAt(x);
    hoverX_ = x;
    update();
    if (at.section < 0) return endHover();
    const QPoint pointer = mapTo(window_, QPoint(x, 0));
    auto follow = [&] {
        // Centred on the pointer but kept in the window: a preview 160 wide with the pointer at
        // 600 of 640 would start at 520 and is held at 480.
        const int left = std::clamp(pointer.x() - preview_->width() / 2, 0, std::max(window_->width() - preview_->width(), 0));
        preview_->move(left, std::max(pointer.y() - preview_->height() - 4, 0));
    };
    if (at.section != hovered_.section || at.frame != hovered_.frame) {
        hovered_ = at;
        preview_->setText(timeText(at));
        const Chapter& c = chapters_[size_t(at.section)];
        if (c.section && engine_.recording()) {
            // Made at the first hover over a readable section, so a bar that is never hovered
            // needs no preview worker.
            if (!previews_)
                previews_ = std::make_unique<Previews>(*engine_.recording(), [this](const Preview& p) { previewArrived(p); });
            // The section has to be handed over before a frame of it is asked for, and only when
            // it changes.
            if (previewSection_ != at.section) {
                previews_->setSection(*c.section);
                previewSection_ = at.section;
            }
            previews_->want(at.frame, previewSide_);
        }
    }
    // After setText, which may have changed the width that the centring uses.
    follow();
    preview_->show();
    preview_->raise();
}

void TSeekBar::endHover() {
    hoverX_ = -1;
    // Back to no section, so a late picture matches nothing and the next hover asks anew even for
    // the same frame.
    hovered_ = {};
    if (previews_) previews_->forget();
    preview_->hide();
    update();
}

void TSeekBar::previewArrived(const Preview& p) {
    // Only the last asked for comes; a hover that has ended leaves it out.
    if (p.section != hovered_.section || p.frame != hovered_.frame || p.image.isNull()) return;
    // Taken before setPicture resizes the widget, so that it grows upwards from the same bottom
    // edge. At y 400 and 20 high, its bottom is 419; grown to 120 it moves to y 300.
    const QPoint centre = preview_->geometry().center();
    const int bottom = preview_->geometry().bottom();
    preview_->setPicture(p.image, hovered_);
    const int left = std::clamp(centre.x() - preview_->width() / 2, 0, std::max(window_->width() - preview_->width(), 0));
    preview_->move(left, std::max(bottom + 1 - preview_->height(), 0));
}

void TSeekBar::redrawIfShown() {
    if (isVisible()) update();
}

void TSeekBar::sectionStarted(int) { redrawIfShown(); }
void TSeekBar::frameShown(int32_t) { redrawIfShown(); }
void TSeekBar::keyPointShown(int) { redrawIfShown(); }

void TSeekBar::idleSpansFound(const std::vector<FrameRange>& spans) {
    const int s = engine_.play().section();
    // Before the chapters are read there is nothing to update; readChapters fetches the spans
    // itself.
    if (s >= 0 && size_t(s) < chapters_.size()) chapters_[size_t(s)].marks.idle = spans;
    redrawIfShown();
}

void TSeekBar::foundChanged() {
    // The same holds for search results: with no chapters read the loop does nothing.
    for (int i = 0; i < int(chapters_.size()); ++i) chapters_[size_t(i)].marks.found = engine_.foundIn(i);
    redrawIfShown();
}

void TPlayForm::toggleSeekBar() {
    if (seekBar_) seekBar_->toggle();
}

// False both without a bar and when the bar was already hidden.
bool TPlayForm::hideSeekBar() { return seekBar_ && seekBar_->conceal(); }

}  // namespace capsule
