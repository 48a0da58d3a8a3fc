#pragma once
// Writes a recording's stored sound out to a WAV file before playback.

#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/SoundBlock.h"
#include "payload/WavTrack.h"

#include <functional>
#include <memory>
#include <string>

namespace capsule {

// The progress window shown while a sound track is extracted. One is made per
// extraction (when the settings ask for it) and dropped when it ends.
class ExtractProgress {
public:
    virtual ~ExtractProgress() = default;
    // Sets the bar's maximum and position 0 and the label, then shows the window.
    virtual void start(int maximum, const std::string& label) = 0;
    virtual void setPosition(int position) = 0;
    virtual int position() const = 0;
    virtual void close() = 0;
};

struct ExtractContext {
    int showExtractProgress = 0;  // the PlaySettings field; only 1 shows progress
    bool multiSection = false;
    int sectionNumber = 1;        // one-based number of the section being prepared
    std::function<std::unique_ptr<ExtractProgress>()> makeProgress;  // may be empty
    Notify notify;                // message boxes; may be empty
};

// Messages of the extraction (and kMsgChunkInflate of the block's decoding).
inline constexpr const char* kMsgCannotCreate = "failed2";

// The sound file cannot be created: the message is the box's text, why()
// says why in English, with the file's name.
class SoundFileError : public Error {
public:
    explicit SoundFileError(std::string why) : Error(ErrorKind::CannotCreate, kMsgCannotCreate), why_(std::move(why)) {}
    const std::string& why() const { return why_; }

private:
    std::string why_;
};

// Reads the sound block from `source` (positioned at its first byte; the
// reader's range ends where the video stream begins) in the given SoundCoding
// and writes the WAV file to `path`, created or truncated without following a
// link at that place. Returns 1 when the file was written, -1 on failure (after
// the message has been given).
int ExtractSound(const ExtractContext& context, const std::string& path, StreamReader& source,
                 int coding);

// The same, reporting failure as an Error: CannotCreate, CannotWrite, or
// Damaged for a block that does not decode. The context's notify is not used.
// `check`, when given, sees every byte written.
void ExtractSoundOrThrow(const std::string& path, StreamReader& source, int coding,
                         const ExtractContext& context = {}, WavTrackCheck* check = nullptr);
// The same into an open file `fd` (left open), from its current position;
// `check`, when given, sees every byte written.
void ExtractSoundOrThrow(int fd, StreamReader& source, int coding, WavTrackCheck* check = nullptr);

}  // namespace capsule
