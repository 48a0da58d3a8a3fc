#pragma once
// Errors raised while reading a recording. A damaged recording is refused with
// a PayloadError that names what is wrong and the file offset where it was met;
// the format's own soft failures (an image that does not inflate, an RLE stream
// over its limit) are reported through a Notify callback and reading goes on.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace capsule {

class PayloadError : public std::runtime_error {
public:
    // offset < 0: no particular place in the file.
    PayloadError(const std::string& what, int64_t offset = -1)
        : std::runtime_error(what), offset_(offset) {}
    int64_t offset() const { return offset_; }

private:
    int64_t offset_;
};

// The file itself could not be opened or read (as opposed to being damaged).
class FileAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives the short fixed texts that the player shows in a message box.
using Notify = std::function<void(std::string_view)>;

// The two messages of image decoding.
inline constexpr std::string_view kMsgInflateFailed = "高度无损解压缩出错";
inline constexpr std::string_view kMsgRleOverflow = "解压缩1出错";

}  // namespace capsule
