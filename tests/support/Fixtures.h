#pragma once
// Recordings written to temporary files for the tests.

#include "payload/FileSource.h"
#include "payload/Layout.h"
#include "payload/Recording.h"
#include "payload/Writer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace capsule::testing {

// A directory of its own, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A small file system (tmpfs) of `bytes` mounted on the new folder `path` and
// filled to its last byte, unmounted at the end; mounted() is false where
// mounting is not allowed (the test then skips).
class FullDisk {
public:
    FullDisk(const std::string& path, size_t bytes);
    ~FullDisk();
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// Polls `done` until it holds (true) or `limit` has passed (false): what a
// test waits for on a real process or screen, however slow the machine.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// A file's bytes as a string.
std::string Text(const std::string& path);
// How often `part` occurs in `text`, overlapping occurrences included.
size_t Count(const std::string& text, const std::string& part);

// A recording on disk, opened for reading.
std::unique_ptr<Recording> OpenFile(const std::string& path);

// A spec with the given codings and otherwise plain settings.
SectionSpec PlainSpec(int imageCoding, bool cursor = true, int soundCoding = 0);

// A stand-in for the program image in front of the payload.
std::vector<uint8_t> FakeProgram(size_t size = 1000);

}  // namespace capsule::testing
