#pragma once
// What the user asked of one playback, read once by the program that starts
// it (the self-playing file's command line, `capsule play`'s options and
// words) and handed to the engine, which never reads a command line itself.

#include "engine/Playback.h"
#include "payload/FrameCache.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace capsule {

struct PlayRequest {
    // "nowav": the sound track is neither extracted nor played.
    bool sound = true;
    // playfromto(a,b) as written; whether it fits the recording (b at most
    // its frame count, a single recording) is known only once it is open.
    std::optional<PlayRangeSpec> range;
    double speed = 1.0;  // one of kSpeeds
    // Idle stretches shortened to this many ms; negative: not skipped.
    int64_t skipIdleMs = -1;
    // Go on from where the last run left this recording.
    bool resume = true;
    // The bound on the decoded frames kept for seeking and stepping back.
    int64_t cacheBytes = FrameCacheLimits{}.bytes;
};

// The recording's own words, "nowav" alone or a range, read on top of
// `options` (what the program's own options asked). Words it does not
// understand leave the request as it is: the caller says so once it knows
// the recording.
PlayRequest ParsePlayRequest(std::string_view words, PlayRequest options = {});

}  // namespace capsule
