#include "FrameCache.h"

#include <algorithm>
#include <libdeflate.h>
#include <new>

namespace capsule {

struct FrameCache::Snapshot {
    int64_t frame = 0;
    int64_t nextOffset = 0;  // where record frame + 1 begins
    // The cursor as the records from the key frame on left it: no icon when
    // none of them brought one that loads (the caller's icon then stays).
    CursorState cursor;
    std::vector<uint8_t> deflated;  // the picture's pixels, raw deflate

    // What it costs in memory: its bytes, its bookkeeping and, counted as if
    // it were its own, its cursor image.
    int64_t bytes() const {
        int64_t b = int64_t(deflated.capacity()) + 160;
        if (cursor.icon) b += int64_t(cursor.icon->color.size() + cursor.icon->mask.size()) * 4 + 64;
        return b;
    }
};

namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One per thread: a decompressor is not to be shared, and it is cheap to keep.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    return d.get();
}

// The cursor a request gets: the records' position, and their icon unless
// none of them brought one, as RenderToFrame leaves the caller's cursor.
void HandOver(const CursorState& found, CursorState& cursor, bool hasCursor) {
    if (!hasCursor) return;
    cursor.x = found.x;
    cursor.y = found.y;
    if (found.icon) cursor.icon = found.icon;
}

void CopyPicture(const Bitmap& from, Bitmap& to) {
    to.width = from.width;
    to.height = from.height;
    to.pixels.assign(from.pixels.begin(), from.pixels.end());  // keeps to's buffer when it is large enough
}

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

FrameCache::FrameCache(Section section, FrameCacheLimits limits)
    : section_(std::move(section)), limits_(limits) {
    const int64_t each = frameBytes();
    const int64_t bound = std::max<int64_t>(limits_.bytes, 0);
    // The ring never takes more than half of the bound: the snapshots reach
    // every frame, the ring only makes the last few cheaper.
    if (each > 0) ringCapacity_ = int(std::clamp<int64_t>(bound / 2 / each, 0, std::max(limits_.ringFrames, 0)));
    snapshotBudget_ = bound - int64_t(ringCapacity_) * each;
    ring_.reserve(size_t(ringCapacity_));
}

FrameCache::~FrameCache() = default;

int64_t FrameCache::frameBytes() const {
    const auto& h = section_.header;
    if (!SizeAcceptable(h.FrameWidth(), h.FrameHeight())) return 0;
    return int64_t(h.FrameWidth()) * h.FrameHeight() * int64_t(sizeof(uint32_t));
}

void FrameCache::checkPlayhead(const Playhead& playhead) const {
    const Section& s = playhead.section();
    if (s.videoStart != section_.videoStart || s.recordsEnd != section_.recordsEnd || s.index != section_.index)
        throw Error(ErrorKind::Usage, "a frame cache of section " + std::to_string(section_.index) +
                                          " was handed a playhead over section " + std::to_string(s.index));
}

bool FrameCache::frame(int64_t n, Playhead& playhead, Bitmap& target, CursorState& cursor,
                       const RenderProgress& progress) {
    checkPlayhead(playhead);
    const auto& h = section_.header;
    const auto& keys = section_.keys;
    if (n < 0 || n >= h.FrameCount() || keys.empty() || frameBytes() == 0)
        return playhead.RenderToFrame(n, target, cursor, progress);
    // keys[0] is frame 0, so every frame has a key frame at or before it.
    const int64_t keyFrame = keys[size_t(playhead.keyPointFor(n))].frame;
    const bool whole = target.width == h.FrameWidth() && target.height == h.FrameHeight();
    Bitmap scratch;
    Bitmap& work = whole ? target : scratch;

    // Where to start: the ring's frame n itself, else the latest picture kept
    // at or before n since its key frame, a ring frame or a snapshot.
    int64_t start = -1, startOffset = 0;
    CursorState found;
    std::shared_ptr<const Snapshot> snapshot;
    bool steppingBack = false;
    {
        std::lock_guard lock(mutex_);
        const RingFrame* nearest = nullptr;
        for (const RingFrame& r : ring_) {
            if (r.frame == n) {
                if (whole) CopyPicture(r.picture, target);
                else Paint(target, r.picture, 0, 0);
                playhead.resumeAt(n + 1, r.nextOffset);
                HandOver(r.cursor, cursor, h.HasCursor());
                return true;
            }
            if (r.frame == n + 1) steppingBack = true;
            if (r.frame >= keyFrame && r.frame < n && (!nearest || r.frame > nearest->frame)) nearest = &r;
        }
        if (auto it = snapshots_.upper_bound(n); it != snapshots_.begin() && (--it)->first >= keyFrame)
            snapshot = it->second;
        if (nearest && (!snapshot || nearest->frame >= snapshot->frame)) {
            snapshot.reset();
            CopyPicture(nearest->picture, work);
            start = nearest->frame;
            startOffset = nearest->nextOffset;
            found = nearest->cursor;
        }
    }
    if (snapshot) {
        if (!inflate(*snapshot, work)) return rebuild(n, playhead, target, cursor, progress);
        start = snapshot->frame;
        startOffset = snapshot->nextOffset;
        found = snapshot->cursor;
    }
    if (start < 0) return rebuild(n, playhead, target, cursor, progress);

    playhead.resumeAt(start + 1, startOffset);
    // Stepping back, the frames on the way to n are the next ones asked for:
    // they go into the ring too, as many as it holds below n.
    const int64_t keepFrom = steppingBack ? std::max(start + 1, n - ringCapacity_ + 1) : n;
    while (playhead.position() <= n) {
        const int64_t f = playhead.position();
        playhead.next(work, found);
        if (progress) progress(f, start, n);
        if (f >= keepFrom && f < n) keep(f, playhead.offset(), found, work);
    }
    keep(n, playhead.offset(), found, work);
    if (!whole) Paint(target, work, 0, 0);
    HandOver(found, cursor, h.HasCursor());
    return true;
}

// Frame n from its key frame, as nothing kept helps.
bool FrameCache::rebuild(int64_t n, Playhead& playhead, Bitmap& target, CursorState& cursor,
                         const RenderProgress& progress) {
    // From a blank cursor, so that what the ring keeps is the records' own.
    CursorState found;
    if (!playhead.RenderToFrame(n, target, found, progress)) return false;
    keep(n, playhead.offset(), found, target);
    HandOver(found, cursor, section_.header.HasCursor());
    return true;
}

void FrameCache::remember(const Playhead& playhead, const Bitmap& picture, const CursorState& cursor) {
    checkPlayhead(playhead);
    if (playhead.position() < 1) return;
    keep(playhead.position() - 1, playhead.offset(), cursor, picture);
}

// Into the ring, in place of the frame farthest from n when it is full:
// playing on, that is the oldest; stepping back, the newest.
void FrameCache::keep(int64_t n, int64_t nextOffset, const CursorState& cursor, const Bitmap& picture) {
    if (ringCapacity_ == 0 || picture.width != section_.header.FrameWidth() ||
        picture.height != section_.header.FrameHeight())
        return;
    std::lock_guard lock(mutex_);
    RingFrame* slot = nullptr;
    for (RingFrame& r : ring_)
        if (r.frame == n) slot = &r;
    if (!slot && ring_.size() < size_t(ringCapacity_)) slot = &ring_.emplace_back();
    if (!slot)
        slot = &*std::max_element(ring_.begin(), ring_.end(), [&](const RingFrame& a, const RingFrame& b) {
            return Distance(a.frame, n) < Distance(b.frame, n);
        });
    slot->frame = n;
    slot->nextOffset = nextOffset;
    slot->cursor = cursor;
    CopyPicture(picture, slot->picture);
}

bool FrameCache::inflate(const Snapshot& snapshot, Bitmap& out) const {
    const auto& h = section_.header;
    out.width = h.FrameWidth();
    out.height = h.FrameHeight();
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    size_t got = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress(ThreadDecompressor(), snapshot.deflated.data(), snapshot.deflated.size(),
                                      out.pixels.data(), size_t(frameBytes()), &got);
    return rc == LIBDEFLATE_SUCCESS && got == size_t(frameBytes());
}

void FrameCache::fill(Playhead& playhead, std::stop_token stop, int64_t from, int64_t to) {
    checkPlayhead(playhead);
    const auto& keys = section_.keys;
    const int64_t count = section_.header.FrameCount();
    from = std::max<int64_t>(from, 0);
    to = std::min(to, count);
    if (keys.empty() || from >= to || frameBytes() == 0 || snapshotBudget_ <= 0) return;

    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) throw std::bad_alloc();
    std::vector<uint8_t> deflated(libdeflate_deflate_compress_bound(compressor.get(), size_t(frameBytes())));
    Bitmap work;
    CursorState found;

    // Keeps the picture of frame n (the playhead stands after it).
    auto take = [&](int64_t n) {
        {
            std::lock_guard lock(mutex_);
            if (snapshots_.count(n)) return;
        }
        if (!worthMaking(n)) return;
        const size_t size = libdeflate_deflate_compress(compressor.get(), work.pixels.data(), size_t(frameBytes()),
                                                        deflated.data(), deflated.size());
        if (size == 0) return;  // cannot happen within the bound; nothing is lost if it does
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->frame = n;
        snapshot->nextOffset = playhead.offset();
        snapshot->cursor = found;
        snapshot->deflated.assign(deflated.begin(), deflated.begin() + ptrdiff_t(size));
        store(std::move(snapshot));
    };

    for (int64_t k = playhead.keyPointFor(from); k < int64_t(keys.size()) && keys[size_t(k)].frame < to; ++k) {
        if (stop.stop_requested()) return;
        const int64_t keyFrame = keys[size_t(k)].frame;
        const int64_t end = std::min(to, k + 1 < int64_t(keys.size()) ? keys[size_t(k + 1)].frame : count);
        // From the latest snapshot kept at or before `from` since the key
        // frame, else from the key frame itself, as RenderToFrame starts.
        std::shared_ptr<const Snapshot> resume;
        {
            std::lock_guard lock(mutex_);
            const int64_t at = std::max(from, keyFrame);
            if (auto it = snapshots_.upper_bound(at); it != snapshots_.begin() && (--it)->first >= keyFrame)
                resume = it->second;
        }
        int64_t n = keyFrame;
        if (resume && inflate(*resume, work)) {
            n = resume->frame;
            found = resume->cursor;
            playhead.resumeAt(n + 1, resume->nextOffset);
        } else {
            found = CursorState{};
            // A key frame that does not decode: RenderToFrame answers for this
            // key point's frames, and no snapshot may say otherwise.
            if (!playhead.DecodeKeyFrame(k, work, found)) continue;
            take(n);
        }
        int64_t last = n;  // the last frame kept or found kept
        while (n + 1 < end) {
            if (stop.stop_requested()) return;
            playhead.next(work, found);
            ++n;
            if (n - last >= spacing()) {
                take(n);
                last = n;
            }
        }
    }
}

void FrameCache::setPlayheadFrame(int64_t n) {
    std::lock_guard lock(mutex_);
    playheadFrame_ = n;
}

// Whether a snapshot of frame n would be kept: there is room, or it is nearer
// the playhead than the farthest one kept.
bool FrameCache::worthMaking(int64_t n) const {
    std::lock_guard lock(mutex_);
    const int64_t each = made_ > 0 ? madeBytes_ / made_ : frameBytes() / 8;
    if (snapshotBytes_ + each <= snapshotBudget_) return true;
    if (snapshots_.empty()) return each <= snapshotBudget_;
    const int64_t farthest =
        std::max(Distance(snapshots_.begin()->first, playheadFrame_), Distance(snapshots_.rbegin()->first, playheadFrame_));
    return Distance(n, playheadFrame_) < farthest;
}

void FrameCache::store(std::shared_ptr<const Snapshot> snapshot) {
    const int64_t bytes = snapshot->bytes();
    std::lock_guard lock(mutex_);
    ++made_;
    madeBytes_ += bytes;
    if (snapshots_.count(snapshot->frame)) return;
    const int64_t distance = Distance(snapshot->frame, playheadFrame_);
    while (snapshotBytes_ + bytes > snapshotBudget_) {
        if (snapshots_.empty()) return;
        // The farthest from the playhead is the first or the last.
        auto first = snapshots_.begin(), last = std::prev(snapshots_.end());
        auto farthest = Distance(first->first, playheadFrame_) >= Distance(last->first, playheadFrame_) ? first : last;
        if (Distance(farthest->first, playheadFrame_) <= distance) return;
        snapshotBytes_ -= farthest->second->bytes();
        snapshots_.erase(farthest);
    }
    snapshotBytes_ += bytes;
    snapshots_.emplace(snapshot->frame, std::move(snapshot));
}

int64_t FrameCache::spacing() const {
    std::lock_guard lock(mutex_);
    return spacingLocked();
}

// The spacing comes from the frame size and the bound: a snapshot costs what
// the ones made so far deflated to on average (before the first, an eighth of
// the raw frame, which screen pictures beat). Every key frame gets one, and the
// rest of the budget is spread evenly over the section's frames, no closer
// than kMinSpacing records: a rebuild then inflates one picture and applies
// fewer than `spacing` records. When the budget cannot even hold the key
// frames' snapshots, the spacing is the whole section (key frames only), and
// eviction keeps those nearest the playhead.
int64_t FrameCache::spacingLocked() const {
    const int64_t count = std::max<int64_t>(section_.header.FrameCount(), 1);
    const int64_t each = std::max<int64_t>(made_ > 0 ? madeBytes_ / made_ : frameBytes() / 8, 1);
    const int64_t fit = snapshotBudget_ / each - int64_t(section_.keys.size());
    if (fit <= 0) return count;
    return std::clamp((count + fit - 1) / fit, kMinSpacing, count);
}

FrameCacheUse FrameCache::use() const {
    std::lock_guard lock(mutex_);
    FrameCacheUse u;
    u.snapshotBytes = snapshotBytes_;
    u.snapshots = int64_t(snapshots_.size());
    for (const RingFrame& r : ring_) u.ringBytes += int64_t(r.picture.pixels.capacity() * sizeof(uint32_t));
    u.ringFrames = int(ring_.size());
    u.bytes = u.snapshotBytes + u.ringBytes;
    return u;
}

std::vector<int64_t> FrameCache::snapshotFrames() const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> frames;
    frames.reserve(snapshots_.size());
    for (const auto& [n, snapshot] : snapshots_) frames.push_back(n);
    return frames;
}

}  // namespace capsule
