#pragma once
// Ctrl-C and termination during a long command (indexing words, publishing):
// while an object of this class lives, SIGINT and SIGTERM only ask for a stop,
// which the work sees through requested() or a stop token, and winds down
// keeping what it had completed.

#include <atomic>
#include <chrono>
#include <csignal>
#include <stop_token>
#include <thread>

namespace capsule {

class StopOnSignals {
public:
    StopOnSignals() {
        flag() = false;
        struct sigaction sa {};
        sa.sa_handler = [](int) { flag() = true; };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        // A stop token cannot be asked from a signal handler: a watcher asks.
        watcher_ = std::jthread([this](std::stop_token done) {
            while (!done.stop_requested() && !flag()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (flag()) source_.request_stop();
        });
    }
    ~StopOnSignals() {
        watcher_.request_stop();
        watcher_.join();
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    static bool requested() { return flag(); }

private:
    static std::atomic<bool>& flag() {
        static std::atomic<bool> stop{false};
        return stop;
    }

    struct sigaction oldInt_ {}, oldTerm_ {};
    std::stop_source source_;
    std::jthread watcher_;
};

}  // namespace capsule
