#pragma once
// Small pictures of single frames, for pointing at a place in a section
// before going there. Each is made on a thread of its own, through a handle
// on the recording, a playhead and a frame cache of its own, so neither the
// windows nor playback ever wait for one. Only the picture asked for last is
// handed over: one that is finished after the asker has moved on to another
// frame, to nothing at all, or to another section is dropped.
//
// No widgets here: the answer is a QImage; whoever shows it decides how.

#include "payload/FrameCache.h"
#include "payload/Recording.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace capsule {

// The longer side of a preview, in pixels.
inline constexpr int kPreviewSide = 240;

// The size of a w x h picture scaled to `side` pixels on its longer side, the
// other side rounded to the nearest pixel and at least 1. Side 0, or a
// picture of no area: the picture's own size.
QSize PreviewSize(int w, int h, int side);

struct Preview {
    uint64_t ticket = 0;   // what want() answered when it was asked for
    int section = -1;      // the section's index
    int64_t frame = -1;    // 0-based
    QImage image;          // null when the frame cannot be made (a damaged record)
};

// Where the time goes on the making thread, for the curious (the benchmark).
struct PreviewStats {
    int64_t made = 0;        // pictures finished, handed over or not
    int64_t fromMemory = 0;  // of those, found among the pictures already made
    int64_t intervalsKept = 0;  // key intervals whose snapshots were all made
};

class Previews {
public:
    using Ready = std::function<void(const Preview&)>;

    // Previews of `recording`'s frames, read through a handle of its own.
    // `ready` hears each picture that is still wanted, on the thread that
    // makes this object (it needs an event loop there). `limits` bounds the
    // frame cache of the section being looked at.
    Previews(const Recording& recording, Ready ready, FrameCacheLimits limits = DefaultLimits());
    ~Previews();
    Previews(const Previews&) = delete;
    Previews& operator=(const Previews&) = delete;

    // The section the frames come from from now on. What is still being
    // made of the one before is dropped, and its cache let go.
    void setSection(const Section& section);
    // Asks for frame n's picture, `side` pixels on its longer side (0: as
    // large as the frame). Returns the ticket its answer will carry. Asking
    // again before the answer came replaces the question.
    uint64_t want(int64_t frame, int side = kPreviewSide);
    // Nothing is wanted any more: whatever comes next is dropped.
    void forget();
    // The ticket of the picture wanted now; 0 when none is.
    uint64_t wanted() const { return wanted_.load(); }

    PreviewStats stats() const;

    // A modest cache: the previews reach the frames between key points
    // quickly without holding on to as much as the player's own.
    static FrameCacheLimits DefaultLimits();

private:
    struct Job {
        uint64_t ticket = 0;
        uint64_t generation = 0;  // the section's
        int64_t frame = 0;
        int side = 0;
    };
    struct Made {
        uint64_t generation = 0;
        int64_t frame = 0;
        int side = 0;
        QImage image;
    };
    // The section's reading state, owned by the making thread.
    struct Reader;

    void run(std::stop_token stop);
    void serve(const Job& job, Reader& reader);
    // Snapshots over the key interval of the frame last asked for, so that
    // pointing at its neighbours costs a few records each.
    void fillAround(int64_t frame, Reader& reader, std::stop_token stop);
    // The reading state of `section`; without a cache when it cannot be had.
    Reader open(const Section& section, uint64_t generation);
    void deliver(Preview preview);

    std::unique_ptr<Recording> recording_;
    Ready ready_;
    const FrameCacheLimits limits_;
    // Answers reach the asking thread as calls queued on this object; when it
    // goes, the calls not yet made go with it.
    std::unique_ptr<QObject> inbox_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Job> pending_;
    std::optional<Section> section_;    // the section jobs are for
    uint64_t generation_ = 0;           // counts setSection calls
    std::optional<Job> fillFor_;        // the interval to fill once idle
    std::stop_source fillStop_;         // a new question ends a fill early
    std::deque<Made> madeRecently_;     // newest first
    PreviewStats stats_;

    std::atomic<uint64_t> wanted_{0};
    uint64_t nextTicket_ = 0;
    std::jthread worker_;
};

}  // namespace capsule
