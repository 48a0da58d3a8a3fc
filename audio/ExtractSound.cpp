#include "audio/ExtractSound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace capsule {

namespace {

// The WAV file being written. It is always written afresh, and only into a
// regular file of ours: a link planted at its place is refused rather than
// followed, and a device or FIFO is neither written nor waited on.
class OutputFile {
public:
    ~OutputFile() { close(); }

    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd_, 0) != 0) {
            close();
            return false;
        }
        return true;
    }

    // Writes to a file someone else opened and will close.
    void borrow(int fd) {
        fd_ = fd;
        owned_ = false;
    }

    bool write(const uint8_t* data, size_t n) {
        while (n > 0) {
            const ssize_t done = ::write(fd_, data, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return failed();
            data += done;
            n -= size_t(done);
        }
        return true;
    }

    // Copies up to n bytes of the file `in` from offset on into this one
    // without passing them through our memory; returns how many it copied.
    // Where the kernel cannot copy between these two files it copies nothing
    // (then or later) and the caller writes. A failure to write is kept for fail().
    size_t copyFrom(int in, int64_t offset, size_t n) {
        size_t done = 0;
        while (done < n && copyWorks_) {
            off64_t from = offset + int64_t(done);
            const ssize_t got = ::copy_file_range(in, &from, fd_, nullptr, n - done, 0);
            if (got > 0) {
                done += size_t(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO)) {
                failed();
                fail();
            }
            // 0: the file ended early (the reads that follow say so); any other
            // error: this pair of files cannot be copied between.
            copyWorks_ = got == 0;
            break;
        }
        return done;
    }

    bool close() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        return !owned_ || ::close(fd) == 0 || failed();
    }

    // Says why the last write or close failed.
    [[noreturn]] void fail() const {
        throw Error(ErrorKind::CannotWrite, std::string("cannot write the sound file: ") + std::strerror(errno_));
    }

private:
    bool failed() {
        errno_ = errno ? errno : EIO;
        return false;
    }

    int fd_ = -1;
    int errno_ = 0;
    bool copyWorks_ = true;
    bool owned_ = true;
};

// The progress window of one extraction: made only when the settings ask for
// it, and closed on every way out once made.
class Progress {
public:
    explicit Progress(const ExtractContext& context) : context_(context) {}
    ~Progress() { close(); }

    // units: the number of whole units the decoding goes through; the bar runs to units + 1.
    void begin(int64_t units) {
        if (context_.showExtractProgress != 1 || !context_.makeProgress) return;
        window_ = context_.makeProgress();
        if (!window_) return;
        window_->start(int(std::min<int64_t>(units + 1, INT32_MAX)), label());
    }
    // "opening", or "opening section N" in a file of several sections.
    std::string label() const {
        if (!context_.multiSection) return "正在打开";
        return "正在打开第" + std::to_string(context_.sectionNumber) + "节";
    }
    void set(int64_t position) {
        if (window_) window_->setPosition(int(position));
    }
    void close() {
        if (!window_) return;
        window_->close();
        window_.reset();
    }

private:
    const ExtractContext& context_;
    std::unique_ptr<ExtractProgress> window_;
};

// The decoded sound goes to the file, its progress to the window.
class FileSink : public SoundSink {
public:
    FileSink(OutputFile& out, Progress& progress, WavTrackCheck* check)
        : out_(out), progress_(progress), check_(check) {}
    void begin(int64_t units) override { progress_.begin(units); }
    void write(std::span<const uint8_t> bytes) override {
        if (!out_.write(bytes.data(), bytes.size())) out_.fail();
        if (check_) check_->add(bytes);
    }
    void progress(int64_t position) override { progress_.set(position); }
    // The check reads the track's head; the rest it only counts.
    size_t copyFromFile(int fd, int64_t offset, size_t n) override {
        if (check_ && !check_->headKept()) return 0;
        const size_t copied = out_.copyFrom(fd, offset, n);
        if (check_) check_->pass(int64_t(copied));
        return copied;
    }

private:
    OutputFile& out_;
    Progress& progress_;
    WavTrackCheck* check_;
};

std::string DamageMessage(const Error& error) {
    std::string message = std::string("damaged sound block: ") + error.what();
    if (error.offset() >= 0) message += " at offset " + HexOffset(error.offset());
    return message;
}

}  // namespace

namespace {

void Extract(OutputFile& out, StreamReader& source, int coding, const ExtractContext& context,
             WavTrackCheck* check = nullptr) {
    Progress progress(context);
    FileSink sink(out, progress, check);
    try {
        DecodeSoundBlock(source, coding, sink);
    } catch (const PayloadError& error) {
        throw PayloadError(DamageMessage(error), error.offset(), error.section());
    }
    // On failure the file keeps what was written so far.
    if (!out.close()) out.fail();
}

}  // namespace

void ExtractSoundOrThrow(const std::string& path, StreamReader& source, int coding,
                         const ExtractContext& context, WavTrackCheck* check) {
    OutputFile out;
    if (!out.open(path)) throw SoundFileError("cannot create " + path + ": " + std::strerror(errno));
    Extract(out, source, coding, context, check);
}

void ExtractSoundOrThrow(int fd, StreamReader& source, int coding, WavTrackCheck* check) {
    OutputFile out;
    out.borrow(fd);
    Extract(out, source, coding, {}, check);
}

int ExtractSound(const ExtractContext& context, const std::string& path, StreamReader& source,
                 int coding) {
    try {
        // The progress window is gone before the message is shown.
        ExtractSoundOrThrow(path, source, coding, context);
        return 1;
    } catch (const Error& error) {
        if (context.notify) context.notify(error.what());
        return -1;
    }
}

}  // namespace capsule
