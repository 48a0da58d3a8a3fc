// Going on where the user stopped: the recording's identity, the store of
// remembered places, and the player window's part (the start at a remembered
// place, and Shift+Q / "退出并记住位置").

#include "player/Resume.h"

#include "files/Printable.h"
#include "files/TimeText.h"
#include "payload/OwnFolder.h"
#include "payload/Recording.h"
#include "player/PlayForm.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace capsule {

namespace {

constexpr char kStoreHeader[] = "capsule positions 1";
// A full store is about 50 KB; anything much larger is not one.
constexpr size_t kStoreMaxBytes = 256 * 1024;
constexpr int kIdLength = 32;

bool IsId(std::string_view word) {
    return word.size() == size_t(kIdLength) &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A count written by the store: decimal digits only, within int32_t.
std::optional<int32_t> Count(std::string_view word) {
    if (word.empty() || word.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX) return std::nullopt;
    return int32_t(value);
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t from = 0;
    while (true) {
        const size_t space = line.find(' ', from);
        words.push_back(line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
        if (space == std::string_view::npos) return words;
        from = space + 1;
    }
}

void ToStderr(const std::string& text) { std::fprintf(stderr, "capsule: %s\n", Printable(text).c_str()); }

}  // namespace

bool PointFits(const Recording& recording, ResumePoint point) {
    if (point.section < 0 || point.section >= recording.sectionCount() || point.frame < 0) return false;
    try {
        return point.frame < recording.duplicate()->section(point.section, KeyPoints::Lenient).header.FrameCount();
    } catch (const Error&) {
        return false;  // a section that cannot be read has no frame to go on from
    }
}

ResumeStore::ResumeStore(std::string path, Warn warn)
    : path_(std::move(path)), warn_(warn ? std::move(warn) : Warn(ToStderr)) {}

std::string ResumeStore::DefaultPath() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericStateLocation);
#else
    // As the base directory rules say: a relative $XDG_STATE_HOME is ignored.
    QString folder = qEnvironmentVariable("XDG_STATE_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder)) folder = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return QFile::encodeName(folder + QStringLiteral("/capsule/positions")).toStdString();
}

void ResumeStore::warnOnce(const std::string& text) {
    if (warned_) return;
    warned_ = true;
    warn_(text);
}

std::vector<ResumeStore::Entry> ResumeStore::load() {
    // The store's folder is ours ("capsule" in the state folder): read
    // through it, never through a link planted in its place or the store's.
    std::optional<std::string> data;
    try {
        const std::optional<OwnFolder> folder = OwnFolder::Open(FolderOf(path_), false);
        if (folder) data = folder->read(NameOf(path_), kStoreMaxBytes);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::Damaged)
            warnOnce("the remembered places cannot be read (" + std::string(e.what()) +
                     "); they are ignored and playback starts from the beginning");
        else
            warnOnce("the remembered places cannot be read (" + std::string(e.what()) +
                     "); playback starts from the beginning");
        return {};
    }
    if (!data) return {};
    const std::string unread = "the remembered places in " + path_ + " cannot be read (";
    auto damaged = [&](const std::string& why) {
        warnOnce(unread + why + "); they are ignored and playback starts from the beginning");
        return std::vector<Entry>{};
    };
    const std::string_view text(*data);
    std::vector<Entry> entries;
    size_t from = 0;
    for (int number = 1; from < text.size(); ++number) {
        const size_t newline = text.find('\n', from);
        if (newline == std::string_view::npos) return damaged("line " + std::to_string(number) + " is cut short");
        const std::string_view line = text.substr(from, newline - from);
        from = newline + 1;
        if (number == 1) {
            if (line != kStoreHeader) return damaged("it does not begin with \"" + std::string(kStoreHeader) + "\"");
            continue;
        }
        const std::vector<std::string_view> words = Words(line);
        const auto section = words.size() == 3 ? Count(words[1]) : std::nullopt;
        const auto frame = words.size() == 3 ? Count(words[2]) : std::nullopt;
        if (!IsId(words[0]) || !section || !frame)
            return damaged("line " + std::to_string(number) + " is not a recording and a place");
        entries.push_back({std::string(words[0]), {*section, *frame}});
    }
    if (from == 0) return damaged("it is empty");
    // A list edited by hand may name a recording twice or hold too many: the
    // later line is the newer.
    std::vector<Entry> unique;
    for (auto it = entries.rbegin(); it != entries.rend() && unique.size() < kLimit; ++it)
        if (std::none_of(unique.begin(), unique.end(), [&](const Entry& e) { return e.id == it->id; }))
            unique.push_back(*it);
    std::reverse(unique.begin(), unique.end());
    return unique;
}

void ResumeStore::save(const std::vector<Entry>& entries) {
    std::string text = std::string(kStoreHeader) + '\n';
    for (const Entry& e : entries)
        text += e.id + " " + std::to_string(e.point.section) + " " + std::to_string(e.point.frame) + "\n";
    // Written beside the store and put in its place once complete; what is
    // in the way (a link, a folder, another user's file) is left alone.
    try {
        OwnFolder::Open(FolderOf(path_), true)->write(NameOf(path_), text);
    } catch (const Error& e) {
        warnOnce("the place cannot be remembered (" + std::string(e.what()) + ")");
    }
}

std::optional<ResumePoint> ResumeStore::find(const std::string& id) {
    const std::vector<Entry> entries = load();
    for (const Entry& e : entries)
        if (e.id == id) return e.point;
    return std::nullopt;
}

void ResumeStore::remember(const std::string& id, ResumePoint point) {
    std::vector<Entry> entries = load();
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
    entries.push_back({id, point});
    if (entries.size() > kLimit) entries.erase(entries.begin(), entries.end() - ptrdiff_t(kLimit));
    save(entries);
}

void ResumeStore::forget(const std::string& id) {
    std::vector<Entry> entries = load();
    if (std::erase_if(entries, [&](const Entry& e) { return e.id == id; }) > 0) save(entries);
}

// --- the player window's part

void TPlayForm::setResumeAtStart(bool on) { resumeAtStart_ = on; }

ResumeStore& TPlayForm::resumeStore() {
    // One store for the run, so that a store that cannot be used is said once.
    if (!resumeStore_) resumeStore_ = std::make_unique<ResumeStore>(ResumeStore::DefaultPath());
    return *resumeStore_;
}

const std::string& TPlayForm::recordingId() {
    if (!recordingIdTried_ && engine_.recording()) {
        recordingIdTried_ = true;
        try {
            recordingId_ = RecordingIdentity(*engine_.recording());
        } catch (const Error&) {
            // A file that cannot be read through has no place to go back to;
            // playing it says what is wrong.
        }
    }
    return recordingId_;
}

void TPlayForm::startPlayback() {
    std::optional<ResumePoint> point;
    if (resumeAtStart_ && engine_.recording() && !recordingId().empty()) {
        point = resumeStore().find(recordingId());
        if (point && !PointFits(*engine_.recording(), *point)) {
            // Not a place in this recording (the list was edited): of no use to anyone.
            resumeStore().forget(recordingId());
            point.reset();
        }
    }
    if (point && point->section != 0)
        engine_.playSection(point->section);
    else
        engine_.start();
    // A range asked for on the command line wins; the place stays remembered.
    if (!point || engine_.play().range().has_value()) return;
    // A place is gone to once, also when its section turned out damaged.
    resumeStore().forget(recordingId());
    if (!engine_.section() || engine_.transport().is(Transport::Failed) || engine_.play().section() != point->section) return;
    // The exact frame, the sound following: seekBy is goToFrame with the
    // sound moved along, and whole frames from the one on screen land exactly.
    const int32_t shown = engine_.play().shown();
    engine_.seekBy(int64_t(point->frame - shown) * engine_.clock().frameInterval());
    const QString time =
        QString::fromStdString(MinutesSeconds(int64_t(point->frame) * std::max(engine_.clock().frameInterval(), 0)));
    showNote(QString::fromUtf8("从 %1 继续 — Home 从头").arg(time), 3000);
}

void TPlayForm::rememberPlace() {
    // Asked to start from the beginning, the run leaves the place it was
    // offered for the next one, unless told to remember this one.
    if ((!resumeAtStart_ && !rememberAsked_) || !engine_.section() || engine_.play().count() <= 0 ||
        engine_.transport().is(Transport::Failed) || recordingId().empty())
        return;
    const Recording& r = *engine_.recording();
    const bool lastSection = !r.multi() || engine_.play().section() == r.sectionCount() - 1;
    if (engine_.transport().is(Transport::Ended) || (lastSection && engine_.play().atEnd())) {
        // Played to its end: the next run starts from the beginning.
        if (resumeStore().find(recordingId())) resumeStore().forget(recordingId());
        return;
    }
    // So does a range asked for on the command line.
    if (engine_.play().range()) return;
    const ResumePoint here{engine_.play().section(), engine_.play().shown()};
    if (here == ResumePoint{}) {
        if (resumeStore().find(recordingId())) resumeStore().forget(recordingId());
        return;
    }
    resumeStore().remember(recordingId(), here);
}

void TPlayForm::rememberAndQuit() {
    rememberAsked_ = true;
    close();
}

}  // namespace capsule
