#pragma once
// The sound of an export plan, as one track: each piece's stored WAV is
// decoded in memory (no file), cut to the piece's frames (less the idle parts
// the plan drops), resampled to the encoder's format, stretched to the
// plan's speed with its pitch kept (FFmpeg's atempo, as the player does it),
// and padded with silence or cut short so that each piece's sound lasts
// exactly as long as its pictures. Pieces without sound are silent. Only one
// piece's WAV is held at a time.
//
// A piece whose sound cannot be decoded (damaged stored data, a WAV the
// FFmpeg libraries refuse or find damaged) is told to `warn` once and is
// silent from there; the rest of the export goes on.

#include "export/Plan.h"
#include "export/Problem.h"

#include "audio/Stretch.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
struct SwrContext;
}

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capsule {

class ExportSound {
public:
    // Reads the first piece with sound that decodes to learn its rate and channels.
    ExportSound(Recording& recording, const ExportPlan& plan, ExportWarn warn);
    ~ExportSound();

    int sourceRate() const { return sourceRate_; }
    int sourceChannels() const { return sourceChannels_; }

    // The format samples are handed out in; call once before fill().
    void setOutput(int rate, AVSampleFormat format, const AVChannelLayout& layout);
    // Appends samples to `fifo` until `upTo` samples have been handed out in all.
    void fill(AVAudioFifo* fifo, int64_t upTo);
    int64_t handedOut() const { return produced_; }
    // The number of samples the whole plan's sound has.
    int64_t totalSamples() const;

    struct Source;  // one piece's WAV and its decoder

private:
    void startPiece(size_t index);
    // Tells what is wrong with piece `index`'s sound, once a piece.
    void tell(size_t index, const std::string& what, int64_t offset = -1);
    // Ends the current source, telling the error that ended its decoding
    // thread, or else (`opened`: it was read) whatever the libraries found
    // wrong with its sound.
    void endSource(bool opened = true);
    // Tells what the libraries said of the current source's sound so far.
    void tellLibraryErrors();
    int64_t sampleAt(int64_t ms) const { return ms * rate_ / 1000; }
    // Up to `frames` samples of the current piece's kept sound at the
    // recording's pace (what the plan drops left out), in the working
    // format; fewer only at the piece's end.
    int64_t readKept(uint8_t* const* into, int64_t frames);
    // The same, stretched to the plan's speed and in the output format.
    int64_t readStretched(uint8_t* const* into, int64_t frames);
    // Puts the next decoded samples (or silence, once the sound has ended) on the stage.
    void refillStage();
    // Sets up the stages after the decoder for piece `index`.
    void startStages(size_t index);
    void endStages();

    Recording& recording_;
    const ExportPlan& plan_;
    ExportWarn warn_;
    std::vector<bool> told_;  // by piece
    int sourceRate_ = 0, sourceChannels_ = 0;
    int rate_ = 0;
    AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout_{};
    SwrContext* resampler_ = nullptr;
    std::unique_ptr<Source> source_;
    size_t piece_ = 0;
    bool started_ = false;
    int64_t produced_ = 0;  // samples handed out
    uint8_t** buffer_ = nullptr;
    int bufferSamples_ = 0;

    // The current piece at the recording's pace: decoded samples wait on the
    // stage, whose first sample lies `stagePos_` samples into the section.
    AVSampleFormat work_ = AV_SAMPLE_FMT_NONE;  // the output format, or float to be stretched
    AVAudioFifo* stage_ = nullptr;
    int64_t stagePos_ = 0;
    int64_t sectionEnd_ = 0;  // the sample after the piece's last frame
    std::vector<std::pair<int64_t, int64_t>> cuts_;  // sample ranges left out, in order
    size_t cut_ = 0;          // the first cut not behind the stage
    uint8_t** decoded_ = nullptr;  // a decoded frame, resampled, on its way to the stage
    int decodedSamples_ = 0;
    // The speed: float samples through the stretcher, then to the output format.
    std::unique_ptr<Stretcher> stretcher_;
    SwrContext* converter_ = nullptr;
    std::vector<float> stretched_;
};

}  // namespace capsule
