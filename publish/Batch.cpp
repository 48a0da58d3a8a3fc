// The batch that fills a site with recordings.
//
// Each recording is built into a hidden folder of the site (.building-NAME-XXXXXX)
// and renamed into place once complete, so the site never shows half a
// recording: not after a failure, nor after Ctrl-C. Its recording.json says
// what it was made from; a recording whose identity and options match it is
// left as it is. The video and the contact sheet are made by the program
// run again (export, sheet), so that N recordings at once are N processes
// that share nothing; the poster and the words are made here.
//
// A recording with damaged pictures is published as far as it can be read
// (as the player shows it: the damaged pictures left unpainted), its page
// saying where; the run then ends as for damaged data.
//
// A site is written only into a new or empty folder, or one that publish
// marked as its own, and nothing in it that publish did not write is
// replaced; one run at a time holds it.

#include "publish/Batch.h"

#include "publish/Site.h"

#include "files/ExitStatus.h"
#include "files/Output.h"
#include "files/Png.h"
#include "files/Printable.h"
#include "files/Thumbnail.h"
#include "files/TimeText.h"
#include "payload/Identity.h"
#include "payload/Jpeg.h"
#include "payload/Recording.h"
#include "payload/Text.h"
#include "platform/StopOnSignals.h"
#include "words/Index.h"
#include "words/Ocr.h"
#include "words/Search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stop_token>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace capsule::publish {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSheetCols = 4, kSheetRows = 5, kSheetWidth = 1280;
constexpr const char* kBuildingPrefix = ".building-";
// Marks a folder as a site that publish made (and holds its lock); its one
// line names the site's format.
constexpr const char* kSiteMark = ".capsule-site";
constexpr int kSiteFormat = 1;
// The site's own files, which no recording's folder may be named.
// (search-data.js held the whole search before it came in pieces.)
const std::set<std::string> kSiteFiles = {"index.html", "site.css", "index.js", "page.js", "search-data.js", "search",
                                          "cards"};
// What a recording's folder holds: nothing else is ours to replace.
// (the poster is poster.png or poster.jpg, whichever was smaller)
const std::set<std::string> kRecordingFiles = {"video.mp4", "chapters.vtt", "poster.png", "poster.jpg",
                                               "poster-small.png", "poster-small.jpg", "sheet.png", "crops.png",
                                               "words.json", "page.html", "recording.json"};
// The poster, loaded by every visit of the index: as JPEG where that is
// smaller than the PNG (a photograph, a gradient; screens of text are seldom).
constexpr int kJpegQuality = 75;

// Thrown out of a recording's build that a signal stopped.
struct Stopped {};

// --- another run of this program ----------------------------------------------------

// Runs `program WORDS...` (capsule-media again) and waits for it, passing
// each line it prints on standard output to `line`; a stop asked for ends it
// (SIGTERM: it removes what it was writing). Returns the exit status; `why`
// gets the first line it wrote on stderr.
int RunSelf(const std::string& program, const std::vector<std::string>& words,
            const std::function<void(const std::string&)>& line, std::string* why) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw Error(ErrorKind::CannotCreate, "cannot make a pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw Error(ErrorKind::CannotCreate, "cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw Error(ErrorKind::CannotCreate, std::string("cannot start capsule-media: ") + std::strerror(spawned));
    }
    std::string pending[2], firstError;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    bool killed = false;
    for (int open = 2; open > 0;) {
        if (StopOnSignals::requested() && !killed) {
            ::kill(pid, SIGTERM);
            killed = true;
        }
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
                continue;
            }
            pending[k].append(buffer, size_t(n));
            for (size_t end; (end = pending[k].find('\n')) != std::string::npos; pending[k].erase(0, end + 1)) {
                std::string text = pending[k].substr(0, end);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                if (k == 0 && line) line(text);
                // The first message names the first problem; those after it follow from it.
                if (k == 1 && !text.empty() && firstError.empty()) firstError = text;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (why) {
        const std::string prefix = "capsule: ";
        if (firstError.compare(0, prefix.size(), prefix) == 0) firstError.erase(0, prefix.size());
        *why = firstError;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// --- what is to be published ----------------------------------------------------------

struct Job {
    std::string file;
    std::string folder;   // its folder in the site
    std::string source;   // the folder it came from, as the cards show it
    std::string key;      // its identity; empty when it cannot be read
    std::string problem;  // why it cannot be read
    ErrorKind kind = ErrorKind::Damaged;  // and the kind of that
    int64_t bytes = 0;    // the work it takes, for the time left
};

// A file named as a recording is one that cannot be read (cut short, say),
// not some other file: said as a failure, not passed over.
bool NamedAsRecording(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".capsule";
}

// The name of the folder `path` is in (or is), as the index's cards show it.
std::string FolderOf(const fs::path& path) {
    fs::path at = fs::absolute(path).lexically_normal();
    if (at.filename().empty()) at = at.parent_path();
    return at.filename().string();
}

// The files named, and the recordings in the folders named (recursively,
// hidden ones and the site itself left out), each folder's in name order;
// `sources` gets the folder each came from: a folder named with the folders
// below it that lead to the file ("talks/2024"), or the folder of a file named.
std::vector<std::string> Recordings(const std::vector<std::string>& inputs, const std::string& site,
                                    std::map<std::string, std::string>& sources) {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path siteAt = fs::weakly_canonical(site, ec);
    for (const std::string& input : inputs) {
        if (!fs::is_directory(input, ec)) {
            files.push_back(input);
            sources.emplace(input, FolderOf(fs::path(input).parent_path().empty() ? fs::path(".")
                                                                                  : fs::path(input).parent_path()));
            continue;
        }
        const std::string top = FolderOf(input);
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(input, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code e2;
            const std::string name = it->path().filename().string();
            const bool folder = it->is_directory(e2);
            if (!name.empty() && name[0] == '.') {
                if (folder) it.disable_recursion_pending();
                continue;
            }
            if (folder) {
                if (fs::weakly_canonical(it->path(), e2) == siteAt) it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(e2)) continue;
            try {
                if (HoldsRecording(it->path().string()) || NamedAsRecording(it->path())) found.push_back(it->path().string());
            } catch (const Error&) {
                found.push_back(it->path().string());  // unreadable: said when it is published
            }
        }
        if (ec) throw Error(ErrorKind::NoInput, "cannot read the folder " + input + ": " + ec.message());
        std::sort(found.begin(), found.end());
        for (const std::string& f : found) {
            const fs::path below = fs::path(f).parent_path().lexically_relative(input);
            sources.emplace(f, below.empty() || below == "." ? top : (fs::path(top) / below).string());
        }
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The jobs, each with a folder name of its own (the same on every machine
// that is given the same recordings: a shard's names agree with the others').
std::vector<Job> Jobs(const std::vector<std::string>& files, const std::map<std::string, std::string>& sources) {
    std::vector<Job> jobs;
    std::set<std::string> taken = kSiteFiles;
    for (const std::string& file : files) {
        Job j;
        j.file = file;
        if (auto it = sources.find(file); it != sources.end()) j.source = it->second;
        const std::string name = FolderName(file);
        j.folder = name;
        for (int n = 2; !taken.insert(j.folder).second; ++n) j.folder = name + "-" + std::to_string(n);
        try {
            auto r = Recording::Open(file);
            j.key = RecordingIdentity(*r);
            j.bytes = r->size();
        } catch (const Error& e) {
            j.problem = InEnglish(e.what());
            j.kind = e.kind();
        }
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// --- the output on the terminal ------------------------------------------------------------

// One progress bar for the whole batch (on a terminal), a line per
// recording as it is done, and a summary.
class Report {
public:
    explicit Report(int64_t totalBytes, int recordings)
        : bar_(::isatty(2)), total_(std::max<int64_t>(1, totalBytes)), recordings_(recordings) {}

    // How far the recording of `bytes` bytes on worker `slot` has come (0..1).
    void progress(int slot, double part) {
        std::lock_guard lock(mutex_);
        if (size_t(slot) >= current_.size()) current_.resize(size_t(slot) + 1);
        current_[size_t(slot)] = part;
        draw(false);
    }
    void started(int slot, int64_t bytes) {
        std::lock_guard lock(mutex_);
        if (size_t(slot) >= current_.size()) current_.resize(size_t(slot) + 1);
        if (size_t(slot) >= sizes_.size()) sizes_.resize(size_t(slot) + 1);
        sizes_[size_t(slot)] = bytes;
        current_[size_t(slot)] = 0;
    }
    void finished(int slot, const std::string& line) {
        std::lock_guard lock(mutex_);
        if (size_t(slot) < current_.size()) {
            doneBytes_ += sizes_[size_t(slot)];
            current_[size_t(slot)] = 0;
            sizes_[size_t(slot)] = 0;
        }
        ++done_;
        say(line);
    }
    void say(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
        std::printf("%s\n", Printable(line).c_str());
        std::fflush(stdout);
        draw(true);
    }
    void warn(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
        std::fprintf(stderr, "capsule: %s\n", Printable(line).c_str());
    }
    void close() {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    void draw(bool force) {
        if (!bar_ || recordings_ == 0) return;
        const auto now = Clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        double bytes = double(doneBytes_);
        for (size_t i = 0; i < current_.size(); ++i) bytes += current_[i] * double(sizes_.size() > i ? sizes_[i] : 0);
        const double part = std::clamp(bytes / double(total_), 0.0, 1.0);
        const double wall = std::chrono::duration<double>(now - start_).count();
        const int width = 30, filled = int(part * width);
        std::string left = "";
        if (part > 0.02) {
            const int s = int(wall * (1 - part) / part);
            left = "  " + std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60) + " left";
        }
        std::fprintf(stderr, "\rpublish [%.*s%*s] %d/%d recordings%s ", filled, "==============================",
                     width - filled, "", done_, recordings_, left.c_str());
        shown_ = true;
    }

    bool bar_;
    int64_t total_, doneBytes_ = 0;
    int recordings_, done_ = 0;
    std::vector<double> current_;
    std::vector<int64_t> sizes_;
    bool shown_ = false;
    std::recursive_mutex mutex_;
    Clock::time_point start_ = Clock::now(), last_{};
};

// --- one recording ------------------------------------------------------------------------

struct Settings {
    std::string site;
    std::string options;    // what a folder is made with, kept in its recording.json
    std::string languages;
    int fps = 0;            // pictures a second in the video; 0: one per recorded frame
    int cores = 1;          // the cores one recording may keep busy
    std::string program;    // run again for the video and the sheet
    std::string argv0;
};

// Why `path` in a site may not be replaced by a recording's folder: it is
// not a folder that publish made, or it holds files that publish did not
// write. Empty when it may (or is not there).
std::string NotOurs(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    const std::string refusal = "will not replace " + path + ": ";
    if (!S_ISDIR(st.st_mode)) return refusal + "it is not a recording's folder that publish made";
    std::error_code ec;
    if (!fs::exists(path + "/recording.json", ec)) return refusal + "it is not a recording's folder that publish made";
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (!kRecordingFiles.count(name) || !it->is_regular_file(e2) || it->is_symlink(e2))
            return refusal + "it holds " + name + ", which publish did not write (move it elsewhere)";
    }
    if (ec) return refusal + ec.message();
    return {};
}

// The folder being built, removed unless it was put in place.
class Building {
public:
    Building(const std::string& site, const std::string& folder) {
        // Locked while it is built: a later run takes it for stale only once we are gone.
        path_ = MakeWorkFolder(site, kBuildingPrefix + folder + "-", &lock_);
        ::chmod(path_.c_str(), 0755);
    }
    ~Building() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
        ::close(lock_);
    }
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;
    const std::string& path() const { return path_; }
    // Puts the folder in place of `final`, in one step when there is one
    // already (it is then removed).
    void commit(const std::string& final) {
        if (const std::string why = NotOurs(final); !why.empty()) throw Error(ErrorKind::CannotCreate, why);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
            path_.clear();
            return;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without those (some network ones): the old folder
            // is moved aside first, so the new one's rename cannot fail on it.
            std::error_code ec;
            if (fs::exists(final, ec)) {
                const std::string aside = path_ + ".old";
                if (::rename(final.c_str(), aside.c_str()) != 0)
                    throw Error(ErrorKind::CannotCreate, "cannot replace " + final + ": " + std::strerror(errno));
                fs::remove_all(aside, ec);
            }
            if (::rename(path_.c_str(), final.c_str()) != 0)
                throw Error(ErrorKind::CannotCreate, "cannot put " + final + " in place: " + std::strerror(errno));
            path_.clear();
            return;
        }
        if (errno != EEXIST ||
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) != 0)
            throw Error(ErrorKind::CannotCreate, "cannot put " + final + " in place: " + std::strerror(errno));
        // path_ now holds what was there before, and goes.
    }

private:
    std::string path_;
    int lock_ = -1;
};

std::string Title(const Section& first, const std::string& file) {
    std::string title = GbkToUtf8(first.settings.Title);
    const std::string caption = GbkToUtf8(first.caption.Text);
    if (!caption.empty() && caption != title) title += (title.empty() ? "" : " — ") + caption;
    return title.empty() ? fs::path(file).filename().string() : title;
}

// Writes a picture in the folder as NAME.png or NAME.jpg, whichever is smaller; returns its file's name.
std::string WriteSmaller(const std::string& dir, const std::string& name, const Bitmap& picture) {
    const std::vector<uint8_t> png = EncodePng(picture, PngEffort::Small);
    const std::vector<uint8_t> jpeg = EncodeJpeg(picture, kJpegQuality, true);
    const bool usePng = jpeg.empty() || png.size() <= jpeg.size();
    const std::string file = name + (usePng ? ".png" : ".jpg");
    WriteFileAtomically(dir + "/" + file, usePng ? png : jpeg);
    return file;
}

int PngHeight(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return int(uint32_t(header[20]) << 24 | uint32_t(header[21]) << 16 | uint32_t(header[22]) << 8 | header[23]);
}

// Why a run of this program failed (a stop asked for is not a failure).
std::string Failure(const std::string& what, const std::string& file, int status, std::string why) {
    if (status >= 128 && StopOnSignals::requested()) throw Stopped{};
    if (why.compare(0, file.size() + 2, file + ": ") == 0) why.erase(0, file.size() + 2);
    return what + ": " + (why.empty() ? "ended with status " + std::to_string(status) : why);
}

// The kind of error an inner run's exit status stands for: a disk that is
// full is said as such, not as damage.
ErrorKind KindOf(int status) {
    for (const ErrorKind k : {ErrorKind::NoInput, ErrorKind::CannotCreate, ErrorKind::CannotWrite})
        if (status == ExitStatus(k)) return k;
    return ErrorKind::Damaged;
}

void WriteText(const std::string& path, const std::string& text) {
    WriteNewFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Builds the recording's folder and puts it in place; throws Error with the reason when it fails.
// crops.png: each screen line's picture at the frame it appeared in, cut
// around its box and made small, for the index to show beside a hit. The
// frames are rebuilt from the key frame before each, in time order.
constexpr int kMostCrops = 4000;  // a picture of at most 500 rows of cells

void WriteCrops(Recording& r, const std::vector<words::TextLine>& textLines, std::vector<Line>& lines,
                const std::string& path) {
    std::vector<size_t> order;
    for (size_t i = 0; i < textLines.size() && i < lines.size(); ++i)
        if (textLines[i].source == words::Source::Screen && textLines[i].box.w > 0 && textLines[i].box.h > 0) order.push_back(i);
    if (order.size() > size_t(kMostCrops)) order.resize(size_t(kMostCrops));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(textLines[a].section, textLines[a].first) < std::pair(textLines[b].section, textLines[b].first);
    });
    const int rows = int((order.size() + kCropColumns - 1) / kCropColumns);
    Bitmap sheet(kCropColumns * kCropWidth, std::max(1, rows) * kCropHeight, 0xFF202020u);
    int cell = 0, section = -1;
    std::unique_ptr<Playhead> playhead;
    Bitmap frame;
    for (const size_t i : order) {
        const words::TextLine& t = textLines[i];
        try {
            if (t.section != section) {
                section = t.section;
                const Section s = r.section(section);
                playhead = r.playhead(s);
                frame.reset(s.header.FrameWidth(), s.header.FrameHeight());
            }
            CursorState cursor;
            if (!playhead->RenderToFrameAnyway(t.first, frame, cursor)) continue;
        } catch (const std::exception&) {
            continue;  // a damaged frame: the hit is shown without its picture
        }
        const int pad = std::max(6, t.box.h / 2);
        const int x0 = std::max(0, t.box.x - pad), y0 = std::max(0, t.box.y - pad);
        const int x1 = std::min(frame.width, t.box.right() + pad), y1 = std::min(frame.height, t.box.bottom() + pad);
        if (x1 <= x0 || y1 <= y0) continue;
        Bitmap cut(x1 - x0, y1 - y0);
        for (int y = y0; y < y1; ++y) std::copy(frame.row(y) + x0, frame.row(y) + x1, cut.row(y - y0));
        // Made small enough for its cell, the shape kept.
        if (cut.width > kCropWidth || cut.height > kCropHeight) {
            const double scale = std::min(double(kCropWidth) / cut.width, double(kCropHeight) / cut.height);
            cut = ScaleToLongerSide(cut, std::max(1, int(std::max(cut.width, cut.height) * scale)));
        }
        const int cx = cell % kCropColumns * kCropWidth, cy = cell / kCropColumns * kCropHeight;
        Paint(sheet, cut, cx + (kCropWidth - cut.width) / 2, cy + (kCropHeight - cut.height) / 2);
        lines[i].crop = cell++;
    }
    const std::vector<uint8_t> png = EncodePng(sheet, PngEffort::Small);
    WriteFileAtomically(path, std::span(png.data(), png.size()));
}

// The places the recording could not be read, for its page: each damaged
// picture the words met, else (sound, say) what the video's run said.
std::vector<DamagedPlace> DamagedPlaces(const words::Index& index, int exportStatus, const std::string& exportWhy,
                                        const std::string& file) {
    std::vector<DamagedPlace> places;
    for (const words::Damage& d : index.damage) {
        const bool inSection = d.section >= 0 && size_t(d.section) < index.sections.size();
        const int64_t ms = !inSection ? 0 : index.timeOf(d.section, std::max(0, d.frame));
        places.push_back({d.section, ms, d.what});
    }
    if (places.empty() && exportStatus == ExitStatus(ErrorKind::Damaged)) {
        std::string why = exportWhy;
        if (why.compare(0, file.size() + 2, file + ": ") == 0) why.erase(0, file.size() + 2);
        places.push_back({-1, 0, why.empty() ? "the video could not be made whole" : why});
    }
    return places;
}

std::vector<DamagedPlace> Build(const Job& job, const Settings& s, std::stop_token stop, Report& report, int slot,
                                Building& building) {
    const std::string dir = building.path();
    auto r = Recording::Open(job.file);

    Card card;
    card.folder = job.folder;
    card.key = job.key;
    card.options = s.options;
    card.file = fs::path(job.file).filename().string();
    card.source = job.source;
    if (struct stat st {}; ::stat(job.file.c_str(), &st) == 0) card.modified = st.st_mtime;
    std::vector<std::pair<int, int>> sizes;
    for (int i = 0; i < r->sectionCount(); ++i) {
        const Section section = r->section(i);
        const StreamHeader& h = section.header;
        if (i == 0) {
            card.title = Title(section, job.file);
            card.name = GbkToUtf8(section.settings.Title);
            if (card.name.empty()) card.name = card.title;
            card.width = h.FrameWidth();
            card.height = h.FrameHeight();
        }
        const int64_t length = int64_t(h.FrameCount()) * std::max(0, h.FrameInterval());
        std::string name = r->multi() ? GbkToUtf8(section.entry.name) : card.title;
        if (name.empty()) name = "Section " + std::to_string(i + 1);
        card.chapters.push_back({name, card.lengthMs, length});
        card.lengthMs += length;
        sizes.push_back({h.FrameWidth(), h.FrameHeight()});
    }
    if (card.lengthMs <= 0) throw Error(ErrorKind::Usage, "the recording has no frames to show");

    // The video is made by another process: with cores to spare, while this
    // one reads the words; on one core, after them.
    std::string exportWhy;
    int exportStatus = 0;
    // The bar's share of this recording: the words take about three times
    // what the video takes.
    std::atomic<double> wordsPart{0}, videoPart{0};
    auto progress = [&] { report.progress(slot, (3 * wordsPart + videoPart) / 4); };
    auto exportVideo = [&] {
        std::vector<std::string> words = {s.argv0, "export", "--", job.file, "-o", dir + "/video.mp4", "--progress"};
        if (s.fps > 0) words.insert(words.end(), {"--fps", std::to_string(s.fps)});
        else words.push_back("--vfr");
        if (s.cores == 1) words.insert(words.end(), {"--threads", "1"});
        exportStatus = RunSelf(s.program, words,
                               [&](const std::string& line) {
                                   if (line.rfind("out_time_ms=", 0) != 0) return;
                                   videoPart = std::min(1.0, std::atof(line.c_str() + 12) / double(card.lengthMs));
                                   progress();
                               },
                               &exportWhy);
    };
    std::jthread video;
    if (s.cores > 1) video = std::jthread(exportVideo);

    {
        const Bitmap poster = ScaleToLongerSide(ThumbnailFrame(job.file), kPosterSide);
        card.poster = WriteSmaller(dir, "poster", poster);
        // Made from the poster itself: the recording is not read twice.
        card.posterSmall = WriteSmaller(dir, "poster-small", ScaleToLongerSide(poster, kSmallPosterSide));
    }
    words::IndexOptions o;
    o.languages = s.languages;
    o.threads = s.cores;
    o.stop = stop;
    o.progress = [&](const words::BuildProgress& p) {
        if (p.frames <= 0) return;
        wordsPart = double(p.framesDone) / double(p.frames);
        progress();
    };
    o.warn = [&](const std::string& text) { report.warn(job.file + ": " + text); };
    const words::IndexResult result = words::IndexFor(*r, o);
    if (!result.index.complete) throw Stopped{};  // the video, if begun, is stopped by the same signal
    wordsPart = 1;
    progress();
    std::vector<Line> lines;
    const std::vector<words::TextLine> textLines = words::Lines(result.index);
    for (const words::TextLine& l : textLines) {
        const int32_t end = l.end >= 0 ? l.end : result.index.sections[size_t(l.section)].frames;
        lines.push_back({l.section, result.index.timeOf(l.section, l.first), result.index.timeOf(l.section, end), l.text});
    }
    TextLayer layer;
    layer.frameSizes = sizes;
    for (const words::Word& w : result.index.words) {
        if (w.source != words::Source::Screen || w.box.w <= 0 || w.box.h <= 0) continue;
        const int32_t end = w.end >= 0 ? w.end : result.index.sections[size_t(w.section)].frames;
        layer.words.push_back({w.section, result.index.timeOf(w.section, w.first), result.index.timeOf(w.section, end),
                               w.box.x, w.box.y, w.box.w, w.box.h, w.text});
    }

    WriteCrops(*r, textLines, lines, dir + "/crops.png");

    std::string sheetWhy;
    const int sheetStatus = RunSelf(s.program, {s.argv0, "sheet", "-o", dir + "/" + card.sheetImage, "--cols", std::to_string(kSheetCols),
                                     "--rows", std::to_string(kSheetRows), "--width", std::to_string(kSheetWidth),
                                     "--", job.file},
                                    {}, &sheetWhy);
    if (video.joinable()) video.join();
    else if (!StopOnSignals::requested()) exportVideo();
    // A damaged recording's video and sheet are written all the same, its
    // damaged pictures left unpainted.
    const int damaged = ExitStatus(ErrorKind::Damaged);
    std::error_code ec;
    if (exportStatus != 0 && !(exportStatus == damaged && fs::exists(dir + "/video.mp4", ec)))
        throw Error(KindOf(exportStatus), Failure("the video", job.file, exportStatus, exportWhy));
    if (sheetStatus != 0 && !(sheetStatus == damaged && fs::exists(dir + "/" + card.sheetImage, ec)))
        throw Error(KindOf(sheetStatus), Failure("the contact sheet", job.file, sheetStatus, sheetWhy));
    if (StopOnSignals::requested()) throw Stopped{};

    card.sheet = SheetFor(kSheetCols, kSheetRows, kSheetWidth, sizes);
    card.sheet.height = PngHeight(dir + "/" + card.sheetImage);
    card.damage = DamagedPlaces(result.index, exportStatus, exportWhy, job.file);
    WriteText(dir + "/words.json", WordsJson(lines));
    WriteText(dir + "/chapters.vtt", ChaptersVtt(card));
    WriteText(dir + "/page.html", PageHtml(card, lines, layer));
    WriteText(dir + "/recording.json", CardJson(card));  // last: the folder is complete
    building.commit(s.site + "/" + job.folder);
    return card.damage;
}

// Returns where the recording published is damaged.
std::vector<DamagedPlace> PublishRecording(const Job& job, const Settings& s, std::stop_token stop, Report& report,
                                           int slot) {
    Building building(s.site, job.folder);
    try {
        return Build(job, s, stop, report, slot, building);
    } catch (const Error& e) {
        // The user knows the folder by its name in the site, not by the hidden one it is built under.
        std::string what = e.what();
        const std::string hidden = building.path(), shown = s.site + "/" + job.folder;
        for (size_t at; !hidden.empty() && (at = what.find(hidden)) != std::string::npos;)
            what.replace(at, hidden.size(), shown);
        throw Error(e.kind(), what, e.section(), e.offset());
    }
}

std::string Seconds(Clock::time_point from) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(Clock::now() - from).count());
    return text;
}

// --- the site ------------------------------------------------------------------------------

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The folders from `path` up to the root, through links as the system goes.
std::vector<FileId> Upward(const fs::path& path) {
    std::vector<FileId> ids;
    std::error_code ec;
    fs::path at = fs::canonical(path, ec);
    if (ec) return ids;
    for (;;) {
        if (const auto id = IdOf(at)) ids.push_back(*id);
        if (at == at.root_path() || !at.has_relative_path()) break;
        at = at.parent_path();
    }
    return ids;
}

// A site that is an input, holds one, or lies inside an input folder would
// put its pages over the recordings (and the next run would read its own
// pages): refused before anything is written.
void RefuseSiteAroundInputs(const std::string& site, const std::vector<std::string>& inputs) {
    // The site, or where it would be made: its nearest folder that exists.
    fs::path existing = fs::absolute(site);
    std::error_code ec;
    bool siteExists = true;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        existing = existing.parent_path();
        siteExists = false;
    }
    const std::vector<FileId> siteUp = Upward(existing);
    if (siteUp.empty()) return;
    for (const std::string& input : inputs) {
        const auto in = IdOf(input);
        if (!in) continue;  // said when it is published
        if (siteExists && *in == siteUp.front())
            throw Error(ErrorKind::CannotCreate, "will not write the site into " + site + ": it is the input " + input +
                                                     ", which would be lost; choose another output");
        if (fs::is_directory(input, ec) && std::find(siteUp.begin(), siteUp.end(), *in) != siteUp.end())
            throw Error(ErrorKind::CannotCreate, "will not write the site into " + site + ": it is inside the input " +
                                                     input + "; choose an output outside it");
        if (siteExists) {
            const std::vector<FileId> inputUp = Upward(input);
            if (inputUp.size() > 1 && std::find(inputUp.begin() + 1, inputUp.end(), siteUp.front()) != inputUp.end())
                throw Error(ErrorKind::CannotCreate, "will not write the site into " + site + ": it holds the input " +
                                                         input + ", which could be lost; choose another output");
        }
    }
}

bool EmptyBut(const std::string& folder, const std::string& except) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename() != except) return false;
    return !ec;
}

// A site that publish made before sites were marked: its search data is
// ours, and everything in it is a file of the site's own or a recording's
// folder (or a folder left being built).
bool UnmarkedSite(const std::string& site) {
    std::ifstream data(site + "/search-data.js", std::ios::binary);
    const std::string start = "window.capsuleSite = ";
    std::string head(start.size(), '\0');
    if (!data.read(head.data(), std::streamsize(head.size())) || head != start) return false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(site, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (it->is_symlink(e2)) return false;
        if (kSiteFiles.count(name) && it->is_regular_file(e2)) continue;
        if (it->is_directory(e2) && (name.rfind(kBuildingPrefix, 0) == 0 || NotOurs(it->path().string()).empty()))
            continue;
        return false;
    }
    return !ec;
}

// A site this run may write into, locked for the run: a new or empty folder
// (which is then marked as a site), or one that publish made. A folder of
// anything else is refused, so that no file of the user's is replaced or
// removed. Another publish into the same site is waited for: a whole run
// locks the whole mark, a share (and --index-only) only a byte of it of its
// own, so that the shares of one site and the indexes written after each run
// at once, but never beside a whole run or a second run of the same share.
// Returns the lock's descriptor (held until the process ends).
enum : int { kWholeSite = -1, kIndexByte = 0 };
int OpenSite(const std::string& site, bool create, int byte) {
    std::error_code ec;
    struct stat st {};
    if (::stat(site.c_str(), &st) != 0) {
        if (!create) throw Error(ErrorKind::NoInput, "there is no site at " + site);
        fs::create_directories(site, ec);
        if (ec) throw Error(ErrorKind::CannotCreate, "cannot create " + site + ": " + ec.message());
    } else if (!S_ISDIR(st.st_mode)) {
        throw Error(ErrorKind::CannotCreate, "will not write into " + site + ": it is not a folder");
    }
    const std::string mark = site + "/" + kSiteMark;
    const std::string notSite = "will not write into " + site + ": it holds files and is not a site that capsule "
                                "publish made (give a new or empty folder)";
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        fd = ::open(mark.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || tries == 10) break;
        if (errno == ELOOP) throw Error(ErrorKind::CannotCreate, notSite);
        if (errno != ENOENT) throw Error(ErrorKind::CannotCreate, "cannot open " + mark + ": " + std::strerror(errno));
        if (!EmptyBut(site, kSiteMark) && !UnmarkedSite(site)) throw Error(ErrorKind::CannotCreate, notSite);
        fd = ::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            throw Error(errno == ENOSPC || errno == EDQUOT ? ErrorKind::CannotWrite : ErrorKind::CannotCreate,
                        "cannot create " + mark + ": " + std::strerror(errno));
    }
    if (fd < 0) throw Error(ErrorKind::CannotCreate, "cannot open " + mark + ": " + std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(ErrorKind::CannotCreate, notSite);
    }
    // Open file description locks: held by this descriptor alone, and honoured
    // by network file systems, where the shares of a site are run.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte == kWholeSite ? 0 : byte;
    lock.l_len = byte == kWholeSite ? 0 : 1;  // 0: to the end, however far
    // (On a file system that has no locks at all, the site is written unlocked.)
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        std::fprintf(stderr, "capsule: another publish is writing into %s; waiting for it to end\n",
                     Printable(site).c_str());
        while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
            if (errno != EINTR || StopOnSignals::requested()) {
                const int err = errno;
                ::close(fd);
                if (StopOnSignals::requested()) throw Stopped{};
                throw Error(ErrorKind::CannotCreate, "cannot lock " + mark + ": " + std::strerror(err));
            }
        }
    }
    // The mark's one line, written by the run that made the site.
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const std::string line = n > 0 ? std::string(text, size_t(n)) : std::string();
    const std::string expected = "capsule site " + std::to_string(kSiteFormat) + "\n";
    if (line.empty()) {
        if (::pwrite(fd, expected.data(), expected.size(), 0) != ssize_t(expected.size()) || ::fsync(fd) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(mark.c_str());
            throw Error(ErrorKind::CannotWrite, "cannot write " + mark + ": " + std::strerror(err));
        }
    } else if (line != expected) {
        ::close(fd);
        if (line.rfind("capsule site ", 0) == 0)
            throw Error(ErrorKind::CannotCreate, "will not write into " + site + ": it is a site of another format (" +
                                                     line.substr(0, line.find('\n')) + "), made by another version");
        throw Error(ErrorKind::CannotCreate, notSite);
    }
    return fd;
}

// A damaged recording's line in the summary: its first damaged place, and how many there are.
std::string Damaged(const std::string& file, const std::vector<DamagedPlace>& damage) {
    const DamagedPlace& d = damage.front();
    std::string line = file + ": " +
                       (d.section >= 0 ? "section " + std::to_string(d.section) + " at " + MinutesSeconds(d.ms, 1)
                                       : std::string("the recording")) +
                       ": " + d.what;
    if (damage.size() > 1) line += " (and " + std::to_string(damage.size() - 1) + " more places)";
    return line;
}

// What a run whose recordings failed for these reasons says: a disk or
// folder that cannot be written says more than a damaged recording.
std::optional<ErrorKind> MostTelling(const std::vector<ErrorKind>& kinds) {
    if (kinds.empty()) return std::nullopt;
    for (const ErrorKind k : {ErrorKind::CannotWrite, ErrorKind::CannotCreate, ErrorKind::NoInput})
        if (std::find(kinds.begin(), kinds.end(), k) != kinds.end()) return k;
    return ErrorKind::Damaged;
}

}  // namespace

BatchResult WriteIndexOnly(const std::string& site) {
    StopOnSignals stopOnSignals;
    try {
        OpenSite(site, false, kIndexByte);
    } catch (const Stopped&) {
        return {.stopped = true, .failure = std::nullopt};
    }
    RemoveStaleWork(site, {kBuildingPrefix});
    const size_t n = WriteIndex(site);
    std::printf("index: %zu recording%s in %s/index.html\n", n, n == 1 ? "" : "s", Printable(site).c_str());
    return {};
}

BatchResult PublishBatch(const BatchOptions& o) {
    const std::string& site = o.site;
    const std::optional<Shard>& shard = o.shard;
    const int jobs = o.jobs;
    RefuseSiteAroundInputs(site, o.inputs);
    std::map<std::string, std::string> sources;
    const std::vector<std::string> files = Recordings(o.inputs, site, sources);
    if (files.empty()) throw Error(ErrorKind::NoInput, "no recordings were found in what was given");
    // A language that is not installed is the command line's mistake, said once before anything is read.
    if (!o.languages.empty()) words::CheckLanguages(o.languages);
    StopOnSignals stopOnSignals;
    try {
        OpenSite(site, true, shard ? 1 + shard->index : kWholeSite);  // held until the process ends
    } catch (const Stopped&) {
        return {.stopped = true, .failure = std::nullopt};
    }
    // Folders that a run killed outright was building (not while it lives: it holds their lock).
    RemoveStaleWork(site, {kBuildingPrefix});
    const std::vector<Job> all = Jobs(files, sources);

    Settings s;
    s.site = site;
    s.program = o.program;
    s.argv0 = o.argv0;
    s.languages = o.languages;
    s.fps = o.fps;
    s.options = "site " + std::to_string(Card::kFormat) + "; video mp4 " + (o.fps > 0 ? std::to_string(o.fps) + " fps" : std::string("vfr")) + "; poster " + std::to_string(kPosterSide) + " smaller; sheet " +
                std::to_string(kSheetCols) + "x" + std::to_string(kSheetRows) + " " + std::to_string(kSheetWidth) + " small" +
                "; words " + (o.languages.empty() ? "auto" : o.languages);
    // What is ours (the share), what is there already, and what is to be built.
    std::vector<const Job*> toBuild;
    std::vector<std::string> failures, damages;
    std::vector<ErrorKind> kinds;  // of the failures and the damaged recordings
    int published = 0, unchanged = 0, skipped = 0, failed = 0;
    int64_t bytes = 0;
    std::vector<std::string> early;
    for (const Job& j : all) {
        const uint64_t hash = Fnv1a(j.key.empty() ? j.folder : j.key);
        if (shard && int(hash % uint64_t(shard->count)) != shard->index) {
            ++skipped;
            continue;
        }
        if (!j.problem.empty()) {
            ++failed;
            failures.push_back(j.file + ": " + j.problem);
            kinds.push_back(j.kind);
            early.push_back("failed     " + j.file + ": " + j.problem);
            continue;
        }
        const std::optional<Card> card = ReadCard(site + "/" + j.folder);
        std::error_code ec;
        if (card && card->key == j.key && card->options == s.options && fs::exists(site + "/" + j.folder + "/video.mp4", ec)) {
            ++unchanged;
            early.push_back("unchanged  " + j.file);
            // Still damaged: said again, as each run over the recording would.
            if (!card->damage.empty()) {
                damages.push_back(Damaged(j.file, card->damage));
                kinds.push_back(ErrorKind::Damaged);
            }
            continue;
        }
        // A folder of that name that publish did not make is not replaced.
        if (const std::string why = NotOurs(site + "/" + j.folder); !why.empty()) {
            ++failed;
            failures.push_back(j.file + ": " + why);
            kinds.push_back(ErrorKind::CannotCreate);
            early.push_back("failed     " + j.file + ": " + why);
            continue;
        }
        toBuild.push_back(&j);
        bytes += j.bytes;
    }

    Report report(bytes, int(toBuild.size()));
    for (const std::string& line : early) report.say(line);
    const int workers = std::max(1, std::min<int>(jobs, int(toBuild.size())));
    // -j N is the cores the job keeps busy: N recordings at once, and the
    // cores of those it has no recording for shared among the others (no
    // more than the machine has: each reader holds its own recognizer).
    const int machine = int(std::max(1u, std::thread::hardware_concurrency()));
    s.cores = std::max(1, std::min(jobs, machine) / workers);
    // Several at once: the largest first, so that the last to start are
    // small and no core waits long at the end for the others.
    if (workers > 1)
        std::stable_sort(toBuild.begin(), toBuild.end(), [](const Job* a, const Job* b) { return a->bytes > b->bytes; });
    std::atomic<size_t> next{0};
    std::mutex counts;
    int stopped = 0;
    auto work = [&](int slot) {
        for (size_t i; (i = next++) < toBuild.size();) {
            const Job& j = *toBuild[i];
            if (StopOnSignals::requested()) {
                std::lock_guard lock(counts);
                ++stopped;
                continue;
            }
            const auto start = Clock::now();
            report.started(slot, j.bytes);
            try {
                const std::vector<DamagedPlace> damage = PublishRecording(j, s, stopOnSignals.token(), report, slot);
                {
                    std::lock_guard lock(counts);
                    ++published;
                    if (!damage.empty()) {
                        damages.push_back(Damaged(j.file, damage));
                        kinds.push_back(ErrorKind::Damaged);
                    }
                }
                report.finished(slot, "published  " + j.file + "  → " + site + "/" + j.folder + "/page.html  (" +
                                          Seconds(start) + ")");
            } catch (const Stopped&) {
                std::lock_guard lock(counts);
                ++stopped;
            } catch (const std::exception& e) {
                if (StopOnSignals::requested()) {
                    std::lock_guard lock(counts);
                    ++stopped;
                    continue;
                }
                const std::string why = j.file + ": " + InEnglish(e.what());
                const auto* error = dynamic_cast<const Error*>(&e);
                {
                    std::lock_guard lock(counts);
                    ++failed;
                    failures.push_back(why);
                    kinds.push_back(error ? error->kind() : ErrorKind::Damaged);
                }
                report.finished(slot, "failed     " + why);
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int k = 1; k < workers; ++k) threads.emplace_back(work, k);
        work(0);
    }
    report.close();

    // The index shows every complete recording of the site; a share leaves it
    // to --index-only, run once the shares are done.
    if (!shard) WriteIndex(site);
    else WriteSharedFiles(site);

    std::printf("%d published, %d unchanged, %d skipped%s, %d failed", published, unchanged, skipped,
                shard && skipped > 0 ? " (other shares)" : "", failed);
    if (stopped > 0) std::printf(", %d stopped before they were complete", stopped);
    if (!damages.empty())
        std::printf(", %zu damaged (published as far as %s be read)", damages.size(),
                    damages.size() == 1 ? "it could" : "they could");
    std::printf("\n");
    for (const std::string& f : failures) std::printf("  failed: %s\n", Printable(f).c_str());
    std::sort(damages.begin(), damages.end());
    for (const std::string& d : damages) std::printf("  damaged: %s\n", Printable(d).c_str());
    std::fflush(stdout);
    if (StopOnSignals::requested()) {
        std::fprintf(stderr, "capsule: publish stopped; the recordings complete are in %s, the others were dropped\n",
                     Printable(site).c_str());
        return {.stopped = true, .failure = std::nullopt};
    }
    return {.stopped = false, .failure = MostTelling(kinds)};
}

}  // namespace capsule::publish
