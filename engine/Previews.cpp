// Frame previews: a thread that takes the latest question, answers it from
// the pictures it made lately or from its frame cache, and in the time left
// keeps snapshots over the key interval last looked at.

#include "engine/Previews.h"

#include <QMetaObject>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace capsule {

namespace {

// Pictures kept whole after they were made (each is at most 240 x 240).
constexpr size_t kRecentPictures = 48;

QImage Picture(const Bitmap& frame, int side) {
    // A view of our pixels, which have Qt's RGB32 layout; the scaling or the
    // copy makes the picture its own.
    const QImage view(reinterpret_cast<const uchar*>(frame.pixels.data()), frame.width, frame.height,
                      qsizetype(frame.width) * 4, QImage::Format_RGB32);
    const QSize size = PreviewSize(frame.width, frame.height, side);
    if (size == view.size()) return view.copy();
    return view.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QSize PreviewSize(int w, int h, int side) {
    if (side <= 0 || w <= 0 || h <= 0) return {w, h};
    const int64_t s = side;
    if (w >= h) return {side, int(std::max<int64_t>(1, (2 * int64_t(h) * s + w) / (2 * int64_t(w))))};
    return {int(std::max<int64_t>(1, (2 * int64_t(w) * s + h) / (2 * int64_t(h)))), side};
}

FrameCacheLimits Previews::DefaultLimits() {
    FrameCacheLimits limits;
    limits.bytes = int64_t(48) << 20;
    limits.ringFrames = 4;
    return limits;
}

struct Previews::Reader {
    uint64_t generation = 0;
    std::unique_ptr<FrameCache> cache;
    std::unique_ptr<Playhead> playhead;
    Bitmap picture;
    CursorState cursor;
    std::vector<bool> filled;  // per key point: its interval has its snapshots

    void reset() { *this = Reader(); }
};

Previews::Reader Previews::open(const Section& section, uint64_t generation) {
    Reader reader;
    try {
        reader.cache = std::make_unique<FrameCache>(section, limits_);
        reader.playhead = recording_->playhead(section);
        reader.picture.reset(std::max(section.header.FrameWidth(), 0), std::max(section.header.FrameHeight(), 0));
        reader.filled.assign(section.keys.size(), false);
        reader.generation = generation;
    } catch (const std::exception&) {
        reader.reset();
    }
    return reader;
}

Previews::Previews(const Recording& recording, Ready ready, FrameCacheLimits limits)
    : recording_(recording.duplicate()), ready_(std::move(ready)), limits_(limits),
      inbox_(std::make_unique<QObject>()) {
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Previews::~Previews() {
    // The thread's own stop first: a fill it starts after this sees it.
    worker_.request_stop();
    {
        std::lock_guard lock(mutex_);
        fillStop_.request_stop();
    }
    if (worker_.joinable()) worker_.join();
    inbox_.reset();  // answers still queued are not delivered
}

void Previews::setSection(const Section& section) {
    wanted_ = 0;
    {
        std::lock_guard lock(mutex_);
        section_ = section;
        ++generation_;
        pending_.reset();
        fillFor_.reset();
        fillStop_.request_stop();
        madeRecently_.clear();
    }
    wake_.notify_all();
}

uint64_t Previews::want(int64_t frame, int side) {
    const uint64_t ticket = ++nextTicket_;
    wanted_ = ticket;
    {
        std::lock_guard lock(mutex_);
        pending_ = Job{ticket, generation_, frame, side};
        fillStop_.request_stop();  // the question comes first
    }
    wake_.notify_all();
    return ticket;
}

void Previews::forget() {
    wanted_ = 0;
    std::lock_guard lock(mutex_);
    pending_.reset();
}

PreviewStats Previews::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void Previews::run(std::stop_token stop) {
    // Playback and the windows come first: this thread gets what is left.
    setpriority(PRIO_PROCESS, pid_t(gettid()), 10);
    Reader reader;
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (reader.generation != generation_ && reader.cache) reader.reset();  // let the old section go
        if (pending_) {
            const Job job = *pending_;
            pending_.reset();
            if (job.generation != generation_ || !section_) continue;
            if (!reader.cache) {
                const Section section = *section_;
                lock.unlock();
                reader = open(section, generation_);
                lock.lock();
                if (!reader.cache) {
                    deliver({job.ticket, section.index, job.frame, QImage()});
                    continue;
                }
            }
            lock.unlock();
            serve(job, reader);
            lock.lock();
            continue;
        }
        if (fillFor_ && fillFor_->generation == generation_ && reader.generation == generation_ && reader.cache) {
            const Job around = *fillFor_;
            fillFor_.reset();
            fillStop_ = std::stop_source();
            const std::stop_token fillStop = fillStop_.get_token();
            lock.unlock();
            fillAround(around.frame, reader, fillStop);
            lock.lock();
            continue;
        }
        wake_.wait(lock, stop, [&] {
            return pending_.has_value() || (fillFor_ && fillFor_->generation == generation_) ||
                   (reader.cache && reader.generation != generation_);
        });
    }
}

void Previews::serve(const Job& job, Reader& reader) {
    const int section = reader.cache->section().index;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(madeRecently_.begin(), madeRecently_.end(), [&](const Made& m) {
            return m.generation == job.generation && m.frame == job.frame && m.side == job.side;
        });
        if (found != madeRecently_.end()) {
            ++stats_.made;
            ++stats_.fromMemory;
            deliver({job.ticket, section, job.frame, found->image});
            return;
        }
    }
    QImage image;
    try {
        if (!reader.picture.empty() &&
            reader.cache->frame(job.frame, *reader.playhead, reader.picture, reader.cursor))
            image = Picture(reader.picture, job.side);
    } catch (const std::exception&) {
        // A damaged record before the frame: no picture of it. The playhead
        // finds its place again at the next question.
    }
    std::lock_guard lock(mutex_);
    ++stats_.made;
    if (!image.isNull()) {
        madeRecently_.push_front({job.generation, job.frame, job.side, image});
        if (madeRecently_.size() > kRecentPictures) madeRecently_.pop_back();
        fillFor_ = job;
    }
    deliver({job.ticket, section, job.frame, std::move(image)});
}

void Previews::fillAround(int64_t frame, Reader& reader, std::stop_token stop) {
    // The key interval of the frame, from its last snapshot on.
    const Section& s = reader.cache->section();
    const int64_t k = reader.playhead->keyPointFor(frame);
    if (k < 0 || size_t(k) >= reader.filled.size() || reader.filled[size_t(k)]) return;
    const int64_t from = s.keys[size_t(k)].frame;
    const int64_t to = size_t(k) + 1 < s.keys.size() ? s.keys[size_t(k) + 1].frame : s.header.FrameCount();
    int64_t resume = from;
    for (int64_t f : reader.cache->snapshotFrames())
        if (f >= from && f < to) resume = std::max(resume, f);
    try {
        reader.cache->fill(*reader.playhead, stop, resume, to);
        if (!stop.stop_requested()) {
            reader.filled[size_t(k)] = true;
            std::lock_guard lock(mutex_);
            ++stats_.intervalsKept;
        }
    } catch (const std::exception&) {
        reader.filled[size_t(k)] = true;  // damage: what was kept stays, no second try
    }
}

void Previews::deliver(Preview preview) {
    QMetaObject::invokeMethod(
        inbox_.get(),
        [this, preview = std::move(preview)] {
            // Only the picture wanted now; a late one is dropped.
            if (preview.ticket != 0 && preview.ticket == wanted_.load() && ready_) ready_(preview);
        },
        Qt::QueuedConnection);
}

}  // namespace capsule
