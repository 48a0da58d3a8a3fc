#include "audio/ExtractSound.h"

#include "audio/HuffmanDecoder.h"
#include "payload/SoundBlock.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace capsule {

namespace {

constexpr int kBlockBytes = 10000;  // unit of copying and of progress
constexpr size_t kHuffmanInputBytes = 256 * 1024;
constexpr size_t kHuffmanOutputBytes = 64 * 1024;

// The WAV file being written. It is always created afresh (truncated) and a
// link planted at its place is refused rather than followed.
class OutputFile {
public:
    ~OutputFile() { close(); }

    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ >= 0;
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

    bool close() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || failed();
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
};

// The progress window of one extraction: made only when the settings ask for
// it, and closed on every way out once made.
class Progress {
public:
    explicit Progress(const ExtractContext& context) : context_(context) {}
    ~Progress() { close(); }

    // units: the number of whole units the loop reports; the bar runs to units + 1.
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
    void advance() {
        if (window_) window_->setPosition(window_->position() + 1);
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

// The forms' loops throw PayloadError for a damaged block, Error for the rest.

[[noreturn]] void Damaged(const std::string& what, int64_t offset) {
    throw PayloadError(what, offset);
}

void ExtractStored(StreamReader& source, OutputFile& out, Progress& progress) {
    const int64_t at = source.tell();
    const int32_t size = source.readWord();
    if (size < 0) Damaged("negative sound size " + std::to_string(size), at);
    if (size > source.remaining())
        Damaged("sound size " + std::to_string(size) + " runs past the end of the block (" +
                    std::to_string(source.remaining()) + " bytes left)",
                at);
    const int blocks = size / kBlockBytes;
    progress.begin(blocks);

    std::vector<uint8_t> block(kBlockBytes);
    for (int k = 0; k < blocks; ++k) {
        source.read(block.data(), block.size());
        if (!out.write(block.data(), block.size())) out.fail();
        progress.set(k);
    }
    const size_t rest = size_t(size) - size_t(blocks) * kBlockBytes;
    source.read(block.data(), rest);
    if (!out.write(block.data(), rest)) out.fail();
}

void ExtractZlibChunks(StreamReader& source, OutputFile& out, Progress& progress) {
    const int64_t at = source.tell();
    const int32_t count = source.readWord();
    if (count < 0) Damaged("negative sound chunk count " + std::to_string(count), at);
    // Every chunk takes at least its length word.
    if (count > source.remaining() / 4)
        Damaged(std::to_string(count) + " sound chunks cannot fit in the " +
                    std::to_string(source.remaining()) + " bytes left",
                at);
    progress.begin(count);

    std::vector<uint8_t> packed(static_cast<size_t>(kMaxChunkCompressed));
    std::vector<uint8_t> inflated(static_cast<size_t>(kMaxChunkInflated));
    for (int32_t k = 0; k < count; ++k) {
        const int64_t chunkAt = source.tell();
        const int32_t length = source.readWord();
        if (length < 0 || length > kMaxChunkCompressed)
            Damaged("sound chunk " + std::to_string(k) + " length " + std::to_string(length) +
                        " is outside 0.." + std::to_string(kMaxChunkCompressed),
                    chunkAt);
        if (length > source.remaining())
            Damaged("sound chunk " + std::to_string(k) + " of " + std::to_string(length) +
                        " bytes runs past the end of the block",
                    chunkAt);
        source.read(packed.data(), size_t(length));
        uLongf inflatedLength = uLongf(inflated.size());
        if (uncompress(inflated.data(), &inflatedLength, packed.data(), uLong(length)) != Z_OK)
            // Said as it stands: this is the player's own message.
            throw Error(ErrorKind::Damaged, kMsgChunkInflate, -1, chunkAt);
        if (!out.write(inflated.data(), inflatedLength)) out.fail();
        progress.set(k);
    }
}

void ExtractHuffman(StreamReader& source, OutputFile& out, Progress& progress) {
    std::vector<uint8_t> table(HuffmanDecoder::kTableBytes);
    const int64_t tableAt = source.tell();
    source.read(table.data(), table.size());
    const int64_t lengthAt = source.tell();
    const int32_t length = source.readWord();
    if (length < 0) Damaged("negative decoded sound length " + std::to_string(length), lengthAt);
    progress.begin(length / kBlockBytes);

    HuffmanDecoder decoder(table, length);
    // The bar moves by one for every 10000 bytes decoded while more are to come.
    int64_t advanced = 0;
    auto reportProgress = [&] {
        if (length == 0) return;
        const int64_t decoded = length - decoder.remaining();
        const int64_t due = std::min<int64_t>(decoded, length - 1) / kBlockBytes;
        for (; advanced < due; ++advanced) progress.advance();
    };

    std::vector<uint8_t> input(kHuffmanInputBytes);
    std::vector<uint8_t> output(kHuffmanOutputBytes);
    size_t outLen = 0;
    // The code bits run to the end of the block; a short block just ends the sound early.
    while (decoder.remaining() > 0 && source.remaining() > 0) {
        const int64_t chunkAt = source.tell();
        const size_t n = size_t(std::min<int64_t>(source.remaining(), int64_t(input.size())));
        source.read(input.data(), n);
        size_t bitPos = 0;
        for (;;) {
            const auto stop = decoder.decode({input.data(), n}, bitPos, output, outLen);
            reportProgress();
            if (stop == HuffmanDecoder::Stop::OutputFull) {
                if (!out.write(output.data(), outLen)) out.fail();
                outLen = 0;
                continue;
            }
            if (stop == HuffmanDecoder::Stop::BadChild) {
                const int node = decoder.faultNode();
                Damaged("Huffman node " + std::to_string(node) + " (table entry at " +
                            HexOffset(tableAt + int64_t(node) * 16) + ") leads by a " +
                            std::to_string(decoder.faultBit()) + " bit to node " +
                            std::to_string(decoder.faultChild()) + ", outside 0..510; met in" +
                            " the code byte",
                        chunkAt + int64_t(bitPos / 8));
            }
            break;  // InputUsed or Finished
        }
    }
    if (!out.write(output.data(), outLen)) out.fail();
}

std::string DamageMessage(const Error& error) {
    std::string message = std::string("damaged sound block: ") + error.what();
    if (error.offset() >= 0) message += " at offset " + HexOffset(error.offset());
    return message;
}

}  // namespace

void ExtractSoundOrThrow(const std::string& path, StreamReader& source, int coding,
                         const ExtractContext& context) {
    OutputFile out;
    if (!out.open(path)) throw Error(ErrorKind::CannotCreate, kMsgCannotCreate);
    Progress progress(context);
    try {
        if (coding == kSoundStored)
            ExtractStored(source, out, progress);
        else if (coding == kSoundZlibChunks)
            ExtractZlibChunks(source, out, progress);
        else
            ExtractHuffman(source, out, progress);
    } catch (const PayloadError& error) {
        throw PayloadError(DamageMessage(error), error.offset(), error.section());
    }
    // On failure the file keeps what was written so far.
    if (!out.close()) out.fail();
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
