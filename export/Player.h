#pragma once
// Plays an export plan through the player's own engine on an ExportClock and
// hands out the engine's picture at the export's moments: so each exported
// picture is what the player shows at 1:1 at that moment, overlays and all.
//
// Constant rate: picture m is what the screen shows at m / fps seconds, the
// cursor mid-glide included. One picture per recording frame: each frame as
// its step shows it, at n x FrameInterval ms. Both on the plan's time line:
// the engine plays at the recording's own pace on a clock of the export's,
// and each picture is taken where the plan puts the recording at that
// moment of the export (faster or slower, past a dropped idle part).
//
// Needs a QGuiApplication (fonts); runs on its thread.

#include "export/Clock.h"
#include "export/Plan.h"
#include "export/Problem.h"
#include "engine/Engine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace capsule {

struct ExportTiming {
    bool perFrame = false;  // one picture per recording frame
    int fps = 25;           // otherwise this many pictures a second
};

// Pictures at a constant rate for a plan of `durationMs`: enough to cover it.
int64_t ConstantRatePictures(int64_t durationMs, int fps);

struct ExportPicture {
    const Bitmap& image;   // the engine's picture, the size of the section's frame
    int64_t index;         // 0, 1, ... in the order handed out
    int64_t ms;            // when it is shown, from the start of the export
    bool changed;          // false: the same pixels as the picture before
    int64_t lengthMs = 0;  // one picture per frame: how long it stays (else 0)
};

class ExportPlayer : private EngineListener, private MessageBoxes {
public:
    // Plays `recording` through a handle of its own (the sound may be read
    // from the recording's own meanwhile). `warn` hears the image errors that
    // playback reports and goes on after, in English, with the section and frame.
    ExportPlayer(const Recording& recording, const OverlayChoice& overlays, ExportWarn warn);
    ~ExportPlayer() override;

    // Plays the plan, calling `picture` for each picture. A damaged stream
    // ends it with that PayloadError; `picture` may throw to stop.
    void run(const ExportPlan& plan, const ExportTiming& timing,
             const std::function<void(const ExportPicture&)>& picture);

private:
    // Prepares the piece's section with the engine's clock at `clockMs`.
    void begin(const ExportPiece& piece, int64_t clockMs);
    void check();
    // EngineListener
    void pictureChanged(const QRect&) override { changed_ = true; }
    void layoutChanged(const ImageLayout&) override { changed_ = true; }
    void stoppedForGood(const Error& error) override { failure_ = error; }
    void sectionChosen(int section) override { section_ = section; }
    void frameStepping(int32_t frame) override {
        frame_ = frame;
        rebuilding_ = false;
    }
    // MessageBoxes
    void show(const std::string& text) override;

    const Recording& recording_;
    OverlayChoice overlays_;
    ExportWarn warn_;
    ExportClock clock_;
    std::unique_ptr<Engine> engine_;
    bool changed_ = true;
    std::optional<Error> failure_;
    // Where the engine is, for the image errors it reports.
    int section_ = -1;
    int64_t frame_ = -1;
    bool rebuilding_ = false;
    bool quiet_ = false;  // decoding what the export does not show
};

}  // namespace capsule
