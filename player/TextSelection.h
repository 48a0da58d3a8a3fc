#pragma once
// Words copied off the paused picture: a drag over the picture, Shift with a
// double click (a word) or a triple click (its line) chooses the words read
// there, which are marked over the picture (never in it: a saved picture or
// an export does not show them) and copied as text by Ctrl+C, a line of the
// screen a line of text.

#include "words/Index.h"

#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capsule {

// The screen words of `index` on screen at frame `frame` of `section`.
std::vector<size_t> WordsShown(const words::Index& index, int section, int32_t frame);

// Of the words shown, those whose box's middle lies in `area` (in the
// frame's pixels): a drag that cuts a word's edge still takes it.
std::vector<size_t> WordsIn(const words::Index& index, const std::vector<size_t>& shown, const QRect& area);
// The word shown at `at`; none (empty) where no word is.
std::vector<size_t> WordAt(const words::Index& index, const std::vector<size_t>& shown, QPoint at);
// The words shown on the same line of the screen as the word at `at`.
std::vector<size_t> LineAt(const words::Index& index, const std::vector<size_t>& shown, QPoint at);

// The chosen words as text: the words of a line of the screen side by side,
// left to right, one line of text for each, from the top down.
std::string SelectedText(const words::Index& index, const std::vector<size_t>& chosen);

// The mark over the picture: placed over the picture control, it draws the
// chosen words' boxes scaled as the picture is, and the box being dragged.
class TTextSelection : public QWidget {
    Q_OBJECT
public:
    explicit TTextSelection(QWidget* parent);

    // Chooses words (empty: none) of the frame `frame` of `section`.
    void choose(std::shared_ptr<const words::Index> index, int section, int32_t frame, std::vector<size_t> chosen);
    void clear();
    bool empty() const { return chosen_.empty(); }
    // Clears a choice made on another frame than this one.
    void frameShown(int section, int32_t frame);
    std::string text() const;
    // The box being dragged, in this widget's pixels (empty: none).
    void setBand(const QRect& band);
    // Over `picture` (the picture control's geometry) showing a frame of this size.
    void place(const QRect& picture, QSize frame);
    // Between the frame's pixels and this widget's.
    QPoint toFrame(QPoint at) const;
    QRect toFrame(const QRect& area) const;
    QRect fromFrame(const QRect& area) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<const words::Index> index_;
    int section_ = -1;
    int32_t frame_ = -1;
    std::vector<size_t> chosen_;
    QRect band_;
    QSize frameSize_;
};

}  // namespace capsule
