/*
 * Opens a recording, keeps its section table, and reads sections by number through that table. The
 * table is filled before Open returns, so later calls look up a section's bounds there. Opening
 * also sorts failures: an unmarked file that does not read as a recording gives a different error
 * from a marked but damaged one, and HoldsRecording turns that difference into no or yes.
 */
#include "Recording.h"

#include "Text.h"

namespace capsule {

namespace {

// A writer's mark in the file's last bytes.
bool CarriesMark(RecordingFile& file) {
    if (file.size() < kTrailerSize) return false;
    uint8_t trailer[kTrailerSize];
    file.readAt(file.size() - kTrailerSize, trailer, kTrailerSize);
    // The mark lies in trailer bytes 56 to 67, so kTrailerSize has to stay at 68 or more.
    const std::string mark = FixedText(trailer + 56, 12);
    return mark == kMultiMagic || mark == kSingleMagic;
}

}  // namespace

std::unique_ptr<Recording> Recording::Open(const std::string& path) {
    std::unique_ptr<Recording> r(new Recording(RecordingFile::Open(path)));
    // Recordings need not carry the mark: one whose first section reads is
    // one. A file with neither is something else, not a damaged recording.
    const bool marked = CarriesMark(*r->file_);
    try {
        r->table_ = ReadSectionTable(*r->file_);
        // Only whether this throws matters; the section itself is dropped.
        if (!marked) r->section(0);
    } catch (const PayloadError&) {
        if (!marked) throw NoRecordingError(path);
        throw;
    }
    return r;
}

Recording::Recording(std::unique_ptr<RecordingFile> file) : file_(std::move(file)) {}

std::unique_ptr<Recording> Recording::duplicate() const {
    std::unique_ptr<Recording> r(new Recording(file_->duplicate()));
    r->table_ = table_;
    return r;
}

void Recording::checkIndex(int i) const {
    if (i < 0 || i >= sectionCount())
        throw Error(ErrorKind::Usage,
                    "there is no section " + std::to_string(i) + " (the file has " +
                        std::to_string(sectionCount()) + ")");
}

PlaySettings Recording::settings(int i) {
    checkIndex(i);
    const SectionEntry& e = entry(i);
    return ReadSectionSettings(*file_, e.start, e.end).second;
}

Section Recording::section(int i, KeyPoints keyPoints) {
    checkIndex(i);
    return LoadSection(*file_, entry(i), i, keyPoints);
}

std::vector<uint8_t> Recording::storedSection(int i) {
    // Loaded for its checks and bounds: damage throws here, before raw bytes are handed out. The
    // end is exclusive, so a section from 100 to 350 gives 250 bytes.
    const Section s = section(i);
    std::vector<uint8_t> bytes(size_t(s.entry.end - s.entry.start));
    file_->readAt(s.entry.start, bytes.data(), bytes.size());
    return bytes;
}

StreamReader Recording::soundBlock(const Section& s) {
    return StreamReader(*file_, s.soundStart(), s.videoStart,
                        "sound block of section " + std::to_string(s.index));
}

std::unique_ptr<Playhead> Recording::playhead(const Section& s, Notify notify) {
    return std::make_unique<Playhead>(*file_, s, std::move(notify));
}

bool HoldsRecording(const std::string& path) {
    try {
        Recording::Open(path);
        return true;
    } catch (const NoRecordingError&) {
        return false;
    } catch (const PayloadError&) {
        return true;  // marked, and damaged further in
    }
}

void DecodeSequentially(Recording& recording, const Section& s, const Notify& notify,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame) {
    // The temporary playhead lives until this statement ends, so it outlasts the callbacks.
    DecodeSequentially(*recording.playhead(s, notify), frame);
}

}  // namespace capsule
