// capsule text FILE [--json] [--section S] and capsule search FILE|DIR...
// QUERY [--json] [-j N]: the words on screen, read once into an index kept in
// the user's cache, as lines with their times, or the places a query appears.

#include "app/tool/Command.h"
#include "files/ExitStatus.h"
#include "files/Printable.h"
#include "payload/Recording.h"
#include "platform/StopOnSignals.h"
#include "words/Index.h"
#include "words/Ocr.h"
#include "words/Search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace capsule {

namespace {

using nlohmann::json;
using words::Hit;
using words::Index;

// The progress of the indexing: a bar on a terminal, key=value lines for
// scripts, or nothing.
class IndexProgress {
public:
    // The bar needs stderr to be a terminal, since that is where it is drawn; stdout may still go
    // to a pipe.
    IndexProgress(bool lines, const std::string& name)
        : lines_(lines), bar_(!lines && ::isatty(2)), name_(Printable(name)) {}
    // Callable from several threads at once: the lock keeps the time of the last report and the
    // output of one call together. Calls that come too soon after a report are dropped, not
    // queued.
    void operator()(const words::BuildProgress& p) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const bool end = p.framesDone >= p.frames;
        // The final call is let through however soon it comes, so that a short recording still
        // gets its progress=end line or full bar.
        if (!end && now - last_ < std::chrono::milliseconds(lines_ ? 500 : 100)) return;
        last_ = now;
        if (lines_) {
            std::printf("file=%s\nframe=%lld\ntotal_frames=%lld\nreads=%lld\nprogress=%s\n", name_.c_str(),
                        static_cast<long long>(p.framesDone), static_cast<long long>(p.frames),
                        static_cast<long long>(p.reads), end ? "end" : "continue");
            // Into a pipe stdout is buffered by the block: without the flush a script would get
            // its reports late and in bunches.
            std::fflush(stdout);
        } else if (bar_) {
            const double wall = std::chrono::duration<double>(now - start_).count();
            // The divisor is at least 1, so a recording of no frames gives 0 and not a division by
            // zero.
            const double part = double(p.framesDone) / double(std::max<int64_t>(1, p.frames));
            // Assumes the rest goes at the pace so far: a quarter done after 10 s gives 10 * 0.75
            // / 0.25 = 30 s left. Before the first frame is done there is no pace, and 0 is shown.
            const double left = part > 0 ? wall * (1 - part) / part : 0;
            // A quarter done gives int(7.5) = 7 signs, cut from the literal by the precision, and
            // 23 blanks from padding an empty string. The literal must stay at least width
            // characters long.
            const int width = 30, filled = int(part * width);
            std::fprintf(stderr, "\rindexing %s [%.*s%*s] %3d%%  %d:%02d left ", name_.c_str(), filled,
                         "==============================", width - filled, "", int(part * 100), int(left) / 60,
                         int(left) % 60);
            shown_ = true;
        }
    }
    // Wipes the bar, so that what is printed next starts on a clean line. It does nothing when no
    // bar was drawn, and so sends no escape codes into a redirected stderr.
    void done() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    // At most one of the two is true; with both false nothing is printed.
    bool lines_, bar_;
    std::string name_;
    bool shown_ = false;
    std::mutex mutex_;
    // The time left is reckoned from the construction of this object, so it is made just before
    // the indexing starts.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

// The options that text and search share. Empty languages means that --lang was not given, as
// AddCommon refuses an empty value.
struct Common {
    bool json = false;
    bool progressLines = false;
    std::string languages;
};

// The handlers keep a reference to c and fill it while the parser runs: c must outlive the parser,
// and its fields are to be read only after parse(). The parser is returned so that a command can
// chain its own options.
OptionParser& AddCommon(OptionParser& p, Common& c) {
    return p.flag("--json", [&] { c.json = true; })
        .flag("--progress", [&] { c.progressLines = true; })
        .value("--lang", [&](const std::string& v) {
            // Capitals, digits, slashes and dots are refused along with the empty value. This
            // looks at the spelling only; CheckLanguages gets the names later.
            if (v.empty() || v.find_first_not_of("abcdefghijklmnopqrstuvwxyz_+") != std::string::npos)
                throw CommandLineError("--lang takes Tesseract's language names joined by +, such as eng+chi_sim");
            c.languages = v;
        });
}

// Both commands get their index here. The progress object lives on this stack frame and the
// callback refers to it, so it is valid only until IndexFor returns. A stop does not throw: the
// caller has to look at result.index.complete.
words::IndexResult IndexOf(const Recording& r, const std::string& name, const Common& c, int threads,
                           std::stop_token stop, const std::function<void(const std::string&)>& warn) {
    IndexProgress progress(c.progressLines, name);
    words::IndexOptions o;
    o.languages = c.languages;
    o.threads = threads;
    o.stop = stop;
    o.warn = warn;
    o.progress = [&](const words::BuildProgress& p) { progress(p); };
    auto result = words::IndexFor(r, o);
    progress.done();
    return result;
}

std::string SourceName(words::Source s) {
    switch (s) {
        case words::Source::Screen: return "screen";
        case words::Source::Caption: return "caption";
        case words::Source::SectionName: return "section";
        case words::Source::Title: return "title";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a source added later.
    return "screen";
}

void Warn(const std::string& text) { std::fprintf(stderr, "capsule: %s\n", Printable(text).c_str()); }

// JSON for a terminal or a pipe: control characters escaped, and a file name
// that is not UTF-8 shown with replacement characters instead of failing.
std::string JsonText(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// A stopped build: says where it stands and how to go on.
int Stopped(const Index& index) {
    std::string at;
    // Without a resumption point the message names no place. A negative frame is taken as 0, so
    // the time given is then the start of that section.
    if (index.resumption)
        at = " at " + words::ClockTime(index.timeOf(index.resumption->section, std::max(0, index.resumption->frame)));
    std::fprintf(stderr, "capsule: indexing stopped%s; what was read is kept, and the next run goes on from there\n",
                 at.c_str());
    return StopOnSignals::status();
}

}  // namespace

int Text(const Args& a) {
    Common c;
    // -1 stands for every section; it also passes the check against the section count below.
    int section = -1;
    OptionParser parser("text");
    AddCommon(parser, c).value("--section", [&](const std::string& v) { section = SectionArg(v); });
    const std::string& file = a.oneFile(parser.parse(a.rest));
    // Done before the file is opened, so that a bad language name ends the command before any long
    // work.
    if (!c.languages.empty()) words::CheckLanguages(c.languages);
    auto r = Recording::Open(file);
    if (section >= r->sectionCount())
        throw Error(ErrorKind::Usage, "there is no section " + std::to_string(section) + " (the recording has " +
                                          std::to_string(r->sectionCount()) + ")");
    // From here to the end of the function a signal no longer kills the process but asks for a
    // stop, so it has to exist before the indexing starts.
    StopOnSignals interruption;
    const words::IndexResult result = IndexOf(*r, file, c, 0, interruption.token(), Warn);
    const Index& index = result.index;
    // Both are needed: a signal that came once the index was complete does not throw the result
    // away, and an index incomplete without a signal is still printed as far as it goes.
    if (!index.complete && StopOnSignals::requested()) return Stopped(index);

    const std::vector<words::TextLine> lines = words::Lines(index);
    json out = json::array();
    int shownSection = -1;
    for (const words::TextLine& line : lines) {
        if (section >= 0 && line.section != section) continue;
        const int64_t from = index.timeOf(line.section, line.first);
        // A negative end means that the line has no end frame of its own, and the section's frame
        // count serves instead. In a section of 500 frames such a line ends at the time of frame
        // 500, while the JSON keeps end_frame null to show the difference.
        const int32_t endFrame = line.end >= 0 ? line.end : index.sections[size_t(line.section)].frames;
        const int64_t to = index.timeOf(line.section, endFrame);
        if (c.json) {
            json words = json::array();
            for (const size_t i : line.words) {
                const words::Word& w = index.words[i];
                // Rounded to one decimal: 87.46 becomes 874.6, then 875, then 87.5.
                json word = {{"text", w.text}, {"confidence", std::round(w.confidence * 10) / 10},
                             {"first_frame", w.first}, {"end_frame", w.end >= 0 ? json(w.end) : json(nullptr)}};
                // Only words read from the screen have a place in the picture; for the other
                // sources the key is left out, not set to null.
                if (w.source == words::Source::Screen) word["box"] = {w.box.x, w.box.y, w.box.w, w.box.h};
                words.push_back(std::move(word));
            }
            // Times are kept in milliseconds and given in seconds: 1500 becomes 1.5.
            json item = {{"section", line.section}, {"source", SourceName(line.source)}, {"text", line.text},
                         {"start", from / 1000.0}, {"end", to / 1000.0}, {"first_frame", line.first},
                         {"end_frame", line.end >= 0 ? json(line.end) : json(nullptr)}, {"words", std::move(words)}};
            if (line.source == words::Source::Screen)
                item["box"] = {line.box.x, line.box.y, line.box.w, line.box.h};
            out.push_back(std::move(item));
            continue;
        }
        // A recording with one section gets no heading. Headings follow the lines, so a section
        // without lines has none, and the blank line is left out before the first.
        if (index.sections.size() > 1 && line.section != shownSection) {
            std::printf("%s== section %d: %s ==\n", shownSection >= 0 ? "\n" : "", line.section,
                        Printable(index.sections[size_t(line.section)].name).c_str());
            shownSection = line.section;
        }
        std::printf("%s–%s  %s\n", words::ClockTime(from).c_str(), words::ClockTime(to).c_str(), Printable(line.text).c_str());
    }
    // Printed once, after the loop, so the output is a single JSON value; without lines it is an
    // empty array.
    if (c.json) std::printf("%s\n", JsonText(out).c_str());
    // As for any damaged recording: what could be read is shown, and the
    // status says that something could not.
    return index.damage.empty() ? 0 : ExitStatus(ErrorKind::Damaged);
}

int Search(const Args& a) {
    Common c;
    // hardware_concurrency may return 0 when the number is not known; at least one job is needed.
    int jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    OptionParser parser("search");
    AddCommon(parser, c).value("-j", [&](const std::string& v) {
        jobs = int(NumberArg("-j", v.c_str()));
        if (jobs < 1 || jobs > 256) throw CommandLineError("-j takes 1 to 256 recordings at once, not " + v);
    });
    std::vector<std::string> words = parser.parse(a.rest);
    if (words.size() < 2) throw CommandLineError("search needs FILE or DIR and then a QUERY");
    // The last word is the query and those before it are paths, so a query of several words must
    // come as one argument.
    const std::string query = words.back();
    words.pop_back();
    // Checked before any recording is opened, as indexing may take long and such a query could
    // find nothing.
    if (!words::HasWords(query))
        throw CommandLineError("search needs a QUERY with words in it (letters, digits or ideographs), not \"" + query +
                               "\"");
    if (!c.languages.empty()) words::CheckLanguages(c.languages);

    // The recordings: the files named, and every recording in the folders named (sorted, recursively).
    std::vector<std::string> files;
    for (const std::string& w : words) {
        std::error_code ec;
        // With an error code this does not throw: a path that is missing or cannot be looked at
        // counts as a file, and Recording::Open deals with it in the work below.
        if (std::filesystem::is_directory(w, ec)) {
            std::vector<std::string> found;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     w, std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code e2;
                if (!it->is_regular_file(e2)) continue;
                // A file met in a folder that cannot be examined is passed over silently, as
                // nobody named it. A file named on the command line skips this test and has its
                // error reported.
                try {
                    if (HoldsRecording(it->path().string())) found.push_back(it->path().string());
                } catch (const Error&) {
                }
            }
            // Directory order is unspecified; sorting makes the output repeatable. Only the finds
            // of one folder are sorted: the arguments keep the order they were given in.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(w);
        }
    }

    // What one recording gave. A worker writes only to the slot whose index it took, so no lock is
    // needed, and the results come out in the order of files whichever finishes first.
    struct Outcome {
        std::vector<Hit> hits;
        std::vector<std::string> sectionNames;
        int status = 0;  // an error's exit status
        bool stopped = false;
    };
    // Full size from the start: the workers hold references into it, which growing would break.
    std::vector<Outcome> outcomes(files.size());
    std::atomic<size_t> next{0};
    std::mutex errors;
    std::set<std::string> cacheSaid;
    StopOnSignals interruption;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // Shares the cores among the recordings read at once: 8 cores, -j 8 and 2 files give 8 / 2 = 4
    // threads each. With -j 32 and 40 files the division gives 0, which is raised to 1. The inner
    // max keeps an empty list of files from dividing by zero.
    const int readers = std::max(1, cores / std::min<int>(jobs, int(std::max<size_t>(1, files.size()))));
    auto work = [&] {
        // The atomic increment hands each index to one worker only. Once a stop is asked for, a
        // worker takes up no further recording.
        for (size_t i; (i = next++) < files.size() && !StopOnSignals::requested();) {
            Outcome& o = outcomes[i];
            try {
                auto r = Recording::Open(files[i]);
                auto result = IndexOf(*r, files[i], c, readers, interruption.token(), [&](const std::string& text) {
                    // Guards cacheSaid as well as the output, since several workers may warn at
                    // once.
                    std::lock_guard lock(errors);
                    // A cache folder that cannot be used is the same for
                    // every recording: said once, not once per file.
                    if (text.rfind("the word cache is not used: ", 0) == 0 && !cacheSaid.insert(text).second) return;
                    Warn(files[i] + ": " + text);
                });
                if (!result.index.complete) {
                    o.stopped = true;
                    continue;
                }
                o.hits = words::Search(result.index, query);
                // The names are copied because the index goes away at the end of this pass, before
                // the hits are printed.
                for (const auto& s : result.index.sections) o.sectionNames.push_back(s.name);
                // The words before the damage are searched, and the hits
                // shown; the status says that not everything could be.
                if (!result.index.damage.empty()) o.status = ExitStatus(ErrorKind::Damaged);
            } catch (const Error& e) {
                // One recording's error is noted in its slot and the worker goes on to the next,
                // so the others are still searched.
                std::lock_guard lock(errors);
                std::fprintf(stderr, "capsule: %s\n", Printable(files[i] + ": " + e.what()).c_str());
                o.status = ExitStatus(e.kind());
            }
        }
    };
    {
        // The block ends before the outcomes are read: destroying the jthreads joins them, so
        // every slot is finished by then.
        std::vector<std::jthread> workers;
        // Counts from 1 because the calling thread works too: -j 4 with 10 files starts three
        // threads.
        for (int k = 1; k < std::min<int>(jobs, int(files.size())); ++k) workers.emplace_back(work);
        work();
    }
    // After a stop no hits are printed, not even those of recordings already searched, so a
    // partial list cannot pass for a full one.
    if (StopOnSignals::requested()) {
        std::fprintf(stderr, "capsule: search stopped; what was read is kept, and the next run goes on from there\n");
        return StopOnSignals::status();
    }

    bool found = false;
    int status = 0;
    json out = json::array();
    for (size_t i = 0; i < files.size(); ++i) {
        const Outcome& o = outcomes[i];
        // The first error in the order of files decides, not the first to happen, so the status
        // does not depend on how the threads ran.
        if (o.status != 0 && status == 0) status = o.status;
        for (const Hit& h : o.hits) {
            found = true;
            if (c.json) {
                json item = {{"file", files[i]},       {"section", h.section},
                             {"section_name", h.section < int(o.sectionNames.size()) ? o.sectionNames[size_t(h.section)] : ""},
                             {"time", h.ms / 1000.0},  {"frame", h.frame},
                             {"source", SourceName(h.source)}, {"line", h.line}};
                if (h.source == words::Source::Screen) item["box"] = {h.box.x, h.box.y, h.box.w, h.box.h};
                out.push_back(std::move(item));
            } else {
                std::printf("%s  section %d  %s  frame %d  %s\n", Printable(files[i]).c_str(), h.section,
                            words::ClockTime(h.ms).c_str(), h.frame, Printable(h.line).c_str());
            }
        }
    }
    // Comes before the status is decided, so the hits from readable recordings are printed even
    // when another one failed.
    if (c.json) std::printf("%s\n", JsonText(out).c_str());
    // As grep does: 0 found, 1 not found, and an error's status when a
    // recording could not be searched, or not all through (damage).
    if (status != 0) return status;
    return found ? 0 : 1;
}

}  // namespace capsule
