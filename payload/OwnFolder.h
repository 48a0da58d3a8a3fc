#pragma once
// A folder the program keeps for itself (the word indexes in the user's
// cache, the remembered places in the user's state folder). Others may plant
// links or devices in such a place, or it may be a copy restored by hand: so
// the folder is opened once without following links and checked to be this
// user's, and its files are read and written through that open folder only,
// never by a name a link could send elsewhere. A file that is not a regular
// file of this user's is neither read nor replaced.
// Failures throw Error (CannotCreate when something is in the way or cannot
// be made, CannotWrite when writing fails, Damaged for a file too large to
// be what it should) with a message that names the path and what is wrong
// with it.

#include "payload/Errors.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace capsule {

// The folder a file's path names ("." for a bare name), and the file's name in it.
inline std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
inline std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class OwnFolder {
public:
    // `base` is the user's choice ($XDG_CACHE_HOME, say) and may be reached
    // through links; it is made (mode 0700, with its parents) when missing
    // and `create`. `ours` are the folders below it that belong to us
    // ("capsule/words"): none of them may be a link, each must belong to
    // this user, and each is made with mode 0700 when missing and `create`.
    // Without `create`, a folder that is missing gives nothing.
    static std::optional<OwnFolder> Open(const std::string& base, const std::string& ours, bool create);
    // The folder `path` with its last component ours and the rest the user's.
    static std::optional<OwnFolder> Open(const std::string& path, bool create);

    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    ~OwnFolder();

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // The whole file `name` (at most `most` bytes, or it is refused), or
    // nothing when there is none.
    std::optional<std::string> read(const std::string& name, size_t most) const;
    // Writes `name` whole or not at all: a new file, synced, then put in
    // place of the old one in one step. Refused when what is there now is not
    // a regular file of ours.
    void write(const std::string& name, std::string_view bytes) const;
    // Why `name` may not be read or replaced, or nothing when it may (or is
    // not there).
    std::optional<std::string> unusable(const std::string& name) const;

private:
    OwnFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
};

}  // namespace capsule
