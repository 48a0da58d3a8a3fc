#include "support/Fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <sys/mount.h>

namespace capsule::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "capsule-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

FullDisk::FullDisk(const std::string& path, size_t bytes) : path_(path) {
    std::filesystem::create_directory(path);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted_) return;
    std::vector<uint8_t> filler(bytes, 1);
    while (!filler.empty()) {
        try {
            WriteFile(path + "/filler", filler);
            return;
        } catch (...) {
            filler.resize(filler.size() - std::min<size_t>(filler.size(), 512));
        }
    }
}

FullDisk::~FullDisk() {
    if (mounted_) ::umount(path_.c_str());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<Recording> OpenFile(const std::string& path) { return Recording::Open(path); }

SectionSpec PlainSpec(int imageCoding, bool cursor, int soundCoding) {
    SectionSpec spec;
    spec.settings.ImageCoding = imageCoding;
    spec.settings.SoundCoding = soundCoding;
    spec.hasCursor = cursor;
    spec.frameInterval = 40;
    return spec;
}

std::vector<uint8_t> FakeProgram(size_t size) {
    std::vector<uint8_t> program(size);
    for (size_t i = 0; i < size; ++i) program[i] = uint8_t(i * 7 + 3);
    if (size >= 2) program[0] = 'M', program[1] = 'Z';
    return program;
}

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

namespace {

// The places the players remember on closing (and the programs the tests
// start) stay out of the user's own state: in a folder of this process's,
// gone when it ends.
struct OwnState {
    TempDir dir;
    OwnState() { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
};
const OwnState kOwnState;

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace capsule::testing
