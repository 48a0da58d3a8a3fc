/*
 * Serves bytes of one regular file at absolute offsets and lets callers walk a bounded region of
 * it. RecordingFile owns the descriptor and a single read window: readAt copies from the window,
 * refilling it through fill when the offset lies outside. StreamReader keeps a position inside
 * [lo, hi) and passes its reads down to readAt after need has checked them. Readers over the same
 * RecordingFile share its window but not their positions. Failures to open raise FileAccessError,
 * later ones PayloadError with the offset.
 */
#include "FileSource.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule {

namespace {
constexpr size_t kWindow = 256 * 1024;
}

std::string HexOffset(int64_t offset) {
    char buf[32];
    // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing; -16 prints
    // as -0x10.
    const unsigned long long magnitude =
        offset < 0 ? 0ull - static_cast<unsigned long long>(offset) : static_cast<unsigned long long>(offset);
    std::snprintf(buf, sizeof buf, "%s0x%llx", offset < 0 ? "-" : "", magnitude);
    return buf;
}

const char* KindOfFile(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::unique_ptr<RecordingFile> RecordingFile::Open(const std::string& path) {
    // Opened without waiting: a FIFO with no writer would block the open for
    // ever. Only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FileAccessError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so it is saved for the message.
        const int err = errno;
        ::close(fd);
        throw FileAccessError("cannot read " + path + ": " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileAccessError("cannot read " + path + ": it is " + KindOfFile(st.st_mode) + ", not a recording");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<RecordingFile>(new RecordingFile(fd, path, st.st_size));
}

RecordingFile::RecordingFile(int fd, std::string path, int64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}

RecordingFile::~RecordingFile() { ::close(fd_); }

// The new descriptor shares the kernel's file position with the old one, which does no harm
// because every read is a pread with its own offset. The window is not carried over.
std::unique_ptr<RecordingFile> RecordingFile::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw FileAccessError("cannot open " + path_ + " again: " + std::strerror(errno));
    return std::unique_ptr<RecordingFile>(new RecordingFile(fd, path_, size_));
}

void RecordingFile::fill(int64_t offset) {
    // A small file needs no more window than its own size.
    const size_t room = size_t(std::clamp<int64_t>(size_, 1, int64_t(kWindow)));
    if (window_.size() != room) window_.resize(room);
    size_t got = 0;
    while (got < room) {
        const ssize_t n = ::pread(fd_, window_.data() + got, room - got, offset + int64_t(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PayloadError(std::string("read error: ") + std::strerror(errno), offset + int64_t(got));
        }
        // End of file: the window may stay partly filled or empty, and windowLength_ tells readAt
        // how much is valid.
        if (n == 0) break;
        got += size_t(n);
    }
    windowStart_ = offset;
    windowLength_ = got;
}

void RecordingFile::readAt(int64_t offset, void* dst, size_t n) {
    // Subtracting from size_ rather than adding to offset avoids overflow. A read of zero bytes
    // exactly at the end passes.
    if (offset < 0 || offset > size_ || int64_t(n) > size_ - offset)
        throw PayloadError("read of " + std::to_string(n) + " bytes past the end of the file", offset);
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
        if (offset < windowStart_ || offset >= windowStart_ + int64_t(windowLength_)) {
            // With the window holding [0, 262144), a read of 300000 bytes at 262000 takes 144 from
            // the window, then the remaining 299856 come through here. A short pread just goes
            // round the loop again.
            if (n >= kWindow) {
                // Large reads go straight to the caller's buffer.
                const ssize_t got = ::pread(fd_, out, n, offset);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0)
                    throw PayloadError("the file ended early (was it changed while open?)", offset);
                out += got;
                offset += got;
                n -= size_t(got);
                continue;
            }
            fill(offset);
            if (windowLength_ == 0)
                throw PayloadError("the file ended early (was it changed while open?)", offset);
        }
        const size_t at = size_t(offset - windowStart_);
        const size_t take = std::min(n, windowLength_ - at);
        std::memcpy(out, window_.data() + at, take);
        out += take;
        offset += int64_t(take);
        n -= take;
    }
}

// Keeps a pointer to file, which must outlive the reader.
StreamReader::StreamReader(RecordingFile& file, int64_t lo, int64_t hi, std::string region)
    : file_(&file), lo_(lo), hi_(hi), pos_(lo), region_(std::move(region)) {
    if (lo_ < 0 || hi_ < lo_ || hi_ > file.size())
        throw PayloadError("the " + region_ + " [" + HexOffset(lo) + ", " + HexOffset(hi) +
                               ") lies outside the file",
                           lo);
}

void StreamReader::fail(const std::string& what, int64_t offset) const {
    throw PayloadError(what + " in the " + region_, offset);
}

// Since lo_ <= pos_ <= hi_ holds throughout, hi_ - pos_ is the bytes left: at 90 of 100, 10 passes
// and 11 fails.
void StreamReader::need(int64_t n, const char* what) {
    if (n < 0 || n > hi_ - pos_)
        fail(std::string(what) + " of " + std::to_string(n) + " bytes runs past the end", pos_);
}

// hi_ itself is a valid position, from which only empty reads succeed.
void StreamReader::seek(int64_t absolute) {
    if (absolute < lo_ || absolute > hi_) fail("position " + HexOffset(absolute) + " is outside", pos_);
    pos_ = absolute;
}

void StreamReader::skip(int64_t n) {
    need(n, "skip");
    pos_ += n;
}

int32_t StreamReader::readWord() {
    uint8_t b[4];
    read(b, 4);
    return LoadI32(b);
}

uint32_t StreamReader::readU32() { return static_cast<uint32_t>(readWord()); }

// The position moves only after readAt succeeds, so a failed read leaves it in place.
void StreamReader::read(void* dst, size_t n) {
    need(int64_t(n), "read");
    file_->readAt(pos_, dst, n);
    pos_ += int64_t(n);
}

void StreamReader::readBytes(int64_t n, std::vector<uint8_t>& out) {
    // Checked before the resize, so an absurd length fails without allocating memory for it.
    need(n, "block");
    out.resize(size_t(n));
    if (n > 0) file_->readAt(pos_, out.data(), size_t(n));
    pos_ += n;
}

}  // namespace capsule
