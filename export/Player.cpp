#include "export/Player.h"

#include "payload/FileSource.h"

#include <algorithm>

namespace capsule {

std::string ProblemPlace(const ExportProblem& p) {
    std::string where;
    auto add = [&](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
    if (p.section >= 0) add("section " + std::to_string(p.section));
    if (p.frame >= 0) add((p.rebuilding ? "rebuilding frame " : "frame ") + std::to_string(p.frame));
    if (p.offset >= 0) add("offset " + HexOffset(p.offset));
    return where.empty() ? where : where + ": ";
}

int64_t ConstantRatePictures(int64_t durationMs, int fps) {
    return (durationMs * fps + 999) / 1000;
}

ExportPlayer::ExportPlayer(const Recording& recording, const OverlayChoice& overlays, ExportWarn warn)
    : recording_(recording), overlays_(overlays), warn_(std::move(warn)) {}

ExportPlayer::~ExportPlayer() {
    if (engine_) {
        engine_->close();
        engine_->removeListener(this);
    }
}

void ExportPlayer::show(const std::string& text) {
    // A damaged stream is told by whoever runs the export, with its status;
    // what is left are the image errors that playback goes on after.
    if (engine_ && engine_->transport().is(Transport::Failed)) return;
    if (quiet_ || !warn_) return;
    ExportProblem problem;
    problem.section = section_;
    problem.frame = frame_;
    problem.rebuilding = rebuilding_;
    // The player's fixed texts, said in English (the text itself after it).
    problem.message = InEnglish(text);
    warn_(problem);
}

void ExportPlayer::check() {
    if (failure_) throw *failure_;
}

void ExportPlayer::begin(const ExportPiece& piece, int64_t clockMs) {
    if (!engine_) {
        EngineServices services;
        services.timers = &clock_;
        services.messages = this;
        services.signalNamedEvent = [](const std::string&) { return false; };
        // The picture at the frame's own size: 1:1, never stretched.
        services.displayArea = [](int w, int h, bool) { return QSize(w, h); };
        services.background = false;  // played straight through: no cache, no idle search
        engine_ = std::make_unique<Engine>(PlayRequest{}, services);
        engine_->addListener(this);
        clock_.attach(engine_.get());
        if (!engine_->open(recording_.duplicate())) {
            check();
            throw Error(ErrorKind::NoInput, "cannot open " + recording_.path());
        }
        // The export ends where the plan ends; the engine must not go round again.
        engine_->setCheck(&MenuChecks::loop, false);
        engine_->setOverlays(overlays_);
    }
    // Each section's clock starts afresh.
    clock_.jumpTo(clockMs);
    section_ = piece.section;
    frame_ = 0;
    rebuilding_ = false;
    // Frame 0 is drawn first whatever the range: it is not exported unless
    // the range begins there, nor are its errors told.
    quiet_ = piece.first > 0;
    engine_->playSection(piece.section);
    quiet_ = false;
    check();
    if (piece.first > 0) {
        // Until its step, the engine rebuilds the frame before the range's first.
        frame_ = piece.first - 1;
        rebuilding_ = true;
        engine_->goToFrame(piece.first);
    }
    check();
    changed_ = true;
}

void ExportPlayer::run(const ExportPlan& plan, const ExportTiming& timing,
                       const std::function<void(const ExportPicture&)>& picture) {
    int64_t index = 0;
    auto hand = [&](int64_t ms, int64_t lengthMs) {
        picture(ExportPicture{engine_->picture().bitmap(), index++, ms, changed_, lengthMs});
        changed_ = false;
    };
    // The engine's clock runs at the recording's own pace, each piece from
    // where the one before left it; the plan says where on it each picture is.
    int64_t origin = 0;
    auto clockAt = [&](const ExportPiece& piece, int64_t recordedMs) {
        return origin + recordedMs - int64_t(piece.first) * piece.interval;
    };
    if (timing.perFrame) {
        for (const ExportPiece& piece : plan.pieces) {
            begin(piece, origin);
            for (int32_t n = piece.first; n < piece.end; ++n) {
                if (n > piece.first) {
                    // Dropped frames are stepped through too: they change nothing.
                    clock_.jumpTo(clockAt(piece, int64_t(n) * piece.interval));
                    clock_.tickFrame();
                    check();
                }
                if (!piece.shown(n)) continue;
                int32_t next = n + 1;
                while (next < piece.end && !piece.shown(next)) ++next;
                const int64_t at = piece.exportMs(n);
                const int64_t until = next < piece.end ? piece.exportMs(next) : piece.endMs();
                // At a high speed a frame of a millisecond or two may get no time of its own.
                if (until > at) hand(at, until - at);
            }
            origin = std::max(clock_.now(), origin + piece.recordedMs());
        }
        return;
    }
    const int64_t total = ConstantRatePictures(plan.durationMs, timing.fps);
    int64_t m = 0;
    for (const ExportPiece& piece : plan.pieces) {
        if (piece.lengthMs <= 0) continue;
        begin(piece, origin);
        // Picture m is shown from m / fps s on: it belongs to this piece while
        // that moment is before the piece's end.
        for (; m < total && m * 1000 < piece.endMs() * timing.fps; ++m) {
            // The clock ticks on whole milliseconds: a tick at t has come by
            // the moment m / fps exactly when t <= floor(m * 1000 / fps).
            clock_.advanceTo(clockAt(piece, piece.recordedAt(m * 1000, timing.fps)));
            check();
            hand(m * 1000 / timing.fps, 0);
        }
        origin = std::max(clock_.now(), origin + piece.recordedMs());
    }
}

}  // namespace capsule
