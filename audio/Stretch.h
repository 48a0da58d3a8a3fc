#pragma once
// Sound played faster or slower with its pitch kept: FFmpeg's atempo filter,
// in stages of at most 2x either way. Interleaved 16-bit or float samples in,
// the same format, rate and channels out.

#include <cstdint>
#include <functional>
#include <memory>

namespace capsule {

// The atempo stages for `speed` (0.25 .. 4): each within 0.5 .. 2, their
// product the speed. E.g. 4 -> 2, 2; 0.25 -> 0.5, 0.5; 3 -> 2, 1.5.
int StretchStages(double speed, double stages[4]);

class Stretcher {
public:
    // floatSamples: 32-bit float samples, else 16-bit. Throws std::runtime_error
    // when FFmpeg cannot set the filter up.
    Stretcher(int rate, int channels, bool floatSamples, double speed);
    ~Stretcher();
    Stretcher(const Stretcher&) = delete;
    Stretcher& operator=(const Stretcher&) = delete;

    double speed() const { return speed_; }

    // Where the samples come from: fills up to `frames` frames at `into`,
    // returns how many (0 at the end).
    using Source = std::function<int64_t(uint8_t* into, int64_t frames)>;
    // Up to `frames` stretched frames into `out`; fewer only at the end.
    int64_t read(uint8_t* out, int64_t frames, const Source& source);

private:
    struct Graph;
    std::unique_ptr<Graph> graph_;
    double speed_;
};

}  // namespace capsule
