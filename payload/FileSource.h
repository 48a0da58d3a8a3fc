#pragma once
// Bounds-checked reading of a recording file. Every byte of a recording is
// read through a StreamReader, which knows the range it may read and refuses
// anything outside it with a PayloadError naming the offset.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capsule {

// A read-only handle on a recording, read with pread through a small
// read-ahead window. Other processes may keep writing the file meanwhile; a
// read that finds the file shorter than before is refused, never crashes.
class RecordingFile {
public:
    // Throws FileAccessError when the file cannot be opened.
    static std::unique_ptr<RecordingFile> Open(const std::string& path);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    const std::string& path() const { return path_; }
    int64_t size() const { return size_; }
    int fd() const { return fd_; }  // for copies made in the kernel; reads go through readAt

    // Copies n bytes at offset into dst; throws PayloadError past the end.
    void readAt(int64_t offset, void* dst, size_t n);
    // Another handle on the same open file (not the same path, which may name
    // another file by now), with a read window of its own: one per thread.
    std::unique_ptr<RecordingFile> duplicate() const;

private:
    RecordingFile(int fd, std::string path, int64_t size);
    void fill(int64_t offset);

    int fd_;
    std::string path_;
    int64_t size_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    size_t windowLength_ = 0;
};

// A read position within [lo, hi) of a file. `region` names the range in
// error messages ("frame records", "sound block", ...).
class StreamReader {
public:
    StreamReader(RecordingFile& file, int64_t lo, int64_t hi, std::string region);

    int64_t tell() const { return pos_; }
    int64_t lo() const { return lo_; }
    int64_t hi() const { return hi_; }
    int64_t remaining() const { return hi_ - pos_; }
    RecordingFile& file() { return *file_; }
    const std::string& region() const { return region_; }

    void seek(int64_t absolute);  // lo <= absolute <= hi
    void skip(int64_t n);         // n >= 0 and within the range

    int32_t readWord();
    uint32_t readU32();
    void read(void* dst, size_t n);
    // Reads n bytes (0 <= n <= remaining) into out, resized to n.
    void readBytes(int64_t n, std::vector<uint8_t>& out);

    // Throws a PayloadError about this range at the given offset.
    [[noreturn]] void fail(const std::string& what, int64_t offset) const;

private:
    void need(int64_t n, const char* what);

    RecordingFile* file_;
    int64_t lo_, hi_, pos_;
    std::string region_;
};

// Little-endian field access in byte buffers; callers have checked the size.
inline int32_t LoadI32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}
inline uint32_t LoadU32(const uint8_t* p) { return static_cast<uint32_t>(LoadI32(p)); }
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// What a file that is not a regular one is, for messages: "a folder",
// "a device", "a FIFO", "a socket" (st_mode's type bits).
const char* KindOfFile(unsigned mode);

std::string HexOffset(int64_t offset);  // "0x1a2b"

}  // namespace capsule
