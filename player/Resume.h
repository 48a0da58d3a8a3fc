#pragma once
// Going on where the user stopped. Shift+Q or "退出并记住位置" keeps the
// section and the frame on screen; the next run of the same recording starts
// there and forgets it. A recording is known by what it holds, not by its
// name, which changes whenever a file is mailed or copied.

#include "payload/Identity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace capsule {

class Recording;

// A remembered place: the section and the frame on screen, both from 0.
struct ResumePoint {
    int section = 0;
    int32_t frame = 0;
    bool operator==(const ResumePoint&) const = default;
};

// Whether the recording has the point's section and frame in that section.
bool PointFits(const Recording& recording, ResumePoint point);

// The remembered places of every recording, one small text file: a header
// line, then one line per recording, oldest first. Each change is written
// whole to a temporary file in the same folder and renamed over the old one,
// so that a crash or a second player never leaves half a file. A file that
// cannot be read, or does not read as such a list, counts as empty; the first
// change writes a good one over it.
class ResumeStore {
public:
    // Places kept at most; remembering one more lets the oldest go.
    static constexpr size_t kLimit = 1000;
    using Warn = std::function<void(const std::string&)>;

    // path: the store's file (its folder is made on the first write). warn:
    // told, once in this object's life, that the file cannot be read or
    // written; by default a line on stderr.
    explicit ResumeStore(std::string path, Warn warn = {});
    // capsule/positions in the user's state folder: $XDG_STATE_HOME, else
    // ~/.local/state.
    static std::string DefaultPath();

    const std::string& path() const { return path_; }
    std::optional<ResumePoint> find(const std::string& id);
    // The recording's place becomes the newest.
    void remember(const std::string& id, ResumePoint point);
    void forget(const std::string& id);

private:
    struct Entry {
        std::string id;
        ResumePoint point;
    };
    // The entries, oldest first; none (after a warning) when the file cannot
    // be read or is not a store.
    std::vector<Entry> load();
    void save(const std::vector<Entry>& entries);
    void warnOnce(const std::string& text);

    std::string path_;
    Warn warn_;
    bool warned_ = false;
};

}  // namespace capsule
