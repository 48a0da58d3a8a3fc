// How closely the timer thread keeps time. Runs a 10 ms and a 333 ms timer at once on one
// service, as the player runs its cursor and frame timers, and reports for each the lateness
// of every tick against its ideal time start + k * period: median, 99th percentile, maximum,
// and the lateness of the last tick, which shows whether errors add up into drift.
//
// This measures wall-clock behaviour over minutes, so it is a plain program rather than a
// benchmark loop:
//
//   bench_clock [TICKS [PERIOD_MS ...]]    defaults: 1000 ticks of 10 ms and of 333 ms
//
// 1000 ticks of 333 ms take five and a half minutes; `bench_clock 200` is the quick run.

#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace capsule {
namespace {

using Clock = std::chrono::steady_clock;

// One timer's ticks, stamped as they arrive; nothing is allocated on the timer thread.
class TickRecorder {
public:
    TickRecorder(int periodMs, int ticks) : periodMs_(periodMs), stamps_(size_t(ticks)) {}

    void start(TimerService& timers) {
        start_ = Clock::now();
        id_ = timers.setEvent(periodMs_, [this] { record(); });
    }
    bool started() const { return id_ != 0; }
    void waitDone() { done_.get_future().wait(); }
    void stop(TimerService& timers) { timers.killEvent(id_); }
    void report() const;

private:
    void record() {
        const size_t index = count_++;
        if (index < stamps_.size()) stamps_[index] = Clock::now();
        if (index + 1 == stamps_.size()) done_.set_value();
    }

    int periodMs_;
    std::vector<Clock::time_point> stamps_;
    std::atomic<size_t> count_ = 0;
    std::promise<void> done_;
    Clock::time_point start_;
    uint32_t id_ = 0;
};

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void TickRecorder::report() const {
    // The service takes its start inside setEvent, a few microseconds after start_; that
    // offset is included in every figure.
    const std::chrono::milliseconds period(periodMs_);
    std::vector<double> lateness;
    for (size_t k = 0; k < stamps_.size(); ++k) {
        const Clock::time_point ideal = start_ + int64_t(k + 1) * period;
        lateness.push_back(Milliseconds(stamps_[k] - ideal));
    }
    const double last = lateness.back();
    std::sort(lateness.begin(), lateness.end());
    auto percentile = [&](double p) {
        return lateness[std::min(lateness.size() - 1, size_t(p * double(lateness.size())))];
    };
    std::printf("%6d ms x %5zu ticks  lateness ms: min %7.3f  median %7.3f  p99 %7.3f  "
                "max %7.3f  last tick %7.3f\n",
                periodMs_, lateness.size(), lateness.front(), percentile(0.5),
                percentile(0.99), lateness.back(), last);
}

int Run(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::vector<int> periods;
    for (int i = 2; i < argc; ++i) periods.push_back(std::atoi(argv[i]));
    if (periods.empty()) periods = {10, 333};
    if (ticks < 1 || std::any_of(periods.begin(), periods.end(), [](int p) { return p < 1; })) {
        std::fprintf(stderr, "usage: bench_clock [TICKS [PERIOD_MS ...]]\n");
        return 64;
    }

    std::vector<std::unique_ptr<TickRecorder>> recorders;  // outlive the timer thread
    std::unique_ptr<TimerService> timers = MakeThreadTimerService();
    timers->beginPeriod(1);
    for (int period : periods) {
        recorders.push_back(std::make_unique<TickRecorder>(period, ticks));
        recorders.back()->start(*timers);
        if (!recorders.back()->started()) {
            std::fprintf(stderr, "bench_clock: cannot start a %d ms timer\n", period);
            return 1;
        }
    }
    for (auto& recorder : recorders) {
        recorder->waitDone();
        recorder->stop(*timers);
    }
    timers->endPeriod(1);
    timers.reset();
    for (const auto& recorder : recorders) recorder->report();
    return 0;
}

}  // namespace
}  // namespace capsule

int main(int argc, char** argv) { return capsule::Run(argc, argv); }
