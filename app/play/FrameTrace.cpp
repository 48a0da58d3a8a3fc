/*
 * Listens to the engine from construction to destruction, so the engine must outlive the trace.
 * The section last chosen is kept and goes into the line that each shown frame writes.
 */
#include "app/play/FrameTrace.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace capsule {

std::unique_ptr<FrameTrace> FrameTrace::FromEnvironment(Engine& engine) {
    const char* path = std::getenv("CAPSULE_FRAME_TRACE");
    if (path == nullptr || *path == '\0') return nullptr;
    // Never follows a link planted where the trace goes.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        // Reported before the close, which could change errno.
        std::fprintf(stderr, "capsule: frame trace %s: %s\n", path, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FrameTrace>(new FrameTrace(engine, file));
}

FrameTrace::FrameTrace(Engine& engine, std::FILE* file) : engine_(engine), file_(file) {
    engine_.addListener(this);
}

FrameTrace::~FrameTrace() {
    // Leaves the engine first, so that no callback can write to a closed file.
    engine_.removeListener(this);
    std::fclose(file_);
}

void FrameTrace::frameShown(int32_t frame) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(file_, "%lld %d %d\n", static_cast<long long>(std::chrono::nanoseconds(now).count()), section_,
                 int(frame));
    // Flushed line by line, so a player that ends abruptly leaves its trace up to the last frame.
    std::fflush(file_);
}

}  // namespace capsule
