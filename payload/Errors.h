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

private:
    ErrorKind kind_;
    int section_;
    int64_t offset_;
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

// Receives the short fixed texts that the player shows in a message box.
using Notify = std::function<void(std::string_view)>;

// The two messages of image decoding.
inline constexpr std::string_view kMsgInflateFailed = "高度无损解压缩出错";
inline constexpr std::string_view kMsgRleOverflow = "解压缩1出错";

}  // namespace capsule
