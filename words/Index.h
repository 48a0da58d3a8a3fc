#pragma once
// The words on a recording's screen, read once and kept: an index file per
// recording under $XDG_CACHE_HOME/capsule/words/, named by what the recording
// holds (so that a renamed or mailed copy finds it), written whole or not at
// all, and checked when read (a damaged one, or one of another version, is
// built again). A build reads each section's frames in one pass, reads the
// words on all cores, and can be stopped: what it had done is kept and the
// next build goes on from there.

#include "words/Words.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace capsule {
class Recording;
}

namespace capsule::words {

// Where a stopped build goes on: after frame `frame` of section `section`,
// with its cells as they were.
struct Resumption {
    int section = 0;
    int32_t frame = -1;
    int64_t reads = 0;
    std::vector<int32_t> firstChanges, lastChanges;
};

// Damage met while reading the recording: kept with the index, so that it is
// reported whenever the index is used, not only when it is built.
struct Damage {
    int section = -1;
    int32_t frame = -1;    // -1: not in a frame
    int64_t offset = -1;   // in the file; -1: no particular place
    std::string what;      // what is wrong, in English
    std::string consequence;  // what it means for the words
    // "section 0, frame 12, offset 0x1a2b: ...; ..."
    std::string text() const;
    bool operator==(const Damage&) const = default;
};

struct Index {
    // 2: damage and the languages read are kept. 3: words read better (in the
    // script on screen, each line with its own ground, scrolled lists followed),
    // so the indexes of 2 are read again. 4: windows side by side no longer
    // read again in every language (whose junk the indexes of 3 hold).
    static constexpr int kVersion = 4;
    std::string id;          // the recording's identity
    std::string languages;   // Tesseract's that the words were read in, "eng+chi_sim"
    std::string title;
    std::vector<SectionText> sections;
    // Every section's words in section order, each section's by first frame
    // (the recording's own texts first).
    std::vector<Word> words;
    std::vector<Damage> damage;  // what could not be read, in the order it was met
    int64_t reads = 0;        // the readings made to build it
    bool complete = false;
    std::optional<Resumption> resumption;  // a stopped build's place

    // The time of a section's frame within the whole recording, in ms.
    int64_t timeOf(int section, int32_t frame) const;
    // The time of a frame within its section, in ms.
    int64_t sectionTime(int section, int32_t frame) const;
};

struct BuildProgress {
    int64_t framesDone = 0, frames = 0;
    int64_t reads = 0;
};

struct IndexOptions {
    std::string languages;   // empty: English, and Chinese too when installed or the recording's texts hold any
    int threads = 0;         // readers at once; 0: one per core
    std::string folder;      // where the indexes are kept; empty: the user's cache folder
    std::function<void(const BuildProgress&)> progress;  // from the building thread
    // The words so far, after each batch of readings (from the building thread).
    std::function<void(const Index&)> grew;
    std::function<void(const std::string&)> warn;  // default: a line on stderr
    std::stop_token stop;    // a stop keeps what was done (resumption) and returns
    // How often a running build stores its place, so that a kill loses little.
    std::chrono::milliseconds checkpointEvery{10000};
};

struct IndexResult {
    Index index;
    bool built = false;     // false: the stored index was good and used as it was
    int64_t readsMade = 0;  // readings made by this call
};

// The recording's index: the stored one when it is good, complete and of the
// same languages; else built (going on from a stopped build) and stored.
// Throws Error when the recording cannot be read at all, and Error(Usage)
// before anything is read when a language's data is not installed. Damage
// (a section, frame records or an image that cannot be read) is reported
// through `warn`, from a stored index too, and kept in `damage`; the rest is
// indexed. A cache that cannot be used safely (a link, a device, another
// user's file in its place) is passed over with one line through `warn`.
IndexResult IndexFor(const Recording& recording, const IndexOptions& options);

// $XDG_CACHE_HOME/capsule/words (else ~/.cache/capsule/words).
std::string DefaultIndexFolder();
// The file that holds the recording's index in `folder`.
std::string IndexPath(const std::string& folder, const std::string& id);

// The index stored at `path`; nothing (and `why` says what is wrong) when it
// is missing, damaged, of another version, or not a regular file of ours.
std::optional<Index> LoadIndex(const std::string& path, std::string* why = nullptr);
// Stores it at `path` whole or not at all (the folder is made), never
// through a link. Throws Error.
void StoreIndex(const Index& index, const std::string& path);

// The languages for a recording: English, plus Chinese when its title,
// captions or section names hold ideographs.
std::string LanguagesFor(const Recording& recording);

}  // namespace capsule::words
