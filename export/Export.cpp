#include "export/Export.h"

#include "export/AvLog.h"

#include <cmath>
#include <mutex>

namespace capsule {

std::pair<int, int> OutputSize(const ExportOptions& options, const ExportPlan& plan) {
    if (options.width > 0 && options.height > 0) return {options.width, options.height};
    if (options.percent > 0)
        return {std::max(1, int(std::lround(plan.width * options.percent / 100.0))),
                std::max(1, int(std::lround(plan.height * options.percent / 100.0)))};
    return {plan.width, plan.height};
}

void ExportVideo(Recording& recording, const ExportPlan& plan, const ExportOptions& options, Container container,
                 const std::string& writePath, const ExportWarn& warn, const ExportProgressFn& progress,
                 const std::atomic<bool>* stop) {
    // What the libraries said before this export is none of its business.
    CaptureAvLog();
    TakeAvLog();
    MediaSettings settings;
    settings.container = container;
    std::tie(settings.width, settings.height) = OutputSize(options, plan);
    // Before anything is read: a size the codec cannot take is the request's fault.
    if (const std::string why = SizeRefusal(container, settings.width, settings.height); !why.empty())
        throw Error(ErrorKind::Usage, "cannot export to " + ContainerName(container) + ": " + why);
    settings.timing = options.timing;
    settings.crf = options.crf;
    settings.preset = options.preset;
    settings.threads = options.threads;

    // The sound is encoded on a thread of its own, and may have to warn too.
    std::mutex warnMutex;
    ExportWarn lockedWarn;
    if (warn)
        lockedWarn = [&](const ExportProblem& problem) {
            std::lock_guard lock(warnMutex);
            warn(problem);
        };
    std::unique_ptr<ExportSound> sound;
    if (plan.sound && container != Container::Gif) sound = std::make_unique<ExportSound>(recording, plan, lockedWarn);
    if (sound && sound->sourceRate() == 0) sound.reset();  // no piece's sound could be read
    MediaWriter writer(writePath, settings, plan, sound.get());

    ExportProgress state;
    state.total = options.timing.perFrame ? plan.frames : ConstantRatePictures(plan.durationMs, options.timing.fps);
    state.durationMs = plan.durationMs;
    auto stopAsked = [&] {
        if (stop && stop->load()) throw ExportStopped{};
    };

    if (writer.wantsPalette()) {
        // The palette comes from the recording's own frames: about 200 of
        // them, spread over it, each with its overlays.
        state.palette = true;
        const int64_t every = std::max<int64_t>(1, plan.frames / 200);
        ExportPlayer look(recording, options.overlays, {});
        ExportTiming perFrame;
        perFrame.perFrame = true;
        look.run(plan, perFrame, [&](const ExportPicture& p) {
            stopAsked();
            if (p.index % every == 0) writer.paletteSample(p.image);
            state.mediaMs = p.ms;
            if (progress) progress(state);
        });
        writer.paletteDone();
        state.palette = false;
    }

    ExportPlayer player(recording, options.overlays, lockedWarn);
    player.run(plan, options.timing, [&](const ExportPicture& p) {
        stopAsked();
        writer.picture(p);
        state.done = p.index + 1;
        state.mediaMs = p.ms;
        if (progress) progress(state);
    });
    writer.finish();
    state.mediaMs = plan.durationMs;
    if (progress) progress(state);
}

}  // namespace capsule
