#pragma once
// Where the extracted sound goes: "wumb.wav" in a directory that only the
// current user can reach, so no one else can plant or read the file.

#include <string>

namespace capsule {

// The path of "wumb.wav" in the per-user directory: $XDG_RUNTIME_DIR/capsule when
// XDG_RUNTIME_DIR names a directory of ours, else "capsule-<uid>" under $TMPDIR
// (or /tmp). The directory is made with mode 0700 when missing. An existing one
// must be a real directory (not a link) owned by us with no group or other
// access; otherwise returns "" and, when error is given, says why.
std::string SoundTempPath(std::string* error);

}  // namespace capsule
