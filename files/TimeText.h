#pragma once
// A time as the windows, the contact sheet and the published pages show it.

#include <cstdint>
#include <string>

namespace capsule {

// "3:12": whole minutes (75:00 past the hour), then two-digit seconds, cut
// down; a time before 0 reads 0:00.
std::string MinutesSeconds(int64_t ms);

}  // namespace capsule
