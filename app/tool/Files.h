#pragma once
// Whole files the commands read (frames, sound tracks, players, manifests)
// and the recordings they write.

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

// The file's bytes; `what` names it in the message (FileAccessError) when it
// cannot be read.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what);

// Writes a recording atomically; one with a player in front gets the run bit.
void WriteRecordingFile(const std::string& path, const std::vector<uint8_t>& bytes, bool selfPlaying);

// A player program to put in front of a recording: `path`, or nothing when
// empty. A file that is not an ELF program is refused (NoInput).
std::vector<uint8_t> ReadPlayer(const std::string& path);

}  // namespace capsule
