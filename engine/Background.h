#pragma once
// The section's work off the engine's thread: its frame cache, filled on a
// thread of its own, and the search for its idle spans on another, with the
// skip plan made from them. Each thread has its own handle of the recording;
// stopping (another section, the close) waits for both.

#include "payload/FrameCache.h"
#include "payload/IdleSpans.h"
#include "payload/Recording.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capsule {

class Background {
public:
    ~Background() { stop(); }

    // The bound on the decoded frames kept, from the next cache made on.
    void setCacheBytes(int64_t bytes) { cacheBytes_ = std::max<int64_t>(bytes, 0); }
    // Makes section s's frame cache and fills it on a thread of its own.
    void startCache(const Recording& recording, const Section& s);
    // The section's frame cache (null before one is made).
    FrameCache* cache() const { return cache_.get(); }

    // Called on the search's thread with what it found and its generation.
    using Found = std::function<void(uint64_t generation, IdleSpans idle)>;
    // Looks for section s's idle spans on a thread of its own; `wav` is the
    // sound already extracted for playing ("" to read it from the recording).
    void startIdleSearch(const Recording& recording, const Section& s, bool withSound, std::string wav,
                         Found found);
    // Takes the spans found by the search `generation`; false when a later
    // search or a stop made them stale.
    bool takeIdleSpans(uint64_t generation, IdleSpans idle);
    // The section's idle spans, empty until they are found.
    const std::vector<FrameRange>& idleSpans() const;
    // Each idle span longer than the limit shortened to it.
    void setSkipLimit(int64_t ms);
    const std::optional<SkipPlan>& skipPlan() const { return skipPlan_; }

    // Stops both threads and waits for them; the spans and the cache go with
    // the section they belong to.
    void stop();
    void stopIdleSearch();
    void stopCache();

private:
    int64_t cacheBytes_ = FrameCacheLimits{}.bytes;
    std::shared_ptr<FrameCache> cache_;
    std::jthread cacheFill_;
    int64_t skipLimitMs_ = kDefaultSkipLimitMs;
    std::optional<IdleSpans> idle_;     // the section's, once found
    std::optional<SkipPlan> skipPlan_;  // with the limit applied
    uint64_t idleGeneration_ = 0;       // answers of an older search are dropped
    std::jthread idleSearch_;
};

}  // namespace capsule
