/*
 * Lets the user pick words off the paused picture and copy them as text.
 * TPlayForm::selectOnPicture takes the drag or click, finds the index's words on the current
 * frame, narrows them to those meant, and hands them to the TTextSelection widget, which marks
 * them until the frame changes. Words travel as positions in index.words, so a choice is only
 * meaningful with the index it came from, and the widget holds a shared pointer to that one.
 * Pointer positions are in the widget's pixels and word boxes in the frame's, so the widget has to
 * be placed, with the frame's size, before either is converted.
 */
#include "player/TextSelection.h"

#include "player/Find.h"
#include "player/PlayForm.h"
#include "words/Search.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <map>

namespace capsule {

namespace {

// The right and bottom edges are outside. A box from x 10 with right() 30 takes 10 to 29, and with
// a margin of 2 takes 8 to 31.
bool Inside(const words::Box& b, QPoint at, int margin) {
    return at.x() >= b.x - margin && at.x() < b.right() + margin && at.y() >= b.y - margin && at.y() < b.bottom() + margin;
}

// A click a pixel off a word, as a pointer often is, still means the word.
constexpr int kReach = 2;

}  // namespace

// The positions come out in ascending order, which LineAt's binary search relies on. A word is
// shown from `first` up to but not including `end`: 10 and 20 mean frames 10 to 19. A negative
// `end` sets no limit.
std::vector<size_t> WordsShown(const words::Index& index, int section, int32_t frame) {
    std::vector<size_t> shown;
    for (size_t i = 0; i < index.words.size(); ++i) {
        const words::Word& w = index.words[i];
        if (w.source == words::Source::Screen && w.section == section && w.first <= frame && (w.end < 0 || frame < w.end))
            shown.push_back(i);
    }
    return shown;
}

std::vector<size_t> WordsIn(const words::Index& index, const std::vector<size_t>& shown, const QRect& area) {
    std::vector<size_t> in;
    for (const size_t i : shown) {
        const words::Box& b = index.words[i].box;
        if (area.contains(QPoint(b.x + b.w / 2, b.y + b.h / 2))) in.push_back(i);
    }
    return in;
}

// Exact hits go first, over all words, before the margin is tried. With one word ending at 30 and
// the next starting at 31, x 31 is in reach of both but means the second; a single pass could
// return the first.
std::vector<size_t> WordAt(const words::Index& index, const std::vector<size_t>& shown, QPoint at) {
    for (const size_t i : shown)
        if (Inside(index.words[i].box, at, 0)) return {i};
    for (const size_t i : shown)
        if (Inside(index.words[i].box, at, kReach)) return {i};
    return {};
}

std::vector<size_t> LineAt(const words::Index& index, const std::vector<size_t>& shown, QPoint at) {
    const std::vector<size_t> word = WordAt(index, shown, at);
    if (word.empty()) return {};
    // The index's own lines, as a search sees them: the words of the one
    // holding this word that are on screen now.
    for (const words::TextLine& line : words::Lines(index)) {
        if (std::find(line.words.begin(), line.words.end(), word[0]) == line.words.end()) continue;
        std::vector<size_t> out;
        for (const size_t i : line.words)
            if (std::binary_search(shown.begin(), shown.end(), i)) out.push_back(i);
        return out;
    }
    // A word that no line holds is taken alone.
    return word;
}

// Groups the words by line, orders each group by x, then orders the groups by height on the
// screen, so the order in `chosen` does not decide the layout of the text.
std::string SelectedText(const words::Index& index, const std::vector<size_t>& chosen) {
    if (chosen.empty()) return {};
    // Each word goes with the index's line that holds it; a word no line
    // holds is a line of its own.
    std::map<size_t, size_t> lineOf;
    const std::vector<words::TextLine> lines = words::Lines(index);
    for (size_t l = 0; l < lines.size(); ++l)
        for (const size_t i : lines[l].words) lineOf.emplace(i, l);
    std::map<size_t, std::vector<size_t>> groups;  // by line (or by word, past the lines)
    for (const size_t i : chosen) {
        const auto it = lineOf.find(i);
        // Keys past the last line cannot meet a line's own: with 5 lines, a loose word 7 gets key
        // 12.
        groups[it != lineOf.end() ? it->second : lines.size() + i].push_back(i);
    }
    std::vector<std::vector<size_t>> rows;
    for (auto& [key, ws] : groups) {
        std::sort(ws.begin(), ws.end(), [&](size_t a, size_t b) { return index.words[a].box.x < index.words[b].box.x; });
        rows.push_back(std::move(ws));
    }
    // Top down, by each line's middle.
    auto middle = [&](const std::vector<size_t>& ws) {
        int64_t sum = 0;
        for (const size_t i : ws) sum += 2 * int64_t(index.words[i].box.y) + index.words[i].box.h;
        // The average middle of the boxes, summed doubled to stay in whole numbers. Boxes at y 10
        // and 12, both 20 high, give (40 + 44) / 4 = 21.
        return double(sum) / double(2 * ws.size());
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return middle(a) < middle(b); });
    std::string text;
    for (const auto& ws : rows) {
        if (!text.empty()) text += '\n';
        for (size_t k = 0; k < ws.size(); ++k) text += (k ? " " : "") + index.words[ws[k]].text;
    }
    return text;
}

TTextSelection::TTextSelection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("textSelection"));
    // Drags and clicks go through the mark to the picture below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

// An empty choice hides the widget unless a band is still being drawn.
void TTextSelection::choose(std::shared_ptr<const words::Index> index, int section, int32_t frame, std::vector<size_t> chosen) {
    index_ = std::move(index);
    section_ = section;
    frame_ = frame;
    chosen_ = std::move(chosen);
    setVisible(!chosen_.empty() || !band_.isEmpty());
    raise();
    update();
}

// The index is kept, but with nothing chosen text() is empty all the same.
void TTextSelection::clear() {
    chosen_.clear();
    band_ = {};
    hide();
}

void TTextSelection::frameShown(int section, int32_t frame) {
    // The boxes belong to one frame only, so going to another drops them; being told of the same
    // frame again changes nothing.
    if (!chosen_.empty() && (section != section_ || frame != frame_)) clear();
}

std::string TTextSelection::text() const { return index_ ? SelectedText(*index_, chosen_) : std::string(); }

void TTextSelection::setBand(const QRect& band) {
    band_ = band;
    setVisible(!chosen_.empty() || !band_.isEmpty());
    raise();
    update();
}

void TTextSelection::place(const QRect& picture, QSize frame) {
    setGeometry(picture);
    frameSize_ = frame;
    update();
}

// The picture is the frame at its own size or stretched to the control's.
QPoint TTextSelection::toFrame(QPoint at) const {
    // Without a frame size, or with the widget empty, there is no scale, and the point is returned
    // as it came. Otherwise a 1920x1080 frame shown at 960x540 turns (100, 50) into (200, 100).
    if (frameSize_.isEmpty() || width() <= 0 || height() <= 0) return at;
    return {int(int64_t(at.x()) * frameSize_.width() / width()), int(int64_t(at.y()) * frameSize_.height() / height())};
}

QRect TTextSelection::toFrame(const QRect& area) const {
    // QRect's bottomRight() is the last pixel inside, so the corner one past it is converted and
    // the 1 taken off again. At double scale, 10 to 14 becomes 20 to 29, the full 10 pixels.
    return QRect(toFrame(area.topLeft()), toFrame(area.bottomRight() + QPoint(1, 1))).adjusted(0, 0, -1, -1);
}

QRect TTextSelection::fromFrame(const QRect& area) const {
    if (frameSize_.isEmpty()) return area;
    const double sx = double(width()) / frameSize_.width(), sy = double(height()) / frameSize_.height();
    // Rounds outwards, so the mark covers the whole word even at a fractional scale.
    return QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy).toAlignedRect();
}

void TTextSelection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (index_) {
        p.setPen(QColor(30, 90, 220, 200));
        p.setBrush(QColor(60, 130, 255, 90));
        for (const size_t i : chosen_) {
            const words::Box& b = index_->words[i].box;
            // drawRect's outline falls one pixel beyond the width and height given, so this shift
            // puts it just around the box instead of over its edge.
            p.drawRect(fromFrame(QRect(b.x, b.y, b.w, b.h)).adjusted(-1, -1, 0, 0));
        }
    }
    if (!band_.isEmpty()) {
        p.setPen(QPen(QColor(30, 90, 220), 1, Qt::DashLine));
        p.setBrush(QColor(60, 130, 255, 30));
        // Here the outline is pulled in, to stay within the band.
        p.drawRect(band_.adjusted(0, 0, -1, -1));
    }
}

// --- the player's side ----------------------------------------------------------

TFindBar& TPlayForm::findBar() {
    if (!find_) {
        find_ = new TFindBar(engine_, this);
        connect(find_, &TFindBar::jumped, this,
                [this](const words::Hit& hit) { showNote(find_->placeText(hit)); });
    }
    return *find_;
}

// Only while paused, when the frame under the pointer stands still.
bool TPlayForm::selects() const { return engine_.transport().is(Transport::Paused); }

void TPlayForm::placeSelection() {
    if (selection_) selection_->place(Image1->geometry(), QSize(engine_.picture().frameWidth(), engine_.picture().frameHeight()));
}

// `clicks` is 0 for a drag, with `done` at its end, and 2 for a double click; other counts choose
// the line. `area` and `at` are in the mark's pixels.
void TPlayForm::selectOnPicture(const QRect& area, QPoint at, int clicks, bool done) {
    if (!selects()) return;
    placeSelection();
    if (clicks == 0 && !done) {  // a drag going on
        selection_->setBand(area);
        return;
    }
    selection_->setBand({});
    // The find field's index, built in the background once asked for.
    TFindBar& bar = findBar();
    bar.startIndex();
    const std::shared_ptr<const words::Index> index = bar.index();
    // The index may not be there yet; the old choice is dropped and the user asked to try again.
    if (!index) {
        selection_->clear();
        showNote(QString::fromUtf8("正在读取屏幕文字，稍后再选"));
        return;
    }
    const int section = engine_.play().section();
    const int32_t frame = engine_.play().shown();
    const std::vector<size_t> shown = WordsShown(*index, section, frame);
    std::vector<size_t> chosen;
    if (clicks == 0)
        chosen = WordsIn(*index, shown, selection_->toFrame(area.normalized()));
    else if (clicks == 2)
        chosen = WordAt(*index, shown, selection_->toFrame(at));
    else
        chosen = LineAt(*index, shown, selection_->toFrame(at));
    selection_->choose(index, section, frame, std::move(chosen));
    // An incomplete index may not have reached this word yet, so only then does an empty result
    // bring the note.
    if (selection_->empty() && !index->complete) showNote(QString::fromUtf8("正在读取屏幕文字，稍后再选"));
}

// False when there is nothing to copy, leaving the clipboard alone. The choice stays marked after
// copying.
bool TPlayForm::copySelection() {
    if (!selection_ || selection_->empty()) return false;
    QGuiApplication::clipboard()->setText(QString::fromStdString(selection_->text()));
    showNote(QString::fromUtf8("已复制"));
    return true;
}

}  // namespace capsule
