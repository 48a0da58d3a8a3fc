#include "Recording.h"

#include "Text.h"

namespace capsule {

std::unique_ptr<Recording> Recording::Open(const std::string& path) {
    std::unique_ptr<Recording> r(new Recording(RecordingFile::Open(path)));
    r->table_ = ReadSectionTable(*r->file_);
    return r;
}

Recording::Recording(std::unique_ptr<RecordingFile> file) : file_(std::move(file)) {}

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

StreamReader Recording::soundBlock(const Section& s) {
    return StreamReader(*file_, s.soundStart(), s.videoStart,
                        "sound block of section " + std::to_string(s.index));
}

std::unique_ptr<Playhead> Recording::playhead(const Section& s, Notify notify) {
    return std::make_unique<Playhead>(*file_, s, std::move(notify));
}

bool HoldsRecording(const std::string& path) {
    auto file = RecordingFile::Open(path);
    if (file->size() >= kTrailerSize) {
        uint8_t trailer[kTrailerSize];
        file->readAt(file->size() - kTrailerSize, trailer, kTrailerSize);
        const std::string mark = FixedText(trailer + 56, 12);
        if (mark == kMultiMagic || mark == kSingleMagic) return true;
    }
    // Recordings need not carry the mark; one whose first section reads is one.
    try {
        Recording::Open(path)->section(0);
        return true;
    } catch (const PayloadError&) {
        return false;
    }
}

void DecodeSequentially(Recording& recording, const Section& s, const Notify& notify,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame) {
    DecodeSequentially(*recording.playhead(s, notify), frame);
}

}  // namespace capsule
