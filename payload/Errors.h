#pragma once
// Errors raised while reading a recording or writing what the tool makes of
// it. Every failure that ends an operation is an Error of a kind (what went
// wrong, in terms a caller can act on), with the message to show, the section
// and the file offset where it was met when they are known. The tool maps the
// kind to its exit status, the player to its message box; nobody looks at the
// message text to decide anything.
//
// The format's own soft failures (an image that does not inflate, an RLE
// stream over its limit) are not errors: they are reported through a Notify
// callback and reading goes on.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace capsule {

enum class ErrorKind {
    Damaged,       // the recording's bytes do not describe a playable recording
    NoInput,       // the file cannot be opened or read at all
    Usage,         // the request itself is wrong (a command line, a frame that is not there)
    CannotCreate,  // an output cannot be created
    CannotWrite,   // an output cannot be written
};

class Error : public std::runtime_error {
public:
    // section < 0 or offset < 0: not known, or no particular place.
    Error(ErrorKind kind, const std::string& message, int section = -1, int64_t offset = -1)
        : std::runtime_error(message), kind_(kind), section_(section), offset_(offset) {}
    ErrorKind kind() const { return kind_; }
    int section() const { return section_; }
    int64_t offset() const { return offset_; }
    // The file it concerns, when a command reads several; empty when it is
    // the one file the command reads.
    const std::string& file() const { return file_; }
    void setFile(std::string file) { file_ = std::move(file); }

private:
    ErrorKind kind_;
    int section_;
    int64_t offset_;
    std::string file_;
};

// A damaged recording. The message names what is wrong; offset is where.
class PayloadError : public Error {
public:
    PayloadError(const std::string& what, int64_t offset = -1, int section = -1)
        : Error(ErrorKind::Damaged, what, section, offset) {}
};

// The file itself could not be opened or read (as opposed to being damaged).
class FileAccessError : public Error {
public:
    explicit FileAccessError(const std::string& what) : Error(ErrorKind::NoInput, what) {}
};

// The file can be read but holds no recording at all (an empty file, a text,
// a program with nothing behind it), as opposed to a recording that is damaged.
class NoRecordingError : public FileAccessError {
public:
    explicit NoRecordingError(const std::string& path) : FileAccessError(path + ": holds no recording") {}
};

// Receives the short fixed texts that the player shows in a message box.
using Notify = std::function<void(std::string_view)>;

// The two messages of image decoding.
inline constexpr std::string_view kMsgInflateFailed = "高度无损解压缩出错";
inline constexpr std::string_view kMsgRleOverflow = "解压缩1出错";
// The sound block's: a zlib chunk that does not inflate.
inline constexpr std::string_view kMsgChunkInflateFailed = "解压缩2失败";

// A message for the tool's reader: the player's fixed texts inside it said in
// English.
inline std::string InEnglish(std::string_view message) {
    struct Said {
        std::string_view fixed, english;
    };
    static constexpr Said kSaid[] = {
        {kMsgInflateFailed, "the image data does not inflate"},
        {kMsgRleOverflow, "the image's run-length data overflows its rectangle"},
        {kMsgChunkInflateFailed, "a sound chunk does not inflate"},
    };
    std::string out(message);
    for (const Said& s : kSaid)
        if (const size_t at = out.find(s.fixed); at != std::string::npos) out.replace(at, s.fixed.size(), s.english);
    return out;
}

}  // namespace capsule
