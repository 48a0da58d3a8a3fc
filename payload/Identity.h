#pragma once
// What a recording is, whatever its name: the key under which what we keep
// about it (the place to go on from, the words on its screen) is found again
// for a renamed or mailed copy.

#include <string>

namespace capsule {

class Recording;

// A name for what the recording holds: a hash of the file's size, its section
// table, and the first and last bytes of every section (the start of its sound
// or stream, its settings, key points and footer). A renamed copy has the same
// name; a recording made again or edited has another. Nothing else is read, so
// it costs the same for a minute's recording as for an hour's. Throws Error
// when the file cannot be read.
std::string RecordingIdentity(const Recording& recording);

}  // namespace capsule
