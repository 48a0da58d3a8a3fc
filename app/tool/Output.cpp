/*
 * Writes a file under a hidden temporary name and renames it over the final one at the end. The
 * calls go in order: construct, write any number of times, commit once; after commit the
 * descriptor is gone and nothing more can be written. Leaving scope without a successful commit
 * deletes the temporary file.
 */
#include "app/tool/Output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule {

namespace {

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

AtomicOutput::AtomicOutput(std::string finalPath) : finalPath_(std::move(finalPath)) {
    const size_t slash = finalPath_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : finalPath_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalPath_ : finalPath_.substr(slash + 1);
    // "out/a.png" gives "out/.a.png.XXXXXX". Staying in the same folder matters because rename
    // cannot cross file systems. mkstemp replaces the six X in place, so the pattern then holds
    // the real name.
    std::string pattern = dir + "." + base + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    tempPath_ = pattern;
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicOutput::write(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may accept only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_));
        p += n;
        left -= size_t(n);
    }
}

void AtomicOutput::commit() {
    if (::close(fd_) != 0) {
        // Cleared even on failure, or the destructor would close the same descriptor number again.
        fd_ = -1;
        throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_));
    }
    fd_ = -1;
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    AtomicOutput out(path);
    out.write(bytes);
    out.commit();
}

}  // namespace capsule
