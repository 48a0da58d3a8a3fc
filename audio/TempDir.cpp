/*
 * Chooses a per-user directory from the environment, has it made or checked, and returns the sound
 * file's path inside it. Both the runtime directory and the temporary fallback end in the same
 * check, whose failure text becomes the caller's error. The file itself is not created here.
 */
#include "audio/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace capsule {

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool IsOwnDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Makes dir (mode 0700) unless it exists, then checks that what is there is
// safe to write into: a real directory of ours, closed to everyone else.
bool EnsurePrivateDirectory(const std::string& dir, std::string* reason) {
    // An existing entry is no failure yet: it may be ours from an earlier run or something else
    // entirely, so the checks below decide.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        *reason = "cannot inspect " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *reason = dir + " is not a directory (a link or a file is in its place)";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *reason = dir + " belongs to another user";
        return false;
    }
    // The mask covers the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        *reason = dir + " is open to other users (mode must be 0700)";
        return false;
    }
    return true;
}

}  // namespace

std::string SoundTempPath(std::string* error) {
    std::string dir;
    const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR");
    if (runtime && IsOwnDirectory(runtime)) {
        dir = std::string(runtime) + "/capsule";
    } else {
        const char* tmp = NonEmptyEnv("TMPDIR");
        // With user id 1000 and no TMPDIR this gives /tmp/capsule-1000, so users sharing /tmp get
        // separate names.
        dir = std::string(tmp ? tmp : "/tmp") + "/capsule-" + std::to_string(::getuid());
    }
    std::string reason;
    if (!EnsurePrivateDirectory(dir, &reason)) {
        if (error) *error = "no safe place for the sound file: " + reason;
        return "";
    }
    return dir + "/wumb.wav";
}

}  // namespace capsule
