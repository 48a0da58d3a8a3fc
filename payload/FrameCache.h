#pragma once
// Decoded frames kept for one section, so that reaching frame n costs about
// the same anywhere in the section instead of growing with its distance from
// the key frame before it (recorders often write a single key frame).
//
// Two stores, both within one bound in bytes:
// - snapshots: the picture (deflated at libdeflate's fastest level), the
//   cursor and the playhead's place (record index and file offset) at regular
//   points of the record stream, made by fill(). Frame n is the nearest
//   snapshot at or before it plus the records after it.
// - a ring of the last frames decoded (whole, not deflated): stepping back
//   over them is a copy.
//
// Frames come out exactly as Playhead::RenderToFrame rebuilds them from their
// key frame, damaged images included: a snapshot never reaches back past the
// key frame before its frame, and a key point whose key frame does not decode
// gets none (RenderToFrame itself answers there).
//
// Thread-safe: one thread may fill while others ask for frames. Every thread
// uses a Playhead of its own over a RecordingFile of its own (the file's
// read-ahead window is not shared); the decoding for a request runs on the
// caller's playhead, outside the cache's lock.

#include "Bitmap.h"
#include "Layout.h"
#include "Playhead.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace capsule {

struct FrameCacheLimits {
    // Snapshots and ring together (not the pictures a fill or a request
    // works on while it runs).
    int64_t bytes = int64_t(256) << 20;
    // Frames kept whole for stepping back; fewer when they would take more
    // than half of `bytes` (1920 x 1080 frames are 8 MB each).
    int ringFrames = 32;
};

struct FrameCacheUse {
    int64_t bytes = 0;  // all that is held, below the bound
    int64_t snapshotBytes = 0;
    int64_t ringBytes = 0;
    int64_t snapshots = 0;
    int ringFrames = 0;
};

class FrameCache {
public:
    explicit FrameCache(Section section, FrameCacheLimits limits = {});
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    const Section& section() const { return section_; }

    // Frame n onto `target` at (0, 0), `cursor` as of frame n, `playhead`
    // before record n + 1: what playhead.RenderToFrame(n, target, cursor,
    // progress) does, from the nearest kept picture when there is one (the
    // progress then counts from that picture). Returns false where
    // RenderToFrame does (nothing painted). Damaged records throw
    // PayloadError; `target` may then be partly painted. The frame goes into
    // the ring. `playhead` must be over this cache's section.
    bool frame(int64_t n, Playhead& playhead, Bitmap& target, CursorState& cursor,
               const RenderProgress& progress = {});

    // The frame just before the playhead's position, as the caller decoded it
    // (the engine after each frame step), into the ring. A picture that is not
    // of the frame size is not kept.
    void remember(const Playhead& playhead, const Bitmap& picture, const CursorState& cursor);

    // Walks frames [from, to) with `playhead` (from the nearest snapshot at or
    // before `from`, else its key frame) and keeps the snapshots that are
    // missing there. Returns early when `stop` is requested. Damaged records
    // throw PayloadError; what was kept until then stays good.
    void fill(Playhead& playhead, std::stop_token stop = {}, int64_t from = 0,
              int64_t to = std::numeric_limits<int64_t>::max());

    // Where playback stands: when memory runs out, the snapshots farthest
    // from this frame go first.
    void setPlayheadFrame(int64_t n);

    FrameCacheUse use() const;
    // The frames that have a snapshot now, in order.
    std::vector<int64_t> snapshotFrames() const;
    int64_t bound() const { return limits_.bytes; }
    int ringCapacity() const { return ringCapacity_; }
    // The records between two snapshots that fill() aims at now (it follows
    // the size the snapshots deflate to).
    int64_t spacing() const;

    // The closest snapshots are, when memory allows: a rebuild then inflates
    // one picture and applies at most kMinSpacing - 1 records. Closer ones
    // would cost the filling thread more deflating than they save.
    static constexpr int64_t kMinSpacing = 8;

private:
    struct Snapshot;
    struct RingFrame {
        int64_t frame = -1;
        int64_t nextOffset = 0;  // where record frame + 1 begins
        CursorState cursor;
        Bitmap picture;
    };

    void checkPlayhead(const Playhead& playhead) const;
    bool rebuild(int64_t n, Playhead& playhead, Bitmap& target, CursorState& cursor,
                 const RenderProgress& progress);
    void keep(int64_t n, int64_t nextOffset, const CursorState& cursor, const Bitmap& picture);
    bool inflate(const Snapshot& snapshot, Bitmap& out) const;
    bool worthMaking(int64_t n) const;
    void store(std::shared_ptr<const Snapshot> snapshot);
    int64_t spacingLocked() const;
    int64_t frameBytes() const;

    const Section section_;
    const FrameCacheLimits limits_;
    int ringCapacity_ = 0;
    int64_t snapshotBudget_ = 0;

    mutable std::mutex mutex_;
    std::map<int64_t, std::shared_ptr<const Snapshot>> snapshots_;
    int64_t snapshotBytes_ = 0;
    int64_t madeBytes_ = 0, made_ = 0;  // every snapshot deflated, kept or not
    int64_t playheadFrame_ = 0;
    std::vector<RingFrame> ring_;
};

}  // namespace capsule
