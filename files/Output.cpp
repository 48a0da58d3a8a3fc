#include "files/Output.h"

#include "payload/FileSource.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace capsule {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err = errno) {
    return what + " " + path + ": " + std::strerror(err);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void RefuseInputs(const std::string& output, const struct stat& out, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw Error(ErrorKind::CannotCreate, "will not write " + output + ": it is the input " + input +
                                                     ", which would be lost; choose another output");
    }
}

// A terminal, /dev/null or a FIFO that the user names as the output gets the
// bytes; only a file (or nothing yet) is replaced.
bool IsWrittenInto(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// A short name that is not taken yet in `folder`, for the moment before a rename.
std::string SpareName(const std::string& folder) {
    static std::mt19937_64 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, "/.capsule-%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffull));
    return folder + name;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// --- removing a folder with system calls alone ------------------------------
// The watcher runs in a child forked from a process that may have threads,
// and the signal handlers run wherever a signal lands: neither may allocate or
// take a lock, so the folder is removed with bare system calls.

struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

void RemoveEntries(int dirFd, int depth) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) return;
        bool removedAny = false;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->reclen;
            const char* name = entry->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (::unlinkat(dirFd, name, 0) == 0) {
                removedAny = true;
                continue;
            }
            if (depth < 8) {
                const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    RemoveEntries(sub, depth + 1);
                    ::close(sub);
                }
            }
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removedAny = true;
        }
        // Entries went while we read: start over from the beginning.
        if (removedAny) ::lseek(dirFd, 0, SEEK_SET);
        else return;
    }
}

void RemoveFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveEntries(fd, 0);
        ::close(fd);
    }
    ::rmdir(path);
}

// Moves every entry of `from` into `to`, never over something already there.
void MoveEntriesInto(const std::string& from, const std::string& to) {
    const int src = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int dst = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto fail = [&](const std::string& name, int err) {
        if (src >= 0) ::close(src);
        if (dst >= 0) ::close(dst);
        throw Error(ErrorKind::CannotCreate, Reason("cannot move " + name + " into", to, err));
    };
    if (src < 0 || dst < 0) fail("the files", errno);
    alignas(8) char buffer[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, src, buffer, sizeof buffer)) > 0)
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->reclen;
            if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
            if (::renameat2(src, entry->name, dst, entry->name, RENAME_NOREPLACE) == 0) continue;
            // File systems without the flag: a link, which does not replace either.
            if ((errno != EINVAL && errno != ENOSYS) || ::linkat(src, entry->name, dst, entry->name, 0) != 0 ||
                ::unlinkat(src, entry->name, 0) != 0)
                fail(entry->name, errno);
        }
    ::close(src);
    ::close(dst);
}

// The folder being built, for the signal handlers.
std::atomic<int> gWatcher{-1};
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gSavedActions[std::size(kCleanupSignals)];
bool gInstalled[std::size(kCleanupSignals)] = {};

// Asks the watcher to remove the folder now and waits until it has, then
// lets the signal end the process as it would have.
void RemoveThenDie(int sig) {
    const int fd = gWatcher.exchange(-1);
    if (fd >= 0) {
        char c = 'r';
        if (::write(fd, &c, 1) == 1)
            while (::read(fd, &c, 1) < 0 && errno == EINTR) {
            }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

[[noreturn]] void Watch(int fd, const char* folder) {
    for (const int sig : kCleanupSignals) ::signal(sig, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    char c = 0;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && c == 'k') ::_exit(0);
    RemoveFolder(folder);
    if (n == 1) {
        c = 'd';
        (void)!::write(fd, &c, 1);
    }
    ::_exit(0);
}

// A tail that mkstemp, mkdtemp or SpareName gives: letters and digits.
bool RandomTail(const char* tail, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!((tail[i] >= 'a' && tail[i] <= 'z') || (tail[i] >= 'A' && tail[i] <= 'Z') || (tail[i] >= '0' && tail[i] <= '9')))
            return false;
    return true;
}

bool WorkName(const char* name, const std::vector<std::string>& prefixes) {
    const size_t length = std::strlen(name);
    constexpr const char* kOwn = ".capsule-";
    const size_t own = std::strlen(kOwn);
    if (std::strncmp(name, kOwn, own) == 0)
        return (length == own + 6 || length == own + 12) && RandomTail(name + own, length - own);
    // PREFIX + a name of its own + "-" + the random tail.
    for (const std::string& prefix : prefixes)
        if (length >= prefix.size() + 8 && name[length - 7] == '-' && std::strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
            RandomTail(name + length - 6, 6))
            return true;
    return false;
}

// Locks a work file or folder just made under `path`; false when the name no
// longer leads to it (a sweep of another run took it for stale in between).
bool LockWork(int fd, const std::string& path) {
    // A file system without locks cannot say what is stale either: the sweep
    // leaves everything there alone, so the work goes on unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    struct stat mine {}, named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

}  // namespace

void RemoveStaleWork(const std::string& folder, const std::vector<std::string>& prefixes) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // Once per folder and process: an export of ten thousand pictures into
    // one folder must not read it ten thousand times.
    {
        static std::mutex mutex;
        static std::set<std::tuple<dev_t, ino_t, std::vector<std::string>>> done;
        struct stat st {};
        const std::lock_guard lock(mutex);
        if (::fstat(dir, &st) != 0 || !done.emplace(st.st_dev, st.st_ino, prefixes).second) {
            ::close(dir);
            return;
        }
    }
    std::vector<std::string> names;
    alignas(8) char buffer[4096];
    for (long n; (n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;)
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->reclen;
            if (entry->name[0] == '.' && WorkName(entry->name, prefixes)) names.emplace_back(entry->name);
        }
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) continue;
        const int fd = ::openat(dir, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (isFolder ? O_DIRECTORY : 0));
        if (fd < 0) continue;
        struct stat opened {};
        // Whoever holds the lock is alive and still making it.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (isFolder) {
                RemoveEntries(fd, 0);
                ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            } else {
                ::unlinkat(dir, name.c_str(), 0);
            }
        }
        ::close(fd);
    }
    ::close(dir);
}

std::string MakeWorkFolder(const std::string& folder, const std::string& prefix, int* lockFd) {
    for (int tries = 0;; ++tries) {
        std::string pattern = folder + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) throw Error(ErrorKind::CannotCreate, Reason("cannot create a folder in", folder));
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && LockWork(fd, pattern)) {
            *lockFd = fd;
            return pattern;
        }
        if (fd >= 0) ::close(fd);
        if (tries == 100) throw Error(ErrorKind::CannotCreate, "cannot create a folder in " + folder);
    }
}

void CheckOutputFile(const std::string& output, const std::vector<std::string>& inputs, bool stdoutAllowed) {
    if (IsStandardOutput(output)) {
        if (!stdoutAllowed) throw Error(ErrorKind::Usage, "this output cannot go to standard output (-)");
        return;
    }
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0) return;  // not there yet: creating it says what is wrong
    // Written into as every program writes into them, nothing replaced.
    if (IsWrittenInto(st.st_mode)) return;
    if (!S_ISREG(st.st_mode))
        throw Error(ErrorKind::CannotCreate,
                    "will not write " + output + ": it is " + KindOfFile(st.st_mode) + ", not a file to replace");
    RefuseInputs(output, st, inputs);
}

void CheckOutputFolder(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        RefuseInputs(output, st, inputs);
        throw Error(ErrorKind::CannotCreate, "will not write into " + output + ": it is " +
                                                 (S_ISREG(st.st_mode) ? "a file" : KindOfFile(st.st_mode)) +
                                                 ", not a folder");
    }
    const int fd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Error(ErrorKind::CannotCreate, Reason("cannot use", output));
    alignas(8) char buffer[1024];
    bool empty = true;
    long n;
    while (empty && (n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0)
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->reclen;
            if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0) empty = false;
        }
    ::close(fd);
    if (!empty)
        throw Error(ErrorKind::CannotCreate,
                    "will not write into " + output + ": the folder is not empty (give a new or empty folder)");
}

void CheckStandardOutputIsNoInput(const std::vector<std::string>& words) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (const std::string& word : words) {
        struct stat in {};
        if (::stat(word.c_str(), &in) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw Error(ErrorKind::CannotCreate, "will not write standard output: it is " + word +
                                                     ", which the command reads and would be lost; "
                                                     "send the output elsewhere");
    }
}

// --- AtomicOutput -----------------------------------------------------------

AtomicOutput::AtomicOutput(std::string finalPath, unsigned mode) : finalPath_(std::move(finalPath)) {
    if (IsStandardOutput(finalPath_)) {
        toStdout_ = true;
        fd_ = STDOUT_FILENO;
        tempPath_ = "/proc/self/fd/1";
        return;
    }
    // Through a link to an existing file, the file is what gets replaced.
    struct stat st {};
    std::string target = finalPath_;
    if (::lstat(finalPath_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(finalPath_.c_str(), resolved)) target = resolved;
    }
    finalPath_ = target;
    if (::stat(finalPath_.c_str(), &st) == 0 && IsWrittenInto(st.st_mode)) {
        fd_ = ::open(finalPath_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw Error(ErrorKind::CannotCreate, Reason("cannot open", finalPath_));
        intoDevice_ = true;
        tempPath_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
    folder_ = FolderOf(finalPath_);
    RemoveStaleWork(folder_);
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (fd_ >= 0) {
        unnamed_ = true;
        tempPath_ = "/proc/self/fd/" + std::to_string(fd_);
        // Once linked under a spare name for the rename, the lock shows it is ours and alive.
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    // No unnamed files here: a short hidden name, renamed when complete.
    for (int tries = 0;; ++tries) {
        std::string pattern = folder_ + "/.capsule-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
        if (LockWork(fd_, pattern)) {
            tempPath_ = pattern;
            break;
        }
        ::close(fd_);
        fd_ = -1;
        if (tries == 100) throw Error(ErrorKind::CannotCreate, "cannot create " + finalPath_);
    }
    ::fchmod(fd_, mode_t(mode) & ~CurrentUmask());
}

AtomicOutput::~AtomicOutput() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !unnamed_ && !intoDevice_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicOutput::write(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_));
        p += n;
        left -= size_t(n);
    }
}

void AtomicOutput::commit() {
    if (toStdout_) {
        committed_ = true;
        return;
    }
    if (intoDevice_) {
        committed_ = true;
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_));
        return;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_));
    if (unnamed_) {
        // Linked in under its name when that is free, else under a spare
        // name and renamed over the old file in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        auto link = [&](const std::string& name) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
            if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
            return false;
        };
        if (!link(finalPath_)) {
            if (errno != EEXIST) throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
            std::string spare;
            bool linked = false;
            for (int tries = 0; !linked && tries < 100; ++tries) {
                spare = SpareName(folder_);
                linked = link(spare);
                if (!linked && errno != EEXIST) break;
            }
            if (!linked) throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
            if (::rename(spare.c_str(), finalPath_.c_str()) != 0) {
                const int err = errno;
                ::unlink(spare.c_str());
                throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_, err));
            }
        }
    } else if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;
    SyncFolder(folder_);
}

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    AtomicOutput out(path);
    out.write(bytes);
    out.commit();
}

void WriteNewFile(const std::string& path, std::span<const uint8_t> bytes, bool executable, const std::string& shown) {
    const std::string& name = shown.empty() ? path : shown;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd < 0) throw Error(ErrorKind::CannotCreate, Reason("cannot create", name));
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            throw Error(ErrorKind::CannotWrite, Reason("cannot write", name, err));
        }
        p += n;
        left -= size_t(n);
    }
    if (::close(fd) != 0) throw Error(ErrorKind::CannotWrite, Reason("cannot write", name));
}

// --- OutputFolder -------------------------------------------------------------

OutputFolder::OutputFolder(std::string finalPath) : finalPath_(std::move(finalPath)) {
    while (finalPath_.size() > 1 && finalPath_.back() == '/') finalPath_.pop_back();
    CheckOutputFolder(finalPath_, {});
    RemoveStaleWork(FolderOf(finalPath_));
    try {
        tempPath_ = MakeWorkFolder(FolderOf(finalPath_), ".capsule-", &lock_);
    } catch (const Error&) {
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    }
    // An empty folder the user gave keeps what it was: its mode (a private
    // 0700 stays private), owner, group and set-gid bit. Where the owner
    // cannot be given (someone else's folder we may write into), the finished
    // files are moved into it instead of the folder being replaced.
    struct stat given {};
    if (::stat(finalPath_.c_str(), &given) == 0 && S_ISDIR(given.st_mode)) {
        struct stat made {};
        ::stat(tempPath_.c_str(), &made);
        const bool owned = (made.st_uid == given.st_uid && made.st_gid == given.st_gid) ||
                           ::chown(tempPath_.c_str(), given.st_uid, given.st_gid) == 0;
        if (owned) ::chmod(tempPath_.c_str(), given.st_mode & 07777);
        else fillGiven_ = true;
    } else {
        ::chmod(tempPath_.c_str(), 0777 & ~CurrentUmask());
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        const int err = errno;
        ::rmdir(tempPath_.c_str());
        ::close(lock_);
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_, err));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of ours stays open in the watcher (a pipe someone reads to
        // its end must not wait for it), only its end of the socket.
        ::dup2(pair[1], 0);
        ::close_range(1, ~0U, 0);
        // A session of its own: a kill of our whole process group (a
        // timeout, a closed terminal) leaves the watcher to clean up.
        ::setsid();
        Watch(0, tempPath_.c_str());
    }
    ::close(pair[1]);
    if (pid < 0) {
        const int err = errno;
        ::close(pair[0]);
        ::rmdir(tempPath_.c_str());
        ::close(lock_);
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_, err));
    }
    watcher_ = pair[0];
    watcherPid_ = pid;
    gWatcher = watcher_;
    // Signals that would end us anyway remove the folder first; a handler of
    // the program's own (an export's Ctrl-C) is left in place.
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
        struct sigaction now {};
        ::sigaction(kCleanupSignals[i], nullptr, &now);
        if (now.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = RemoveThenDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(kCleanupSignals[i], &action, &gSavedActions[i]);
        gInstalled[i] = true;
    }
}

OutputFolder::~OutputFolder() {
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i)
        if (std::exchange(gInstalled[i], false)) ::sigaction(kCleanupSignals[i], &gSavedActions[i], nullptr);
    const int fd = gWatcher.exchange(-1);
    if (!committed_) RemoveFolder(tempPath_.c_str());
    if (fd >= 0) {
        char c = 'k';
        (void)!::write(fd, &c, 1);
        ::close(fd);
    }
    if (watcherPid_ > 0)
        while (::waitpid(watcherPid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (lock_ >= 0) ::close(lock_);
}

void OutputFolder::write(const std::string& name, std::span<const uint8_t> bytes, bool executable) const {
    WriteNewFile(tempPath_ + "/" + name, bytes, executable, finalPath_ + "/" + name);
}

void OutputFolder::commit() {
    const int fd = ::open(tempPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::syncfs(fd) != 0) {
            const int err = errno;
            ::close(fd);
            throw Error(ErrorKind::CannotWrite, Reason("cannot write", finalPath_, err));
        }
        ::close(fd);
    }
    if (fillGiven_) {
        MoveEntriesInto(tempPath_, finalPath_);
        ::rmdir(tempPath_.c_str());
        committed_ = true;
        SyncFolder(finalPath_);
        return;
    }
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST)
            throw Error(ErrorKind::CannotCreate,
                        "will not write into " + finalPath_ + ": the folder is no longer empty");
        throw Error(ErrorKind::CannotCreate, Reason("cannot create", finalPath_));
    }
    committed_ = true;
    SyncFolder(FolderOf(finalPath_));
}

}  // namespace capsule
