#include "files/TimeText.h"

#include <algorithm>
#include <cstdio>

namespace capsule {

std::string MinutesSeconds(int64_t ms) {
    const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace capsule
