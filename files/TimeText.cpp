/*
 * Formats millisecond counts by integer division, so digits are cut and not rounded; the form with
 * decimals extends the plain one.
 */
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

std::string MinutesSeconds(int64_t ms, int decimals) {
    decimals = std::clamp(decimals, 0, 3);
    std::string text = MinutesSeconds(ms);
    if (decimals == 0) return text;
    char part[8];
    // At 1999 ms and one decimal, the first two characters of ".999" give "0:01.9".
    std::snprintf(part, sizeof part, ".%03lld", static_cast<long long>(std::max<int64_t>(ms, 0) % 1000));
    return text + std::string(part, size_t(1 + decimals));
}

int DecimalsFor(int64_t stepMs) {
    int decimals = 0;
    // 50 ms is under 1000 and 100 but not 10: two digits.
    for (int64_t unit = 1000; stepMs < unit && decimals < 3; unit /= 10) ++decimals;
    return decimals;
}

}  // namespace capsule
