#pragma once
// Ctrl-C and termination during a long command (indexing words, publishing):
// while an object of this class lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT
// only ask for a stop, which the work sees through requested() or a stop
// token, and winds down keeping what it had completed. The command then ends
// with status(), 128 + the signal, as if the signal had ended it.

#include <atomic>
#include <chrono>
#include <csignal>
#include <iterator>
#include <stop_token>
#include <thread>

namespace capsule {

class StopOnSignals {
public:
    StopOnSignals() {
        caught() = 0;
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            int none = 0;
            caught().compare_exchange_strong(none, sig);  // the first signal is the one that counts
        };
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
        // A stop token cannot be asked from a signal handler: a watcher asks.
        watcher_ = std::jthread([this](std::stop_token done) {
            while (!done.stop_requested() && !requested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (requested()) source_.request_stop();
        });
    }
    ~StopOnSignals() {
        watcher_.request_stop();
        watcher_.join();
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    static bool requested() { return caught() != 0; }
    // The exit status of a command that a signal stopped: 128 + its number.
    static int status() { return 128 + (requested() ? caught().load() : SIGINT); }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static std::atomic<int>& caught() {
        static std::atomic<int> sig{0};
        return sig;
    }

    struct sigaction old_[std::size(kSignals)] {};
    std::stop_source source_;
    std::jthread watcher_;
};

}  // namespace capsule
