#include "words/Settle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace capsule::words {

namespace {

// Colours closer than this on every channel count as one (anti-aliased
// edges of a background stay background).
constexpr int kTolerance = 24;
// A line goes on across gaps up to this wide (the spaces between words).
constexpr int kLineGap = 24;
// A column this full of ink is a window's edge, not text.
constexpr double kWall = 0.9;
constexpr int kVerticalReach = 6;
// Regions taller than this are read in bands.
constexpr int kBand = 120;

bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > kTolerance || d < -kTolerance) return false;
    }
    return true;
}

// The commonest colour in a box (sampled).
uint32_t Background(const Bitmap& p, const Box& b) {
    std::unordered_map<uint32_t, int> counts;
    const int step = std::max(1, int(std::sqrt(double(b.w) * b.h / 4096.0)));
    for (int y = b.y; y < b.bottom(); y += step)
        for (int x = b.x; x < b.right(); x += step) ++counts[p.at(x, y) & 0xFFFFFF];
    uint32_t best = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) best = colour, most = n;
    return best;
}

}  // namespace

double Overlap(const Box& a, const Box& b) {
    const int64_t w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const int64_t h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double both = double(w) * double(h);
    return both / (double(a.w) * a.h + double(b.w) * b.h - both);
}

SettleTracker::SettleTracker(int width, int height, int32_t intervalMs, int32_t settleMs)
    : width_(width),
      height_(height),
      cols_((width + kCell - 1) / kCell),
      rows_((height + kCell - 1) / kCell),
      intervalMs_(std::max(1, intervalMs)),
      settleMs_(settleMs),
      first_(size_t(cols_) * size_t(rows_), -1),
      last_(size_t(cols_) * size_t(rows_), -1),
      previous_(width, height) {}

bool SettleTracker::restore(std::vector<int32_t> first, std::vector<int32_t> last, int64_t reads,
                            const Bitmap& picture) {
    if (first.size() != first_.size() || last.size() != last_.size() || picture.width != width_ ||
        picture.height != height_)
        return false;
    first_ = std::move(first);
    last_ = std::move(last);
    reads_ = reads;
    previous_ = picture;
    hasPrevious_ = true;
    return true;
}

namespace {

// A scroll is looked for in this many strips side by side, each voting for
// the shift its rows show (a scroll bar or a ruler beside the text does not
// shift with it), and followed when this many cells moved, and at least half
// of those that changed.
constexpr int kStrips = 4;
constexpr int kLeastMoved = 8;

uint64_t RowHash(const uint32_t* p, int n) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; ++i) h = (h ^ (p[i] & 0xFFFFFF)) * 1099511628211ull;
    return h;
}

bool Plain(const uint32_t* p, int n) {
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xFFFFFF) != (p[0] & 0xFFFFFF)) return false;
    return true;
}

}  // namespace

int32_t SettleTracker::scrolled(const Bitmap& picture, const Box& cells) const {
    const int x0 = cells.x * kCell, x1 = std::min(width_, cells.right() * kCell);
    const int y0 = cells.y * kCell, y1 = std::min(height_, cells.bottom() * kCell);
    const int stripWidth = (x1 - x0) / kStrips;
    if (stripWidth < 2 * kCell || y1 - y0 < 4 * kCell) return 0;
    std::unordered_map<int32_t, int> votes;
    int rows = 0;
    std::unordered_multimap<uint64_t, int> before;
    for (int s = 0; s < kStrips; ++s) {
        const int sx = x0 + s * stripWidth;
        before.clear();
        for (int y = 0; y < height_; ++y) {
            const uint32_t* row = previous_.row(y) + sx;
            if (!Plain(row, stripWidth)) before.emplace(RowHash(row, stripWidth), y);
        }
        for (int y = y0; y < y1; ++y) {
            const uint32_t* row = picture.row(y) + sx;
            if (Plain(row, stripWidth)) continue;  // a plain row fits any shift
            ++rows;
            auto [from, to] = before.equal_range(RowHash(row, stripWidth));
            for (int k = 0; from != to && k < 4; ++from, ++k)
                if (from->second != y) ++votes[from->second - y];
        }
    }
    int32_t best = 0;
    int most = 0;
    for (const auto& [dy, n] : votes)
        if (n > most || (n == most && std::abs(dy) < std::abs(best))) best = dy, most = n;
    return most >= 4 && most * 4 >= rows ? best : 0;
}

void SettleTracker::noteChanges(int32_t frame, const Bitmap& picture, std::vector<ReadJob>& jobs) {
    if (picture.width != width_ || picture.height != height_) return;
    std::vector<bool> changed(first_.size(), false);
    int cx0 = cols_, cy0 = rows_, cx1 = -1, cy1 = -1;
    for (int y = 0; y < height_; ++y) {
        const uint32_t* now = picture.row(y);
        const uint32_t* before = previous_.row(y);
        if (hasPrevious_ && std::memcmp(now, before, size_t(width_) * 4) == 0) continue;
        const int cy = y / kCell;
        const size_t rowCells = size_t(cy) * size_t(cols_);
        for (int c = 0; c < cols_; ++c) {
            if (changed[rowCells + size_t(c)]) continue;
            const int x0 = c * kCell, n = std::min(kCell, width_ - x0);
            if (!hasPrevious_ || std::memcmp(now + x0, before + x0, size_t(n) * 4) != 0) {
                changed[rowCells + size_t(c)] = true;
                cx0 = std::min(cx0, c), cx1 = std::max(cx1, c), cy0 = std::min(cy0, cy), cy1 = std::max(cy1, cy);
            }
        }
    }
    const int32_t dy = hasPrevious_ && cx1 >= 0 ? scrolled(picture, Box{cx0, cy0, cx1 + 1 - cx0, cy1 + 1 - cy0}) : 0;
    if (dy != 0) {
        // The changed cells that are the picture before shifted by dy.
        std::vector<bool> moved(first_.size(), false);
        int mx0 = cols_, my0 = rows_, mx1 = -1, my1 = -1, count = 0, all = 0, away = 0;
        for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx) {
                const size_t i = size_t(cy) * size_t(cols_) + size_t(cx);
                if (!changed[i]) continue;
                ++all;
                const int x = cx * kCell, n = std::min(kCell, width_ - x);
                bool same = true;
                for (int y = cy * kCell; y < std::min(height_, (cy + 1) * kCell) && same; ++y)
                    same = y + dy >= 0 && y + dy < height_ &&
                           std::memcmp(picture.row(y) + x, previous_.row(y + dy) + x, size_t(n) * 4) == 0;
                if (!same) continue;
                moved[i] = true;
                ++count;
                const int from = std::clamp((cy * kCell + dy) / kCell, 0, rows_ - 1);
                away += changed[size_t(from) * size_t(cols_) + size_t(cx)];
                mx0 = std::min(mx0, cx), mx1 = std::max(mx1, cx), my0 = std::min(my0, cy), my1 = std::max(my1, cy);
            }
        // Most of what changed moved, and most of it is gone from where it
        // was: a line drawn again elsewhere (a new prompt under the last one)
        // is not a scroll.
        if (count >= kLeastMoved && 2 * count >= all && 2 * away >= count) {
            const Box area{mx0 * kCell, my0 * kCell, std::min(width_, (mx1 + 1) * kCell) - mx0 * kCell,
                           std::min(height_, (my1 + 1) * kCell) - my0 * kCell};
            const Move move{area, dy, frame};
            follow(move, moved, jobs);
            ReadJob only;  // the move itself, after the reads of what left
            only.frame = frame;
            only.moves.push_back(move);
            jobs.push_back(std::move(only));
            for (size_t i = 0; i < changed.size(); ++i) changed[i] = changed[i] && !moved[i];
        }
    }
    for (size_t i = 0; i < changed.size(); ++i) {
        if (!changed[i]) continue;
        if (first_[i] < 0) first_[i] = frame;
        last_[i] = frame;
    }
    previous_ = picture;
    hasPrevious_ = true;
}

void SettleTracker::follow(const Move& m, const std::vector<bool>& moved, std::vector<ReadJob>& jobs) {
    // What leaves the moved part unread is read in the picture before, whole
    // lines of it, which are then no longer pending. When something leaves,
    // what will leave next is read with it (a band's height of it), so that a
    // long scroll is read a band at a time, not a line at a time.
    const int32_t leaveTop = m.dy > 0 ? m.area.y : std::max(m.area.y, m.area.bottom() + m.dy);
    const int32_t leaveBottom = m.dy > 0 ? std::min(m.area.bottom(), m.area.y + m.dy) : m.area.bottom();
    bool leaving = false;
    for (int cy = leaveTop / kCell; cy <= (leaveBottom - 1) / kCell && cy < rows_ && !leaving; ++cy)
        for (int cx = m.area.x / kCell; cx <= (m.area.right() - 1) / kCell && !leaving; ++cx)
            leaving = first_[size_t(cy) * size_t(cols_) + size_t(cx)] >= 0;
    const int32_t readTop = !leaving ? leaveTop : m.dy > 0 ? leaveTop : std::max(m.area.y, leaveBottom - kBand);
    const int32_t readBottom = !leaving ? leaveTop : m.dy > 0 ? std::min(m.area.bottom(), leaveTop + kBand) : leaveBottom;
    int px0 = cols_, py0 = rows_, px1 = -1, py1 = -1;
    for (int cy = readTop / kCell; cy <= (readBottom - 1) / kCell && cy < rows_ && readBottom > readTop; ++cy)
        for (int cx = m.area.x / kCell; cx <= (m.area.right() - 1) / kCell; ++cx)
            if (first_[size_t(cy) * size_t(cols_) + size_t(cx)] >= 0)
                px0 = std::min(px0, cx), px1 = std::max(px1, cx), py0 = std::min(py0, cy), py1 = std::max(py1, cy);
    if (px1 >= 0) {
        const Box cellsBox{px0 * kCell, py0 * kCell, std::min(width_, (px1 + 1) * kCell) - px0 * kCell,
                           std::min(height_, (py1 + 1) * kCell) - py0 * kCell};
        for (const Box& band : bands(widen(cellsBox, previous_), previous_)) {
            jobs.push_back(job(std::max(0, m.frame - 1), band, previous_));
            for (int cy = band.y / kCell; cy <= (band.bottom() - 1) / kCell; ++cy)
                for (int cx = band.x / kCell; cx <= (band.right() - 1) / kCell; ++cx)
                    first_[size_t(cy) * size_t(cols_) + size_t(cx)] = -1;
        }
    }
    // The moved cells take the state of the cells they came from.
    const std::vector<int32_t> first = first_, last = last_;
    for (size_t i = 0; i < moved.size(); ++i) {
        if (!moved[i]) continue;
        const int cx = int(i % size_t(cols_)), cy = int(i / size_t(cols_));
        const int top = cy * kCell + m.dy, bottom = std::min(height_, (cy + 1) * kCell) - 1 + m.dy;
        int32_t f = -1, l = -1;
        for (int sy = std::max(0, top / kCell); sy <= std::min(rows_ - 1, bottom / kCell); ++sy) {
            const size_t j = size_t(sy) * size_t(cols_) + size_t(cx);
            if (first[j] >= 0) f = f < 0 ? first[j] : std::min(f, first[j]);
            l = std::max(l, last[j]);
        }
        first_[i] = f;
        last_[i] = l;
    }
}

std::vector<ReadJob> SettleTracker::frame(int32_t frame, const Bitmap& picture) {
    std::vector<ReadJob> jobs;
    noteChanges(frame, picture, jobs);
    std::vector<ReadJob> due = reads(frame, picture, false);
    jobs.insert(jobs.end(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    return jobs;
}

std::vector<ReadJob> SettleTracker::finish(int32_t frame, const Bitmap& picture) {
    return reads(frame, picture, true);
}

std::vector<ReadJob> SettleTracker::reads(int32_t frame, const Bitmap& picture, bool all) {
    std::vector<ReadJob> jobs;
    if (picture.width != width_ || picture.height != height_) return jobs;
    auto old = [&](size_t i) { return int64_t(frame - last_[i]) * intervalMs_ >= settleMs_; };
    // Nothing can be due unless some pending cell is old enough.
    bool any = false;
    for (size_t i = 0; i < first_.size() && !any; ++i) any = first_[i] >= 0 && (all || old(i));
    if (!any) return jobs;

    // The regions: pending cells joined with their neighbours that changed
    // within the settling time of them.
    std::vector<int> region(first_.size(), -1);
    std::vector<size_t> stack;
    int regions = 0;
    for (size_t start = 0; start < first_.size(); ++start) {
        if (first_[start] < 0 || region[start] >= 0) continue;
        const int id = regions++;
        region[start] = id;
        stack.assign(1, start);
        int cx0 = cols_, cy0 = rows_, cx1 = -1, cy1 = -1;
        int32_t newest = -1;
        std::vector<size_t> cells;
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            cells.push_back(i);
            const int cx = int(i % size_t(cols_)), cy = int(i / size_t(cols_));
            cx0 = std::min(cx0, cx), cx1 = std::max(cx1, cx), cy0 = std::min(cy0, cy), cy1 = std::max(cy1, cy);
            newest = std::max(newest, last_[i]);
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= cols_ || ny >= rows_) continue;
                    // Along a line the bridge is wider (the space between
                    // words); across lines it reaches the next line's glyphs.
                    if (std::abs(dx) > 1 && dy != 0) continue;
                    const size_t j = size_t(ny) * size_t(cols_) + size_t(nx);
                    if (first_[j] < 0 || region[j] >= 0) continue;
                    if (std::abs(int64_t(last_[j]) - last_[i]) * intervalMs_ >= settleMs_) continue;
                    region[j] = id;
                    stack.push_back(j);
                }
        }
        if (!all && int64_t(frame - newest) * intervalMs_ < settleMs_) continue;
        // Cells of plain ground hold nothing to read (the space between two
        // words that scrolled past it, still the same in its place).
        const bool plain = std::all_of(cells.begin(), cells.end(), [&](size_t i) {
            const int x = int(i % size_t(cols_)) * kCell, y = int(i / size_t(cols_)) * kCell;
            const int n = std::min(kCell, width_ - x);
            const uint32_t ground = picture.row(y)[x] & 0xFFFFFF;
            for (int row = y; row < std::min(height_, y + kCell); ++row)
                for (int k = 0; k < n; ++k)
                    if ((picture.row(row)[x + k] & 0xFFFFFF) != ground) return false;
            return true;
        });
        if (plain) {
            for (const size_t i : cells) first_[i] = -1;
            continue;
        }
        Box cellsBox{cx0 * kCell, cy0 * kCell, std::min(width_, (cx1 + 1) * kCell) - cx0 * kCell,
                     std::min(height_, (cy1 + 1) * kCell) - cy0 * kCell};
        for (const Box& band : bands(widen(cellsBox, picture), picture)) jobs.push_back(job(frame, band, picture));
        for (const size_t i : cells) first_[i] = -1;
    }
    return jobs;
}

Box SettleTracker::widen(Box b, const Bitmap& p) const {
    const uint32_t ground = Background(p, b);
    auto ink = [&](int x, int y) { return !Near(p.at(x, y) & 0xFFFFFF, ground); };
    // A column: 0 no ink, 1 ink, 2 a wall.
    auto column = [&](int x) {
        int n = 0;
        for (int y = b.y; y < b.bottom(); ++y) n += ink(x, y);
        return n == 0 ? 0 : n >= kWall * b.h ? 2 : 1;
    };
    auto reach = [&](int from, int step, int limit) {
        int edge = from, gap = 0;
        for (int x = from + step; x != limit && gap <= kLineGap; x += step) {
            const int c = column(x);
            if (c == 2) break;
            if (c == 1)
                edge = x, gap = 0;
            else
                ++gap;
        }
        return edge;
    };
    const int left = reach(b.x, -1, -1), right = reach(b.right() - 1, 1, width_);
    b.w = right + 1 - left;
    b.x = left;
    auto rowInk = [&](int y) {
        for (int x = b.x; x < b.right(); ++x)
            if (ink(x, y)) return true;
        return false;
    };
    for (int k = 0; k < kVerticalReach && b.y > 0 && rowInk(b.y - 1); ++k) --b.y, ++b.h;
    for (int k = 0; k < kVerticalReach && b.bottom() < height_ && rowInk(b.bottom()); ++k) ++b.h;
    // A little ground around the text helps the reading.
    const int x0 = std::max(0, b.x - 4), y0 = std::max(0, b.y - 2);
    const int x1 = std::min(width_, b.right() + 4), y1 = std::min(height_, b.bottom() + 2);
    return Box{x0, y0, x1 - x0, y1 - y0};
}

std::vector<Box> SettleTracker::bands(Box b, const Bitmap& p) const {
    // A tall region is read in bands cut along empty rows (never through a
    // line of text), so that the readers share it.
    std::vector<Box> out;
    if (b.h <= kBand) return {b};
    const uint32_t ground = Background(p, b);
    auto empty = [&](int y) {
        for (int x = b.x; x < b.right(); ++x)
            if (!Near(p.at(x, y) & 0xFFFFFF, ground)) return false;
        return true;
    };
    int top = b.y;
    while (b.bottom() - top > kBand) {
        // The empty row nearest below the band's height, looked for upwards
        // and then downwards.
        int cut = -1;
        for (int y = top + kBand; y > top + kBand / 2 && cut < 0; --y)
            if (empty(y)) cut = y;
        for (int y = top + kBand + 1; y < b.bottom() - 8 && cut < 0 && y < top + 2 * kBand; ++y)
            if (empty(y)) cut = y;
        if (cut < 0) break;
        out.push_back(Box{b.x, top, b.w, cut + 1 - top});
        top = cut + 1;
    }
    out.push_back(Box{b.x, top, b.w, b.bottom() - top});
    return out;
}

ReadJob SettleTracker::job(int32_t frame, Box area, const Bitmap& picture) {
    ReadJob j;
    ++reads_;
    j.frame = frame;
    j.area = area;
    j.picture.reset(area.w, area.h);
    for (int y = 0; y < area.h; ++y)
        std::memcpy(j.picture.row(y), picture.row(area.y + y) + area.x, size_t(area.w) * 4);
    j.cellX = area.x / kCell;
    j.cellY = area.y / kCell;
    j.cellW = (area.right() - 1) / kCell + 1 - j.cellX;
    j.cellH = (area.bottom() - 1) / kCell + 1 - j.cellY;
    j.firstChange.resize(size_t(j.cellW) * size_t(j.cellH));
    j.lastChange.resize(j.firstChange.size());
    for (int cy = 0; cy < j.cellH; ++cy)
        for (int cx = 0; cx < j.cellW; ++cx) {
            const size_t from = size_t(j.cellY + cy) * size_t(cols_) + size_t(j.cellX + cx);
            const size_t to = size_t(cy) * size_t(j.cellW) + size_t(cx);
            j.firstChange[to] = first_[from];
            j.lastChange[to] = last_[from];
        }
    return j;
}

namespace {

// The cells of the job under a box (shrunk by a pixel, so that a neighbour's
// cell is not counted): the earliest first change and the latest change.
struct Touch {
    int32_t first = -1;  // -1: untouched since it was last read
    int32_t last = -1;
};

Touch CellsUnder(const ReadJob& job, const Box& b) {
    Touch t;
    const int x0 = std::max(b.x + 1, job.area.x), y0 = std::max(b.y + 1, job.area.y);
    const int x1 = std::min(b.right() - 1, job.area.right()), y1 = std::min(b.bottom() - 1, job.area.bottom());
    if (x0 >= x1 || y0 >= y1) return t;
    for (int cy = y0 / kCell; cy <= (y1 - 1) / kCell; ++cy)
        for (int cx = x0 / kCell; cx <= (x1 - 1) / kCell; ++cx) {
            const int lx = cx - job.cellX, ly = cy - job.cellY;
            if (lx < 0 || ly < 0 || lx >= job.cellW || ly >= job.cellH) continue;
            const size_t i = size_t(ly) * size_t(job.cellW) + size_t(lx);
            if (job.firstChange[i] >= 0 && (t.first < 0 || job.firstChange[i] < t.first)) t.first = job.firstChange[i];
            t.last = std::max(t.last, job.lastChange[i]);
        }
    return t;
}

bool CentreIn(const Box& word, const Box& area) {
    const int cx = word.x + word.w / 2, cy = word.y + word.h / 2;
    return cx >= area.x && cx < area.right() && cy >= area.y && cy < area.bottom();
}

}  // namespace

void WordMerger::follow(const Move& m) {
    for (Word& w : words_) {
        if (w.end >= 0 || w.source != Source::Screen) continue;
        const int cx = w.box.x + w.box.w / 2, cy = w.box.y + w.box.h / 2;
        if (cx < m.area.x || cx >= m.area.right()) continue;
        if (cy >= m.area.y + m.dy && cy < m.area.bottom() + m.dy) {
            w.box.y -= m.dy;  // it moved along: it keeps its frame and takes its new place
            w.moved = true;
            continue;
        }
        const bool left = m.dy > 0 ? cy >= m.area.y && cy < m.area.y + m.dy
                                   : cy >= m.area.bottom() + m.dy && cy < m.area.bottom();
        if (left) {
            w.end = std::max(w.first + 1, m.frame);
            w.moved = true;
        }
    }
}

void WordMerger::apply(const ReadJob& job, std::vector<Word> found) {
    for (const Move& m : job.moves) follow(m);
    if (job.area.w <= 0) return;
    struct Living {
        size_t index;
        Touch touch;
        bool confirmed = false;
    };
    std::vector<Living> living;
    for (size_t i = 0; i < words_.size(); ++i) {
        const Word& w = words_[i];
        if (w.end < 0 && w.source == Source::Screen && CentreIn(w.box, job.area))
            living.push_back({i, CellsUnder(job, w.box)});
    }
    std::vector<Word> fresh;
    for (Word& f : found) {
        bool taken = false;
        for (Living& l : living) {
            const Word& w = words_[l.index];
            const double overlap = Overlap(w.box, f.box);
            if (l.touch.first < 0 && (overlap > 0.3 || CentreIn(f.box, w.box))) {
                taken = true;  // its pixels did not change: the same word, read again
                break;
            }
            if (l.touch.first >= 0 && !l.confirmed && overlap >= 0.5 && MatchKey(w.text) == MatchKey(f.text)) {
                l.confirmed = true;
                taken = true;
                break;
            }
        }
        if (!taken) fresh.push_back(std::move(f));
    }
    // A touched word not found where it was has ended, unless it moved: the
    // same text found elsewhere in what was read goes on with it.
    for (Living& l : living) {
        if (l.touch.first < 0 || l.confirmed) continue;
        Word& w = words_[l.index];
        const std::string key = MatchKey(w.text);
        const auto moved = std::find_if(fresh.begin(), fresh.end(), [&](const Word& f) { return MatchKey(f.text) == key; });
        if (moved != fresh.end()) {
            w.box = moved->box;
            fresh.erase(moved);
        } else {
            w.end = std::max(w.first + 1, l.touch.first);
        }
    }
    for (Word& f : fresh) {
        const Touch t = CellsUnder(job, f.box);
        f.source = Source::Screen;
        f.section = section_;
        f.first = t.last >= 0 ? std::min(t.last, job.frame) : 0;
        f.end = -1;
        words_.push_back(std::move(f));
    }
}

}  // namespace capsule::words
