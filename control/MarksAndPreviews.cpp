// The marks the control window shows of the section (its clicks and idle
// spans, on the track bar and the strip), and the previews of the frame
// under the pointer on either.

#include "control/ControlForm.h"

#include "control/Preview.h"

#include <QToolButton>

namespace capsule {

void TControlForm::showMarks() {
    // The idle spans are looked for once the section has started: they come
    // with idleSpansFound (what the engine holds now may be the last section's).
    const Section* s = engine_.section();
    marks_ = s ? MarksOf(*s, {}) : SectionMarks();
    marks_.found = engine_.foundIn(engine_.play().section());
    redrawMarks();
}

void TControlForm::idleSpansFound(const std::vector<FrameRange>& spans) {
    marks_.idle = spans;
    redrawMarks();
}

void TControlForm::foundChanged() {
    marks_.found = engine_.foundIn(engine_.play().section());
    redrawMarks();
}

void TControlForm::redrawMarks() {
    TrackBar1->setMarks(marks_);
    // The strip as it stood, with the marks under it.
    if (SpeedButton4->isChecked()) DrawStrip(stripCurrent_, stripOther_);
}

void TControlForm::previewOnStrip(int x) {
    const int32_t count = engine_.play().count();
    if (count <= 0 || !engine_.section()) return;
    wantPreview(StripFrame(x, count, kStripWidth), Image1->mapToGlobal(QPoint(x, 0)), true);
}

void TControlForm::previewOnTrackBar(int x) {
    const Section* s = engine_.section();
    if (!s || s->keys.empty()) return;
    const int k = TrackBarKeyPoint(x, TrackBar1->maximum(), TrackBar1->markGeometry());
    if (k < 0 || size_t(k) >= s->keys.size()) return;
    wantPreview(s->keys[size_t(k)].frame, TrackBar1->mapToGlobal(QPoint(x, 0)), false);
}

void TControlForm::wantPreview(int64_t n, QPoint pointer, bool numbered) {
    const Recording* recording = engine_.recording();
    if (!recording || !engine_.section()) return;
    if (!previews_) {
        previews_ = std::make_unique<Previews>(*recording, [this](const Preview& p) { previewArrived(p); });
        previews_->setSection(*engine_.section());
    }
    previewPointer_ = pointer;
    if (preview_->isVisible()) preview_->follow(pointer);
    if (n == previewFrame_ && numbered == previewNumbered_) return;  // asked for already
    previewFrame_ = n;
    previewNumbered_ = numbered;
    previews_->want(n);
}

void TControlForm::previewArrived(const Preview& p) {
    // Only the preview still wanted comes here: a late one was dropped.
    if (p.image.isNull() || p.frame != previewFrame_) {
        preview_->hide();
        return;
    }
    preview_->showPicture(p.image, PreviewCaption(p.frame, engine_.play().count(), engine_.clock().frameInterval(), previewNumbered_),
                          p.frame, previewPointer_);
}

void TControlForm::endPreview() {
    if (previews_) previews_->forget();
    previewFrame_ = -1;
    if (preview_) preview_->hide();
}

}  // namespace capsule
