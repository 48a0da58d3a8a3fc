/*
 * Walks down to a folder one component at a time and then reads and replaces files relative to the
 * descriptor that walk ends with. The user's part is opened by path; below it, each component is
 * made if asked, examined, opened from its parent's descriptor and compared with what was
 * examined. The final descriptor passes to the OwnFolder, which closes it when destroyed. Reading
 * judges the opened file itself, while writing fills a new file, syncs it, gives it a temporary
 * name and renames that over the old one. Missing things come back as nullopt where that is an
 * expected answer, and other failures throw.
 */
#include "payload/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace capsule {

namespace {

std::string Why(int err) { return std::strerror(err); }

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives none. Whether the path
// was absolute is lost here; the caller has to look at its first character.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        const size_t slash = path.find('/', from);
        const size_t to = slash == std::string::npos ? path.size() : slash;
        if (to > from) parts.push_back(path.substr(from, to - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return parts;
}

// The user's part of the way, made as `mkdir -p` makes it (links followed:
// where the user keeps a cache is the user's business).
void MakeUserFolders(const std::string& base) {
    // Needs a non-empty base, which Open provides by turning "" into ".". With "a/b" this makes
    // "./a" and then "./a/b"; with "/a/b" it makes "/a" and then "/a/b".
    std::string prefix = base[0] == '/' ? "" : ".";
    for (const std::string& part : Components(base)) {
        prefix += "/" + part;
        // EEXIST is also the answer when a plain file has the name; the O_DIRECTORY open in Open
        // is what reports that.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(ErrorKind::CannotCreate, prefix + " cannot be made: " + Why(errno));
    }
}

// What is wrong with an entry we are about to use as ours, or nothing.
std::optional<std::string> NotOurs(const struct stat& st, bool folder) {
    // Can only be true for a stat taken with AT_SYMLINK_NOFOLLOW; a plain stat would describe the
    // link's target.
    if (S_ISLNK(st.st_mode)) return std::string("is a symbolic link");
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return std::string(folder ? "is not a folder" : "is not a regular file");
    if (st.st_uid != ::geteuid()) return std::string("belongs to another user");
    return std::nullopt;
}

// Gives "." + name + "." + 16 hex digits. The name is cut at 200 bytes, so the result is at most
// 218 bytes, within Linux's usual limit of 255 for one name. The serial sets apart two calls in
// the same clock tick. A clash is still possible, so callers create the name exclusively and try
// again on EEXIST.
std::string TemporaryName(const std::string& name) {
    static std::atomic<uint64_t> serial{0};
    const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t mix = (now ^ (uint64_t(::getpid()) << 32) ^ serial++ * 0x9E3779B97F4A7C15ull);
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(mix));
    std::string temporary = ".";
    temporary.append(name, 0, 200);
    temporary += '.';
    temporary += tail;
    return temporary;
}

// Owns one descriptor, with -1 meaning none. There is a move assignment but no move constructor,
// so a descriptor is handed on through release().
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

std::optional<OwnFolder> OwnFolder::Open(const std::string& base, const std::string& ours, bool create) {
    const std::string top = base.empty() ? "." : base;
    if (create) MakeUserFolders(top);
    Fd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOENT && !create) return std::nullopt;
        throw Error(ErrorKind::CannotCreate, top + " cannot be opened: " + Why(errno));
    }
    std::string path = top;
    for (const std::string& part : Components(ours)) {
        path += "/" + part;
        // An existing entry is accepted here whatever it is; the checks below decide whether it
        // will do.
        if (create && ::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(ErrorKind::CannotCreate, path + " cannot be made: " + Why(errno));
        struct stat st {};
        if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && !create) return std::nullopt;
            throw Error(ErrorKind::CannotCreate, path + " cannot be opened: " + Why(errno));
        }
        if (const auto wrong = NotOurs(st, true)) throw Error(ErrorKind::CannotCreate, path + " " + *wrong);
        Fd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) throw Error(ErrorKind::CannotCreate, path + " cannot be opened: " + Why(errno));
        // What was looked at is what was opened: nothing swapped in between.
        struct stat now {};
        // Device and inode are compared together because inode numbers repeat across file systems.
        if (::fstat(next.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            throw Error(ErrorKind::CannotCreate, path + " changed while it was opened");
        // The assignment closes the parent, so the walk holds no more than two descriptors at
        // once. Without release(), next would close the new folder at the end of this pass.
        folder = Fd(next.release());
    }
    return OwnFolder(folder.release(), path);
}

// "/a/b/" becomes base "/a" and ours "b", "/b" becomes "/" and "b", and a bare "b" becomes "." and
// "b".
std::optional<OwnFolder> OwnFolder::Open(const std::string& path, bool create) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return Open(".", p, create);
    return Open(slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1), create);
}

// The source is set to -1 so that its destructor does not close the descriptor now held here.
OwnFolder::OwnFolder(OwnFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

OwnFolder::~OwnFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> OwnFolder::unusable(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(file(name) + " cannot be looked at: " + Why(errno));
    if (const auto wrong = NotOurs(st, false)) return file(name) + " " + *wrong;
    return std::nullopt;
}

std::optional<std::string> OwnFolder::read(const std::string& name, size_t most) const {
    // Not blocking: a FIFO planted here would otherwise hold us until
    // someone writes into it.
    Fd opened(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        // ELOOP is how O_NOFOLLOW reports a link as the last component.
        if (errno == ELOOP) throw Error(ErrorKind::CannotCreate, file(name) + " is a symbolic link");
        throw Error(ErrorKind::CannotCreate, file(name) + " cannot be read: " + Why(errno));
    }
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) throw Error(ErrorKind::CannotCreate, file(name) + " cannot be read: " + Why(errno));
    if (const auto wrong = NotOurs(st, false)) throw Error(ErrorKind::CannotCreate, file(name) + " " + *wrong);
    // A file of exactly `most` bytes passes. This refuses a large file before reading it; the
    // check in the loop catches one that grows after the fstat.
    if (uint64_t(st.st_size) > most)
        throw Error(ErrorKind::Damaged, file(name) + " is larger than such a file can be (" +
                                            std::to_string(st.st_size) + " bytes)");
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(opened.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error(ErrorKind::CannotCreate, file(name) + " cannot be read: " + Why(errno));
        if (got == 0) break;
        text.append(buffer, size_t(got));
        if (text.size() > most) throw Error(ErrorKind::Damaged, file(name) + " is larger than such a file can be");
    }
    return text;
}

void OwnFolder::write(const std::string& name, std::string_view bytes) const {
    if (const auto wrong = unusable(name)) throw Error(ErrorKind::CannotCreate, *wrong);
    // An unnamed file first, linked in only when whole: a kill at any moment
    // leaves the old file or the new one, and no stray.
    bool unnamed = true;
    std::string temporary;
    Fd opened(::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (opened.get() < 0) {
        // These are the answers of a kernel or file system without O_TMPFILE, and lead to a named
        // temporary file instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Error(ErrorKind::CannotCreate, file(name) + " cannot be made: " + Why(errno));
        unnamed = false;
        for (int tries = 0; opened.get() < 0 && tries < 100; ++tries) {
            temporary = TemporaryName(name);
            // Assigning a failed open closes nothing, as both sides hold -1, so errno below is
            // still openat's.
            opened = Fd(::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (opened.get() < 0 && errno != EEXIST)
                throw Error(ErrorKind::CannotCreate, file(name) + " cannot be made: " + Why(errno));
        }
        if (opened.get() < 0) throw Error(ErrorKind::CannotCreate, file(name) + " cannot be made: no free temporary name");
    }
    // The error is passed as a number because unlinkat may change errno. While an unnamed file is
    // being written, temporary is empty and there is nothing to remove.
    auto fail = [&](ErrorKind kind, const std::string& what, int err) {
        if (!temporary.empty()) ::unlinkat(fd_, temporary.c_str(), 0);
        throw Error(kind, what + Why(err));
    };
    // A write may take only part: if 6 of 10 bytes go, the next call starts at 6 with 4 left. A
    // result of 0 is reported as ENOSPC, or the loop could run forever.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(opened.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail(ErrorKind::CannotWrite, file(name) + " cannot be written: ", wrote < 0 ? errno : ENOSPC);
        done += size_t(wrote);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents. EINVAL and EROFS mean that this kind of file cannot be synced.
    if (::fsync(opened.get()) != 0 && errno != EINVAL && errno != EROFS)
        fail(ErrorKind::CannotWrite, file(name) + " cannot be written: ", errno);
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(opened.get());
        bool linked = false;
        // linkat does not replace an existing name, so the file first gets a temporary one and the
        // rename below does the replacing.
        for (int tries = 0; !linked && tries < 100; ++tries) {
            temporary = TemporaryName(name);
            // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the entry itself.
            // ENOENT suggests /proc is not there, and the descriptor is then linked directly.
            linked = ::linkat(AT_FDCWD, self.c_str(), fd_, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                     (errno == ENOENT && ::linkat(opened.get(), "", fd_, temporary.c_str(), AT_EMPTY_PATH) == 0);
            if (!linked && errno != EEXIST) {
                const int err = errno;
                // Nothing was linked under this name, so fail must not unlink it.
                temporary.clear();
                fail(ErrorKind::CannotCreate, file(name) + " cannot be made: ", err);
            }
        }
        // Thrown without fail, since temporary still holds a name that was already taken by
        // another file.
        if (!linked) throw Error(ErrorKind::CannotCreate, file(name) + " cannot be made: no free temporary name");
    }
    // Looked at again just before: what may have appeared at the name since
    // is not replaced either. (A rename replaces the name only, never writes
    // through it.)
    if (const auto wrong = unusable(name)) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        throw Error(ErrorKind::CannotCreate, *wrong);
    }
    // Both names are in the same folder, so the rename is a single step. The sync of the folder
    // after it is for the name, as the earlier one was for the bytes.
    if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0)
        fail(ErrorKind::CannotCreate, file(name) + " cannot be put in place: ", errno);
    ::fsync(fd_);
}

}  // namespace capsule
