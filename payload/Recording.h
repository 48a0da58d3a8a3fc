#pragma once
// A recording file, opened once: the file handle, its section table, and
// what is read per section (its settings, the whole section, its sound
// block, playheads over its frame records). Everything that reads a
// recording goes through one of these.

#include "Errors.h"
#include "FileSource.h"
#include "Layout.h"
#include "Playhead.h"

#include <memory>
#include <string>
#include <vector>

namespace capsule {

class Recording {
public:
    // Opens the file and reads its section table. Throws FileAccessError when
    // the file cannot be opened or is not a regular file, NoRecordingError
    // when it holds no recording at all, PayloadError when it holds a
    // recording whose table is damaged.
    static std::unique_ptr<Recording> Open(const std::string& path);

    const std::string& path() const { return file_->path(); }
    int64_t size() const { return file_->size(); }
    const SectionTable& table() const { return table_; }
    bool multi() const { return table_.multi; }
    int sectionCount() const { return int(table_.sections.size()); }
    const SectionEntry& entry(int i) const { return table_.sections.at(size_t(i)); }

    // The stored settings of section i (the window is set up from section 0's).
    PlaySettings settings(int i);
    // Section i, read and checked whole. Throws PayloadError when damaged,
    // Error(Usage) when there is no section i.
    Section section(int i, KeyPoints keyPoints = KeyPoints::Strict);
    // Section i's bytes as stored, read once the section has been checked.
    std::vector<uint8_t> storedSection(int i);
    // A reader over the section's sound block, from its first byte to the video stream.
    StreamReader soundBlock(const Section& s);
    // A playhead over the section's frame records, at record 0.
    std::unique_ptr<Playhead> playhead(const Section& s, Notify notify = {});

    RecordingFile& file() { return *file_; }
    // The same recording through another handle on the same open file, with
    // the table already read: for a reader on another thread.
    std::unique_ptr<Recording> duplicate() const;

private:
    explicit Recording(std::unique_ptr<RecordingFile> file);
    void checkIndex(int i) const;

    std::unique_ptr<RecordingFile> file_;
    SectionTable table_;
};

// Whether the file holds a recording at all, rather than being some other file
// (a program with nothing behind it, a picture): either its last bytes carry a
// writer's mark, or its first section reads. A recording damaged further in
// still counts. Throws FileAccessError when the file cannot be read.
bool HoldsRecording(const std::string& path);

// Decodes section s whole from frame 0 (see the Playhead's DecodeSequentially).
void DecodeSequentially(Recording& recording, const Section& s, const Notify& notify,
                        const std::function<bool(int64_t, const Bitmap&, const CursorState&)>& frame);

}  // namespace capsule
