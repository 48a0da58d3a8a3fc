// PNG sequences: one picture per file, named by a number.

#include "export/Pngs.h"

#include "files/Output.h"
#include "files/Png.h"

#include <QImage>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace capsule {

// The file name later serves as a printf format with a single number, so exactly one conversion
// may stand in it. "%06d.png" passes, its digits read as width 6; "%%d.png", "%5x.png" and
// "%021d.png" are refused.
bool IsPngPattern(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t pct = base.find('%');
    if (pct == std::string::npos || base.size() < 4 || base.substr(base.size() - 4) != ".png") return false;
    size_t i = pct + 1;
    while (i < base.size() && std::isdigit(static_cast<unsigned char>(base[i]))) ++i;
    // Wider than a 64-bit number's 20 digits pads with nothing but zeros, and
    // makes names no file system takes.
    if (i - pct - 1 > 2 || (i - pct - 1 == 2 && std::stoi(base.substr(pct + 1, 2)) > 20)) return false;
    return i < base.size() && base[i] == 'd' && base.find('%', i) == std::string::npos;
}

// The pattern's folder ("" for the current one) and its file name part.
std::pair<std::string, std::string> SplitPattern(const std::string& pattern) {
    const size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) return {"", pattern};
    // A slash at position 0 is kept, so "/%d.png" gives the folder "/" and not "", which stands
    // for the current one.
    return {pattern.substr(0, slash == 0 ? 1 : slash), pattern.substr(slash + 1)};
}

// Only the file name part is a format: a folder's name may hold any "%".
std::string PngName(const std::string& folder, const std::string& base, int64_t n) {
    char name[4096];
    std::snprintf(name, sizeof name, base.c_str(), static_cast<long long>(n));  // checked by IsPngPattern
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

Bitmap Scaled(const Bitmap& b, int w, int h) {
    if (b.width == w && b.height == h) return b;
    // This image only borrows the pixels of `b`, in rows of width * 4 bytes; the scaled one below
    // has its own.
    const QImage image(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                       QImage::Format_RGB32);
    const QImage s = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    Bitmap out(w, h);
    // Each row is w pixels of 4 bytes. Ignoring the aspect ratio above makes `s` exactly w x h, so
    // no row is short or missing.
    for (int y = 0; y < h; ++y) std::memcpy(out.row(y), s.constScanLine(y), size_t(w) * 4);
    return out;
}

void ExportPngs(Recording& recording, const ExportPlan& plan, const ExportOptions& options,
                const std::string& pattern, const ExportWarn& warn, const ExportProgressFn& progress,
                const std::atomic<bool>* stop) {
    const auto [folder, base] = SplitPattern(pattern);
    std::optional<OutputFolder> made;
    if (!folder.empty() && !std::filesystem::exists(folder)) made.emplace(folder);
    const std::string into = made ? made->path() : folder;
    std::vector<std::string> written;
    try {
        const auto [w, h] = OutputSize(options, plan);
        ExportProgress state;
        // At a constant rate a started interval counts as a picture: at 25 a second, 1000 ms needs
        // 25 and 1001 ms needs 26.
        state.total = options.timing.perFrame ? plan.frames : ConstantRatePictures(plan.durationMs, options.timing.fps);
        state.durationMs = plan.durationMs;
        std::vector<uint8_t> png;
        ExportPlayer player(recording, options.overlays, warn);
        player.run(plan, options.timing, [&](const ExportPicture& p) {
            if (stop && stop->load()) throw ExportStopped{};
            // An unchanged picture reuses the bytes last encoded, which holds because w and h stay
            // fixed for the whole export. The first picture finds `png` empty and is encoded
            // whatever its flag says.
            if (p.changed || png.empty()) png = EncodePng(Scaled(p.image, w, h));
            const std::string name = PngName(into, base, p.index);
            if (made) {
                WriteNewFile(name, png, false, PngName(folder, base, p.index));
            } else {
                WriteFileAtomically(name, png);
                // Listed only once its write has returned, so the handler below removes no name
                // whose write failed.
                written.push_back(name);
            }
            state.done = p.index + 1;
            state.mediaMs = p.ms;
            progress(state);
        });
        // The last picture begins before the end (at 960 ms for 1000 ms at 25 a second), so the
        // position is moved to the full length. It is reported only after the commit, which may
        // still throw.
        state.mediaMs = plan.durationMs;
        if (made) made->commit();
        progress(state);
    } catch (...) {
        // A stop comes through here like a failure, as the ExportStopped thrown in the callback.
        // For a new folder `written` is empty and nothing is unlinked.
        for (const std::string& name : written) ::unlink(name.c_str());
        throw;
    }
}

}  // namespace capsule
