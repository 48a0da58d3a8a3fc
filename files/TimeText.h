#pragma once
// A time as the windows, the contact sheet and the published pages show it.

#include <cstdint>
#include <string>

namespace capsule {

// "3:12": whole minutes (75:00 past the hour), then two-digit seconds, cut
// down; a time before 0 reads 0:00.
std::string MinutesSeconds(int64_t ms);

// The same with `decimals` (0 to 3) digits of the second after a point, also
// cut down: "0:01.4".
std::string MinutesSeconds(int64_t ms, int decimals);

// The digits after the point that tell apart times `stepMs` apart (as the
// contact sheet's tiles are): none for a second or more.
int DecimalsFor(int64_t stepMs);

}  // namespace capsule
