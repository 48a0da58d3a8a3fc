#include "engine/PlayRequest.h"

#include <limits>

namespace capsule {

PlayRequest ParsePlayRequest(std::string_view words, PlayRequest options) {
    PlayRequest request = std::move(options);
    request.sound = !IsNoWav(words);
    // The recording's length is not known yet: the range is checked against
    // it when the section is prepared.
    request.range = ParsePlayRange(words, std::numeric_limits<int32_t>::max());
    return request;
}

}  // namespace capsule
