#pragma once
// The batch that fills a site (see Site.h for what the site holds): every
// recording given built into a folder of its own, at once on several cores,
// a line on standard output per recording and a summary, then the index.
// Ctrl-C and termination stop it keeping the recordings that are complete.

#include "payload/Errors.h"

#include <optional>
#include <string>
#include <vector>

namespace capsule::publish {

// Share `index` (from 0) of `count`: the recordings are dealt out by their
// identity, so that machines given the same recordings split them without
// talking to each other.
struct Shard {
    int index = 0, count = 1;
};

struct BatchOptions {
    std::string site;                 // the site's folder, without a trailing '/'
    std::vector<std::string> inputs;  // recordings, and folders searched for them
    std::string languages;            // Tesseract's, joined by +; empty: chosen for each recording
    int jobs = 1;                     // the cores the batch keeps busy
    int fps = 0;                      // pictures a second in the videos; 0: one per recorded frame
    std::optional<Shard> shard;
    // The program run again to make each video and contact sheet (its
    // export and sheet), and the name it is given as its argv[0].
    std::string program;
    std::string argv0 = "capsule";
};

// How a batch ended; the command says it as its exit status.
struct BatchResult {
    bool stopped = false;              // a signal asked for a stop
    std::optional<ErrorKind> failure;  // of the recordings that failed, the kind that says most
};

// Publishes the recordings into the site. Throws Error for what stops the
// whole batch before any recording is built (no recordings, a site that is
// not publish's own or lies over the inputs, a language not installed).
BatchResult PublishBatch(const BatchOptions& options);

// Writes the index of the recordings' folders already in the site (once the
// shares of a site are done); says how many on standard output.
BatchResult WriteIndexOnly(const std::string& site);

}  // namespace capsule::publish
