#pragma once
// When and where to read the words of a section. A screen recording tells
// exactly where the picture changed and when; words are read where the
// picture changed and then stayed still long enough to be read by a person
// (half a second), once, and not at every keystroke.
//
// The picture is cut into cells of 4 x 4 pixels (smaller than a character,
// so that a caret blinking beside a word is not taken for a change of the
// word). A cell is pending from its first change after it was last read.
// Pending cells that touch (a gap of up to two cells is bridged along a line,
// and the gap between two lines of text) and changed within the settling time of each
// other form a region: a line being typed holds together, while a line typed
// long ago comes apart from a caret that keeps blinking beside it. A region
// whose last change is the settling time old is read, widened to whole text
// lines; at the section's end every region still pending is read.
//
// The tracker decides the reads; the merger applies what was read, in the
// order of the reads, to the words of the section: a word that is found again
// where its pixels were touched lives on, one that is not ends at the frame
// that first touched it, and a new one begins at the last change of its own
// cells (the frame it became whole in).
//
// A region that scrolled is followed rather than read anew: where the picture
// is the one before shifted up or down, the cells take the state of the cells
// they came from, and the words on them move along. What is still unread as
// it leaves the scrolled part is read in the picture before, and its words
// end as they leave. A scrolled list is read once it rests, and its words
// keep the frames they were drawn in.

#include "payload/Bitmap.h"
#include "words/Words.h"

#include <cstdint>
#include <vector>

namespace capsule::words {

constexpr int kCell = 4;
constexpr int32_t kSettleMs = 500;

// Part of the picture moved vertically: what stood at y in the picture before
// stands at y - dy now, for the part `area` (in the new picture) of it.
struct Move {
    Box area;
    int32_t dy = 0;
    int32_t frame = 0;  // the frame the picture moved in
};

struct ReadJob {
    int64_t serial = 0;   // reads are applied in this order (the builder numbers them)
    int section = 0;      // the section it reads (the builder's to set)
    int32_t frame = 0;    // the frame whose picture is read
    Box area;             // the part read, in the frame
    Bitmap picture;       // that part's pixels
    // The cells of the area (cell columns [cellX, cellX + cellW), rows
    // likewise): the first frame each changed in since it was last read (-1:
    // none) and the last frame it changed in (-1: never).
    int32_t cellX = 0, cellY = 0, cellW = 0, cellH = 0;
    std::vector<int32_t> firstChange, lastChange;
    // Moves made since the job before, applied to the words before this
    // job's reading. A job with moves only has an empty area.
    std::vector<Move> moves;
};

class SettleTracker {
public:
    SettleTracker(int width, int height, int32_t intervalMs, int32_t settleMs = kSettleMs);

    // Frame `frame` has just been decoded into `picture`: notes what changed
    // since the frame before and returns the reads that are due.
    std::vector<ReadJob> frame(int32_t frame, const Bitmap& picture);
    // The section ends at `frame` (the last one given): every pending region.
    std::vector<ReadJob> finish(int32_t frame, const Bitmap& picture);

    // What a stopped build keeps to go on: the cells' frames and the last
    // picture (which the caller decodes again). restore() takes them back.
    const std::vector<int32_t>& firstChanges() const { return first_; }
    const std::vector<int32_t>& lastChanges() const { return last_; }
    int64_t reads() const { return reads_; }
    bool restore(std::vector<int32_t> first, std::vector<int32_t> last, int64_t reads, const Bitmap& picture);

    int cellColumns() const { return cols_; }
    int cellRows() const { return rows_; }

private:
    // Notes the cells changed since the picture before; a part that scrolled
    // is followed (see above): the reads of what leaves it, and its move,
    // go into `jobs`.
    void noteChanges(int32_t frame, const Bitmap& picture, std::vector<ReadJob>& jobs);
    // How far the part of the picture inside `cells` (cell columns and rows,
    // changed ones marked) moved vertically since the picture before; 0: it
    // did not scroll.
    int32_t scrolled(const Bitmap& picture, const Box& cells) const;
    std::vector<ReadJob> reads(int32_t frame, const Bitmap& picture, bool all);
    Box widen(Box box, const Bitmap& picture) const;
    std::vector<Box> bands(Box box, const Bitmap& picture) const;
    ReadJob job(int32_t frame, Box area, const Bitmap& picture);
    void follow(const Move& move, const std::vector<bool>& moved, std::vector<ReadJob>& jobs);

    int width_, height_, cols_, rows_;
    int32_t intervalMs_, settleMs_;
    std::vector<int32_t> first_, last_;
    Bitmap previous_;
    bool hasPrevious_ = false;
    int64_t reads_ = 0;
};

class WordMerger {
public:
    explicit WordMerger(int section) : section_(section) {}
    // The words read by `job`, in the order of the jobs' serials.
    void apply(const ReadJob& job, std::vector<Word> found);
    // The section's words so far, ended and living.
    const std::vector<Word>& words() const { return words_; }
    std::vector<Word>& words() { return words_; }

private:
    int section_;
    std::vector<Word> words_;
    void follow(const Move& move);
};

// How much two boxes overlap: their intersection over their union.
double Overlap(const Box& a, const Box& b);

}  // namespace capsule::words
