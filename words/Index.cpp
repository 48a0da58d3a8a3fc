/*
 * Turns a recording into an index of the words seen on its screens and keeps that index in a cache
 * folder. IndexFor identifies the recording, returns the stored index when it is complete and made
 * with the same languages, and otherwise starts a build or goes on with a stopped one. A build
 * plays each section frame by frame: a SettleTracker turns changing pictures into read jobs,
 * ReaderPool reads them on several threads, and the results return in job order to one WordMerger
 * per section. At intervals, and on a stop, the words are kept with the place reached. On disk an
 * index is one header line followed by JSON.
 */
#include "words/Index.h"

#include "files/Printable.h"
#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/Identity.h"
#include "payload/OwnFolder.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"
#include "payload/Text.h"
#include "words/Ocr.h"
#include "words/Settle.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace capsule::words {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// First word of the header line. Parse reads the header with >>, so it must not contain a space.
constexpr char kMagic[] = "capsule-words";
// Larger than any index of a day's recording; anything larger is not one.
constexpr int64_t kMostIndexBytes = int64_t(512) << 20;
// The words so far are handed out at most this often.
constexpr auto kGrowEvery = std::chrono::milliseconds(500);

// Reads the jobs on all cores and gives their words back in the jobs' order.
class ReaderPool {
public:
    // Needs at least one thread: with none, no job is ever read and next() waits for good.
    // Builder::run sees to that.
    ReaderPool(std::string languages, int threads) : languages_(std::move(languages)) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    // Jobs still queued are dropped, because a worker looks at closing_ before it takes another; a
    // job already being read is finished first, as join() waits for it. This also ends the threads
    // when an exception leaves Builder::run.
    ~ReaderPool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    // The job's serial must continue the count from 0 without a gap, since next() hands out serial
    // nextOut_ and would wait for good for a missing one.
    void submit(ReadJob job) {
        {
            std::lock_guard lock(mutex_);
            ++inFlight_;
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    // Counts jobs queued, being read, and read but not yet taken by next().
    size_t inFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    // Whether the oldest job in flight is read.
    bool nextReady() const {
        std::lock_guard lock(mutex_);
        // A failure counts as ready, so that the caller goes on to next() and gets the exception
        // there.
        return failure_ || done_.count(nextOut_) > 0;
    }
    // The oldest job in flight and its words, once read.
    std::pair<ReadJob, std::vector<Word>> next() {
        // Call it only with a job in flight, otherwise the wait has nothing to end it. If jobs 0
        // and 1 are out and 1 is read first, this still waits for 0. The first failure of a worker
        // is thrown here, on the caller's thread, and again on each later call, whatever else was
        // read.
        std::unique_lock lock(mutex_);
        done_changed_.wait(lock, [&] { return failure_ || done_.count(nextOut_) > 0; });
        if (failure_) std::rethrow_exception(failure_);
        auto node = done_.extract(nextOut_++);
        --inFlight_;
        return std::move(node.mapped());
    }

private:
    void work() {
        // Each thread has a reader of its own, made with its first job and kept for the later
        // ones. Making it inside the try sends a failure to next() instead of ending the program
        // from a thread.
        std::unique_ptr<OcrReader> reader;
        while (true) {
            ReadJob job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                if (!reader) reader = std::make_unique<OcrReader>(languages_);
                std::vector<Word> words = reader->read(job.picture, Box{0, 0, job.area.w, job.area.h});
                // The reader's boxes count from the corner of the job's picture; adding the area's
                // corner gives their place on the whole screen. A word at x 5 in an area starting
                // at x 100 ends up at x 105.
                for (Word& w : words) w.box.x += job.area.x, w.box.y += job.area.y;
                std::lock_guard lock(mutex_);
                // Copied out first, because the arguments below may be evaluated in any order and
                // the job is moved from in one of them.
                const int64_t serial = job.serial;
                done_.emplace(serial, std::make_pair(std::move(job), std::move(words)));
            } catch (...) {
                std::lock_guard lock(mutex_);
                // Only the first failure is kept. The thread goes on with other jobs, but next()
                // throws from now on.
                if (!failure_) failure_ = std::current_exception();
            }
            done_changed_.notify_all();
        }
    }

    const std::string languages_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_changed_;
    std::deque<ReadJob> queue_;
    // Read jobs by serial, waiting for their turn; jobs that finish early stay here until those
    // before them are taken.
    std::map<int64_t, std::pair<ReadJob, std::vector<Word>>> done_;
    int64_t nextOut_ = 0;
    size_t inFlight_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

void ToStderr(const std::string& text) { std::fprintf(stderr, "capsule: %s\n", Printable(text).c_str()); }

// The recording's own texts are taken as GBK, while the index holds UTF-8.
std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

// Parse reads these eleven values by position, so a change of order or number here needs the same
// change there and a new Index::kVersion.
json WordJson(const Word& w) {
    return json::array({w.text, int(w.source), w.section, w.first, w.end, w.box.x, w.box.y, w.box.w, w.box.h,
                        std::round(w.confidence * 10) / 10, w.moved ? 1 : 0});
}

// A field of the expected type, or an exception the loader turns into "damaged".
template <typename T>
T Field(const json& j, const char* name) {
    if (!j.contains(name)) throw std::runtime_error(std::string("no \"") + name + "\"");
    return j.at(name).get<T>();
}

// Gives the header line "magic version checksum length" and then the JSON body. Checksum and
// length cover the body alone, so they can be worked out before the header is written.
std::string Serialize(const Index& index) {
    json j;
    j["id"] = index.id;
    j["languages"] = index.languages;
    j["title"] = index.title;
    j["complete"] = index.complete;
    j["reads"] = index.reads;
    json sections = json::array();
    for (const SectionText& s : index.sections)
        sections.push_back({{"name", s.name}, {"frames", s.frames}, {"interval", s.intervalMs}});
    j["sections"] = std::move(sections);
    json words = json::array();
    for (const Word& w : index.words) words.push_back(WordJson(w));
    j["words"] = std::move(words);
    json damage = json::array();
    for (const Damage& d : index.damage) damage.push_back(json::array({d.section, d.frame, d.offset, d.what, d.consequence}));
    j["damage"] = std::move(damage);
    if (index.resumption) {
        const Resumption& r = *index.resumption;
        j["resume"] = {{"section", r.section}, {"frame", r.frame},      {"reads", r.reads},
                       {"first", r.firstChanges}, {"last", r.lastChanges}};
    }
    // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
    // would throw and the index could not be stored.
    const std::string body = j.dump(-1, ' ', false, json::error_handler_t::replace);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    char head[96];
    std::snprintf(head, sizeof head, "%s %d %08lx %zu\n", kMagic, Index::kVersion, static_cast<unsigned long>(crc),
                  body.size());
    return head + body;
}

// Checks from the outside in: header, version, length, checksum, then each field. Another version
// throws std::invalid_argument, which callers treat as a plain reason to build again; the other
// checks throw std::runtime_error and, like the JSON library's own exceptions, count as damage.
Index Parse(const std::string& text) {
    const size_t eol = text.find('\n');
    if (eol == std::string::npos) throw std::runtime_error("no header");
    std::istringstream head(text.substr(0, eol));
    std::string magic;
    int version = 0;
    std::string crcText;
    size_t length = 0;
    head >> magic >> version >> crcText >> length;
    if (magic != kMagic) throw std::runtime_error("not an index");
    // Comes before length and checksum, so that an index of another version is not reported as
    // damaged.
    if (version != Index::kVersion) throw std::invalid_argument("of version " + std::to_string(version));
    const std::string body = text.substr(eol + 1);
    // The length must match exactly, so bytes added at the end are refused as well as missing
    // ones.
    if (body.size() != length) throw std::runtime_error("cut short");
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    if (std::strtoul(crcText.c_str(), nullptr, 16) != crc) throw std::runtime_error("its checksum does not match");
    const json j = json::parse(body);
    Index index;
    index.id = Field<std::string>(j, "id");
    index.languages = Field<std::string>(j, "languages");
    index.title = Field<std::string>(j, "title");
    index.complete = Field<bool>(j, "complete");
    index.reads = Field<int64_t>(j, "reads");
    for (const json& s : Field<json>(j, "sections")) {
        SectionText t{Field<std::string>(s, "name"), Field<int32_t>(s, "frames"), Field<int32_t>(s, "interval")};
        if (t.frames < 0 || t.intervalMs < 0) throw std::runtime_error("a section of negative length");
        index.sections.push_back(std::move(t));
    }
    for (const json& a : Field<json>(j, "words")) {
        // The count must match what WordJson writes.
        if (!a.is_array() || a.size() != 11) throw std::runtime_error("a word that is not one");
        Word w;
        w.text = a[0].get<std::string>();
        const int source = a[1].get<int>();
        if (source < 0 || source > int(Source::Title)) throw std::runtime_error("a word of no known source");
        w.source = Source(source);
        w.section = a[2].get<int>();
        w.first = a[3].get<int32_t>();
        w.end = a[4].get<int32_t>();
        w.box = Box{a[5].get<int32_t>(), a[6].get<int32_t>(), a[7].get<int32_t>(), a[8].get<int32_t>()};
        w.confidence = a[9].get<float>();
        w.moved = a[10].get<int>() != 0;
        // Later code uses the section as a position in index.sections, so it is checked here. A
        // first frame equal to the frame count passes: a section that could not be opened has 0
        // frames, and its name must still load with first frame 0. An end of -1 means seen till
        // the end.
        if (w.section < 0 || size_t(w.section) >= index.sections.size() || w.first < 0 ||
            w.first > index.sections[size_t(w.section)].frames || w.end < -1 || w.box.w < 0 || w.box.h < 0)
            throw std::runtime_error("a word outside its section");
        index.words.push_back(std::move(w));
    }
    for (const json& a : Field<json>(j, "damage")) {
        if (!a.is_array() || a.size() != 5) throw std::runtime_error("damage that is not described");
        Damage d{a[0].get<int>(), a[1].get<int32_t>(), a[2].get<int64_t>(), a[3].get<std::string>(),
                 a[4].get<std::string>()};
        // Section -1 stands for the recording as a whole, see Damage::text.
        if (d.section < -1 || d.section >= int(index.sections.size())) throw std::runtime_error("damage outside the recording");
        index.damage.push_back(std::move(d));
    }
    if (j.contains("resume")) {
        const json& r = j.at("resume");
        Resumption p;
        p.section = Field<int>(r, "section");
        p.frame = Field<int32_t>(r, "frame");
        p.reads = Field<int64_t>(r, "reads");
        p.firstChanges = Field<std::vector<int32_t>>(r, "first");
        p.lastChanges = Field<std::vector<int32_t>>(r, "last");
        // Frame -1 is allowed and means that no frame of the section is done. The two lists of
        // changes must be equally long; whether they fit the section's picture is left to the
        // tracker's restore().
        if (p.section < 0 || size_t(p.section) >= index.sections.size() || p.frame < -1 ||
            p.firstChanges.size() != p.lastChanges.size())
            throw std::runtime_error("a place to go on from that is not in the recording");
        index.resumption = std::move(p);
    }
    return index;
}

// The recording's own texts: shown for a whole section each.
void AddOwnTexts(Recording& r, Index& index, std::vector<Section*> sections) {
    auto add = [&](const std::string& text, Source source, int section) {
        if (text.empty()) return;
        Word w;
        w.text = text;
        w.source = source;
        w.section = section;
        index.words.push_back(std::move(w));
    };
    add(index.title, Source::Title, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        add(index.sections[i].name, Source::SectionName, int(i));
        // A caption that repeats the section's name is one text, not two.
        if (sections[i] && Utf8(sections[i]->caption.Text) != index.sections[i].name)
            add(Utf8(sections[i]->caption.Text), Source::Caption, int(i));
    }
    (void)r;
}

// Orders the words of the whole index: by section, then the recording's own texts before words
// read from the screen, then by first frame. The sort is stable, so words that appear in the same
// frame keep the order the merger gave them.
void SortSection(std::vector<Word>& words) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        if (a.section != b.section) return a.section < b.section;
        const bool ownA = a.source != Source::Screen, ownB = b.source != Source::Screen;
        if (ownA != ownB) return ownA;
        return a.first < b.first;
    });
}

// One build: the sections from where the index stands. The readings of all
// sections go through one pool in one order, so that the readers go on with
// the end of one section while the next is decoded.
class Builder {
public:
    // Keeps references only: the recording, the index and the options must outlive the builder.
    // The index is filled in place.
    Builder(Recording& r, Index& index, const IndexOptions& o) : r_(r), index_(index), o_(o) {}

    // Returns the number of readings made by this run, which the caller adds to index.reads. On a
    // stop it returns early, with the index holding the words so far and the place to go on from;
    // otherwise it waits for the last readings, then marks the index complete and sorts it.
    int64_t run() {
        // Opened up front so that progress knows the total number of frames before reading starts.
        // A section that fails to open stays empty here, is noted as damaged and is passed over
        // below.
        std::vector<std::optional<Section>> sections(size_t(r_.sectionCount()));
        for (int i = 0; i < r_.sectionCount(); ++i) {
            try {
                sections[size_t(i)] = r_.section(i, KeyPoints::Lenient);
                progress_.frames += sections[size_t(i)]->header.FrameCount();
            } catch (const Error& e) {
                // The reader's message may name the section itself; the line names it once.
                std::string what = InEnglish(e.what());
                const std::string named = "section " + std::to_string(i) + ": ";
                if (what.rfind(named, 0) == 0) what.erase(0, named.size());
                note({i, -1, e.offset(), what, "its words are not in the index"});
                continue;
            }
            const Section& s = *sections[size_t(i)];
            if (s.header.FrameInterval() <= 0)
                note({i, -1, s.videoStart,
                      "the frame interval is " + std::to_string(s.header.FrameInterval()) + " ms",
                      "the times of its words are not known"});
        }
        int from = 0;
        // Taken out of the index, so that a build that runs to its end leaves no place to go on
        // from.
        std::optional<Resumption> resume = std::move(index_.resumption);
        index_.resumption.reset();
        if (resume) {
            from = resume->section;
            // Sections before the one resumed were finished earlier. Their words are in the index
            // already, and their frames count as done.
            for (int i = 0; i < from; ++i)
                if (sections[size_t(i)]) progress_.framesDone += sections[size_t(i)]->header.FrameCount();
        }
        // hardware_concurrency() may give 0 when the number is not known, hence the minimum of 1.
        threads_ = o_.threads > 0 ? o_.threads : int(std::max(1u, std::thread::hardware_concurrency()));
        ReaderPool pool(index_.languages, threads_);
        pool_ = &pool;
        lastCheckpoint_ = lastGrow_ = Clock::now();
        bool stopped = false;
        for (int s = from; s < r_.sectionCount() && !stopped; ++s) {
            if (!sections[size_t(s)]) continue;
            // Only the section the stopped build was in gets the place; those after it start from
            // their beginning.
            stopped = !section(*sections[size_t(s)], s == from ? resume : std::nullopt);
        }
        if (stopped) return made_;
        // Readings of the last sections may still be in flight, and without this their words would
        // be missing from an index marked complete.
        drain(0);
        index_.words = gather();
        index_.complete = true;
        SortSection(index_.words);
        if (o_.grew) o_.grew(index_);
        return made_;
    }

    // Called with an index that can be stored as it stands: nothing read up to its place is still
    // in flight. Set it before run(); when empty, no intermediate state is handed out.
    std::function<void(const Index&)> checkpoint_;

private:
    void warn(const std::string& text) { (o_.warn ? o_.warn : ToStderr)(text); }
    // Damage is said once per build and kept once in the index (a build
    // that goes on after a stop meets the same damage again).
    void note(Damage d) {
        // Compares the whole Damage, so the same place with another message is a new entry.
        if (std::find(index_.damage.begin(), index_.damage.end(), d) != index_.damage.end()) return;
        warn(d.text());
        index_.damage.push_back(std::move(d));
    }

    void submit(std::vector<ReadJob> jobs, int section) {
        for (ReadJob& j : jobs) {
            // Serials run on across sections, in step with the pool's own count, which also starts
            // at 0.
            j.serial = serial_++;
            j.section = section;
            pool_->submit(std::move(j));
        }
    }
    // Applies what was read, in order, until at most `most` readings are in
    // flight (and whatever else is ready).
    void drain(size_t most) {
        // With 4 threads section() passes 8: if 10 readings are in flight, it waits for the two
        // oldest and then takes whatever is ready without waiting. This keeps decoding from
        // running far ahead of the readers and piling up pictures. A job may belong to an earlier
        // section than the one being decoded, so the merger is found by the job's section.
        while (pool_->inFlight() > most || (pool_->inFlight() > 0 && pool_->nextReady())) {
            auto [job, words] = pool_->next();
            mergers_.at(job.section).apply(job, std::move(words));
            if (job.area.w > 0) ++made_;  // a move alone is no reading
        }
    }
    // The index's words and every section's so far.
    std::vector<Word> gather() const {
        // index_.words holds the recording's own texts and the words of sections finished in an
        // earlier build; the mergers hold those of the sections this build has entered.
        std::vector<Word> all = index_.words;
        for (const auto& [section, merger] : mergers_) all.insert(all.end(), merger.words().begin(), merger.words().end());
        return all;
    }
    Index snapshot(const SettleTracker& tracker, int section, int32_t done) const {
        Index copy = index_;
        copy.words = gather();
        // index_.reads leaves out this build's readings, so they are added for a copy that is
        // stored or shown on its own.
        copy.reads += made_;
        copy.resumption = Resumption{section, done, tracker.reads(), tracker.firstChanges(), tracker.lastChanges()};
        return copy;
    }

    // Reads one section; false when stopped (the index then holds where).
    bool section(const Section& s, const std::optional<Resumption>& resume) {
        const auto& h = s.header;
        const int si = s.index;
        // References into a std::map stay valid when later sections are added, so earlier mergers
        // can go on taking results.
        WordMerger& merger = mergers_.emplace(si, WordMerger(si)).first->second;
        // The section's words already found go back into the merger.
        auto mine = std::stable_partition(index_.words.begin(), index_.words.end(), [&](const Word& w) {
            return !(w.section == si && w.source == Source::Screen);
        });
        // When going on from a stop, the merger needs the words it had found before, so that later
        // readings can be merged with them. Moving them out of index_.words also keeps gather()
        // from counting them twice. In a new build there are none.
        merger.words().assign(std::make_move_iterator(mine), std::make_move_iterator(index_.words.end()));
        index_.words.erase(mine, index_.words.end());

        SettleTracker tracker(h.FrameWidth(), h.FrameHeight(), h.FrameInterval());
        // A damaged image is left unpainted and the reading goes on, as in
        // playback; the words it held are missing.
        int32_t reading = 0;
        // Still null if the message comes while the playhead is being made; the offset is then
        // given as -1, not known.
        const Playhead* watched = nullptr;
        std::unique_ptr<Playhead> playhead = r_.playhead(s, [&](std::string_view message) {
            note({si, reading, watched ? watched->imageOffset() : -1, InEnglish(message),
                  "the words in its image are not in the index"});
        });
        watched = playhead.get();
        Bitmap picture(h.FrameWidth(), h.FrameHeight());
        CursorState cursor;
        int32_t done = -1;
        try {
            // The picture is painted again as it stood at the last finished frame, because the
            // tracker needs it along with the saved changes to go on comparing. Playback then
            // continues with the frame after it.
            if (resume && resume->frame >= 0) {
                reading = resume->frame;
                if (!playhead->RenderToFrameAnyway(resume->frame, picture, cursor) ||
                    !tracker.restore(resume->firstChanges, resume->lastChanges, resume->reads, picture))
                    throw PayloadError("the place a stopped build left off at cannot be reached");
                done = resume->frame;
                progress_.framesDone += done + 1;
            } else {
                playhead->RenderToFrame(-1, picture, cursor);
            }
            while (!playhead->atEnd()) {
                // The position is taken before next(), which paints that frame and moves on.
                const int64_t n = playhead->position();
                reading = int32_t(n);
                playhead->next(picture, cursor);
                submit(tracker.frame(int32_t(n), picture), si);
                drain(size_t(2 * threads_));
                done = int32_t(n);
                ++progress_.framesDone;
                progress_.reads = index_.reads + made_;
                if (o_.progress) o_.progress(progress_);
                const auto now = Clock::now();
                // Shown without waiting for the readers, so words still in flight may be missing
                // from it.
                if (o_.grew && now - lastGrow_ >= kGrowEvery) {
                    o_.grew(snapshot(tracker, si, done));
                    lastGrow_ = now;
                }
                if (o_.stop.stop_requested() || now - lastCheckpoint_ >= o_.checkpointEvery) {
                    // The place says that frames up to `done` are dealt with, so their words must
                    // be in the index first; a later build does not read those frames again and
                    // would lose them. A stop asked for from the progress call at 25 frames done
                    // is kept as frame 24, since frames count from 0.
                    drain(0);
                    Index place = snapshot(tracker, si, done);
                    // Asked again, so that a stop that came during the wait is obeyed now. The
                    // tracker is not finished here: its unsettled changes go into the resumption
                    // and are read by the build that goes on.
                    if (o_.stop.stop_requested()) {
                        index_ = std::move(place);
                        // If 3 readings were made earlier and 2 now, the snapshot says 5; it goes
                        // back to 3 here, and IndexFor adds the 2.
                        index_.reads -= made_;  // added back by IndexFor
                        return false;
                    }
                    if (checkpoint_) checkpoint_(place);
                    lastCheckpoint_ = now;
                }
            }
            // Submits what had not settled by the end of the section. The results are not awaited
            // here; a later drain takes them while the next section is already being decoded.
            submit(tracker.finish(done, picture), si);
        } catch (const PayloadError& e) {
            // What was seen before the damage is read as at a section's end.
            submit(tracker.finish(done, picture), si);
            // `done` is the last frame that went through: when frame 14 cannot be decoded it is
            // 13, and the damage is noted at 14. The section still counts as finished, so those
            // after it are read.
            note({si, done + 1, e.offset(), InEnglish(e.what()), "the words from there on are not in the index"});
        }
        return true;
    }

    Recording& r_;
    Index& index_;
    const IndexOptions& o_;
    BuildProgress progress_;
    ReaderPool* pool_ = nullptr;
    int threads_ = 1;
    int64_t serial_ = 0;
    // Readings made in this run, not counting moves.
    int64_t made_ = 0;
    std::map<int, WordMerger> mergers_;
    Clock::time_point lastCheckpoint_, lastGrow_;
};

// Where the user keeps caches: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache.
std::string CacheBase() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    // Without a usable HOME the cache goes under /tmp/.cache.
    return std::string(home && *home ? home : "/tmp") + "/.cache";
}

// The index in the file `name` of `folder`. Throws std::invalid_argument for
// another version, Error(Damaged) or another exception for a damaged one, and
// Error of any other kind when the file may not be used at all.
std::optional<Index> ReadIndex(const OwnFolder& folder, const std::string& name) {
    // Nothing to read gives an empty result, not an exception.
    const std::optional<std::string> text = folder.read(name, size_t(kMostIndexBytes));
    if (!text) return std::nullopt;
    return Parse(*text);
}

}  // namespace

// Milliseconds from the section's start; 0 for a section that is not in the index. Widened before
// multiplying so that a long section does not overflow 32 bits.
int64_t Index::sectionTime(int section, int32_t frame) const {
    if (section < 0 || size_t(section) >= sections.size()) return 0;
    return int64_t(frame) * sections[size_t(section)].intervalMs;
}

// Adds the full length of the sections before. With two sections of 100 frames at 100 ms, frame 5
// of section 1 is at 10000 + 500 = 10500 ms.
int64_t Index::timeOf(int section, int32_t frame) const {
    int64_t t = 0;
    for (int i = 0; i < section && size_t(i) < sections.size(); ++i)
        t += int64_t(sections[size_t(i)].frames) * sections[size_t(i)].intervalMs;
    return t + sectionTime(section, frame);
}

// A negative frame or offset is not known and is left out; a negative section means the recording
// as a whole. Section 0, frame 14, offset -1 gives "section 0 is damaged at frame 14: " and then
// what and consequence.
std::string Damage::text() const {
    std::string at;
    if (frame >= 0) at += "frame " + std::to_string(frame);
    if (offset >= 0) at += (at.empty() ? "offset " : ", offset ") + HexOffset(offset);
    std::string line = (section >= 0 ? "section " + std::to_string(section) : std::string("the recording")) +
                       " is damaged" + (at.empty() ? "" : " at " + at) + ": " + what;
    if (!consequence.empty()) line += "; " + consequence;
    return line;
}

std::string DefaultIndexFolder() { return CacheBase() + "/capsule/words"; }

std::string IndexPath(const std::string& folder, const std::string& id) { return folder + "/" + id + ".words"; }

// Does not throw for a missing, old or damaged index: it returns nothing and puts the reason in
// `why`, which may be null. The handlers go from the special to the general, as std::exception
// would otherwise catch the other version too and call it damaged.
std::optional<Index> LoadIndex(const std::string& path, std::string* why) {
    try {
        const std::optional<OwnFolder> folder = OwnFolder::Open(FolderOf(path), false);
        std::optional<Index> index = folder ? ReadIndex(*folder, NameOf(path)) : std::nullopt;
        if (!index && why) *why = "there is none";
        return index;
    } catch (const std::invalid_argument& e) {
        if (why) *why = std::string("it is ") + e.what();  // another version: built again without a fuss
        return std::nullopt;
    } catch (const Error& e) {
        if (why) *why = (e.kind() == ErrorKind::Damaged ? "damaged: " : "not used: ") + std::string(e.what());
        return std::nullopt;
    } catch (const std::exception& e) {
        if (why) *why = std::string("damaged: ") + e.what();
        return std::nullopt;
    }
}

// An Error goes on to the caller here, unlike in IndexCache::store, which turns it into one
// warning.
void StoreIndex(const Index& index, const std::string& path) {
    const std::optional<OwnFolder> folder = OwnFolder::Open(FolderOf(path), true);
    folder->write(NameOf(path), Serialize(index));
}

// Looks for ideographs in section names, titles and captions and stops at the first found; a
// section that cannot be opened is judged by its name alone. "eng" is the answer only when there
// are none and Chinese is not installed either. With ideographs the answer names Chinese without
// checking that it is installed; IndexFor checks that.
std::string LanguagesFor(const Recording& recording) {
    // Works on a duplicate, as the recording passed in is const and stays as it is.
    const std::unique_ptr<Recording> r = recording.duplicate();
    bool chinese = false;
    for (int i = 0; i < r->sectionCount() && !chinese; ++i) {
        chinese = HasIdeographs(Utf8(r->entry(i).name));
        try {
            const Section s = r->section(i, KeyPoints::Lenient);
            chinese = chinese || HasIdeographs(Utf8(s.settings.Title)) || HasIdeographs(Utf8(s.caption.Text));
        } catch (const Error&) {
        }
    }
    // Screens show what their titles do not say: with Chinese installed, what
    // English does not read surely is tried in Chinese whatever the title.
    if (!chinese) {
        try {
            CheckLanguages("chi_sim");
            chinese = true;
        } catch (const Error&) {
        }
    }
    return chinese ? "eng+chi_sim" : "eng";
}

namespace {

// The cache of one recording's index, or none when it cannot be used
// safely: then the words are read all the same and kept nowhere, after one
// line that says why.
class IndexCache {
public:
    // Without a folder in the options the user's cache folder is used. A failure to open leaves
    // folder_ empty, which turns load() and store() into no-ops.
    IndexCache(const IndexOptions& o, const std::string& id, std::function<void(const std::string&)> warn)
        : name_(id + ".words"), warn_(std::move(warn)) {
        try {
            folder_ = o.folder.empty() ? OwnFolder::Open(CacheBase(), "capsule/words", true)
                                       : OwnFolder::Open(o.folder, true);
        } catch (const Error& e) {
            notUsed(e.what());
        }
    }

    // The stored index, when there is a good one.
    std::optional<Index> load() {
        // After damage the folder stays in use, so the rebuilt index replaces the bad file. After
        // any other Error it is given up, and the new index is not stored.
        if (!folder_) return std::nullopt;
        try {
            return ReadIndex(*folder_, name_);
        } catch (const std::invalid_argument&) {
            return std::nullopt;  // another version: built again without a fuss
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::Damaged)
                warn_("the word index is damaged: " + std::string(e.what()) + "; it is built again");
            else
                notUsed(e.what());
        } catch (const std::exception& e) {
            warn_("the word index " + folder_->file(name_) + " is damaged: " + e.what() + "; it is built again");
        }
        return std::nullopt;
    }

    // A failure costs only the stored copy: the build goes on and its words are still returned.
    void store(const Index& index) {
        if (!folder_) return;
        try {
            folder_->write(name_, Serialize(index));
        } catch (const Error& e) {
            notUsed(e.what());
        }
    }

private:
    void notUsed(const std::string& why) {
        folder_.reset();  // said once; nothing more is read or written there
        warn_("the word cache is not used: " + why);
    }

    std::optional<OwnFolder> folder_;
    std::string name_;
    std::function<void(const std::string&)> warn_;
};

}  // namespace

IndexResult IndexFor(const Recording& recording, const IndexOptions& options) {
    const std::unique_ptr<Recording> r = recording.duplicate();
    const std::string languages = options.languages.empty() ? LanguagesFor(*r) : options.languages;
    // Comes before the cache is looked at, so a language that cannot be used is an error even when
    // a finished index is stored.
    CheckLanguages(languages);
    const std::string id = RecordingIdentity(*r);
    auto warn = options.warn ? options.warn : std::function<void(const std::string&)>(ToStderr);

    IndexResult result;
    IndexCache cache(options, id, warn);
    std::optional<Index> stored = cache.load();
    // An index made with other languages is built anew: one stored as "eng" is dropped once
    // Chinese is installed and LanguagesFor answers "eng+chi_sim".
    if (stored && (stored->id != id || stored->languages != languages)) stored.reset();
    // What was found damaged is said every time the index is used.
    if (stored)
        for (const Damage& d : stored->damage) warn(d.text());
    // The result is left without `built` or any readings, which tells the caller that the stored
    // index was used.
    if (stored && stored->complete) {
        result.index = std::move(*stored);
        return result;
    }
    Index index;
    if (stored) {
        index = std::move(*stored);  // a stopped build: go on from its place
    } else {
        index.id = id;
        index.languages = languages;
        std::vector<Section*> sections;
        // Sized once and never grown, because `sections` points into it until AddOwnTexts is done.
        std::vector<std::optional<Section>> kept(size_t(r->sectionCount()));
        for (int i = 0; i < r->sectionCount(); ++i) {
            SectionText t;
            t.name = Utf8(r->entry(i).name);
            try {
                kept[size_t(i)] = r->section(i, KeyPoints::Lenient);
                t.frames = int32_t(kept[size_t(i)]->header.FrameCount());
                // Never negative, since Parse refuses such a section. An interval of 0 puts the
                // section's words at its start time.
                t.intervalMs = std::max(0, kept[size_t(i)]->header.FrameInterval());
                if (i == 0) index.title = Utf8(kept[size_t(i)]->settings.Title);
            } catch (const Error&) {
            }
            // Added even when the section could not be opened, with its name, so that positions in
            // index.sections match section numbers.
            index.sections.push_back(std::move(t));
            sections.push_back(kept[size_t(i)] ? &*kept[size_t(i)] : nullptr);
        }
        AddOwnTexts(*r, index, sections);
    }
    IndexOptions o = options;
    // The builder then warns through the same function as the cache and the lines above.
    o.warn = warn;
    Builder builder(*r, index, o);
    builder.checkpoint_ = [&](const Index& place) { cache.store(place); };
    result.readsMade = builder.run();
    // Must come before the store, so that the count kept on disk includes this run.
    index.reads += result.readsMade;
    result.built = true;
    // Done for a stopped build as well; the next call finds its place there and goes on.
    cache.store(index);
    result.index = std::move(index);
    return result;
}

}  // namespace capsule::words
