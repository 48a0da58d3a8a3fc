#include "app/tool/Tool.h"

#include "payload/Errors.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace capsule {

namespace {

// Where capsule-media is: beside this program (the build tree), or in its
// installed place relative to it. Only our own file's location counts, never
// argv[0] or PATH.
std::string MediaToolPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, size_t(n));
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate : {dir + "capsule-media", dir + CAPSULE_MEDIA_FROM_BIN "/capsule-media"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return dir + CAPSULE_MEDIA_FROM_BIN "/capsule-media";
}

}  // namespace

void ExecMediaTool(char** argv) {
    const std::string path = MediaToolPath();
    std::fflush(nullptr);
    // argv[0] stays as typed, so that messages still name `capsule`.
    ::execv(path.c_str(), argv);
    throw Error(ErrorKind::NoInput, std::string(argv[1]) + " needs " + path + ", which cannot be started: " +
                                        std::strerror(errno));
}

}  // namespace capsule
