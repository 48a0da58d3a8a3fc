/*
 * Finds the runs of frames in which the picture stands still and the sound stays quiet, and plans
 * which of them to leave out. FindIdleSpans marks candidates from WalkRecords, rules out clicks,
 * then has the sound decoded into a LevelMeter and drops the frames that are too loud. PlanSkips
 * keeps the start of each long run and lists the rest as dropped ranges, which SkipPlan's methods
 * look up. Whatever cannot be read counts as not idle: damage shortens the result and adds a line
 * to problems, while other errors pass to the caller.
 */
#include "payload/IdleSpans.h"

#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/Playhead.h"
#include "payload/SoundBlock.h"
#include "payload/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace capsule {

namespace {

// ---- The pictures: what each record changes, from its headers. ----

struct RecordWalk {
    std::vector<uint8_t> still;  // record n paints nothing, brings no cursor image, moves no cursor
    std::vector<uint8_t> moves;  // record n puts the cursor elsewhere than record n - 1 left it
    // The records read whole are those before still.size(); of the others
    // nothing is known.
};

// Passes over the records in order and compares each cursor position with the one just before.
// still and moves grow together, after a record has been read whole, so on damage both end at the
// last good record.
RecordWalk WalkRecords(Recording& recording, const Section& s, const std::stop_token& stop,
                       std::vector<std::string>& problems) {
    RecordWalk walk;
    std::optional<CursorPosition> last;
    try {
        auto playhead = recording.playhead(s);
        while (!playhead->atEnd()) {
            const int64_t n = playhead->position();
            if (n % 256 == 0 && stop.stop_requested()) throw IdleSearchStopped();
            const RecordChanges c = playhead->passRecord();
            // Both records must give a position. After a record without one the next position
            // counts as no move, because last has been emptied.
            const bool moved = c.cursor && last && (c.cursor->x != last->x || c.cursor->y != last->y);
            last = c.cursor;
            walk.still.push_back(n > 0 && c.images == 0 && !c.newIcon && !moved);
            walk.moves.push_back(moved);
        }
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::Damaged) throw;
        // With records 0 to 9 read and record 10 damaged, n is 10, yet the message starts at frame
        // 9: whether frame 9 shows the cursor gliding depends on record 10.
        const int64_t n = int64_t(walk.still.size());
        problems.push_back("the records cannot be read from frame " + std::to_string(n) + " on (" +
                           InEnglish(e.what()) + (e.offset() >= 0 ? " at " + HexOffset(e.offset()) : std::string()) +
                           "): no frame from " + std::to_string(std::max<int64_t>(n - 1, 0)) +
                           " on is taken as idle");
    }
    return walk;
}

// ---- The sound: its level over short windows, measured as it is decoded. ----

// Decoding ends here once the sound is known as far as it is needed.
struct EnoughHeard {};

// G.711 expansions to 16-bit values.
constexpr int16_t MuLawValue(uint8_t u) {
    // The bits are stored inverted. The bias 0x84 is added before the shift and taken off after
    // it: 0xFF gives 132 - 132 = 0, and 0x00 gives 132 - (252 << 7) = -32124.
    u = uint8_t(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

constexpr int16_t ALawValue(uint8_t a) {
    // The XOR undoes the inversion of every other bit. A set sign bit means positive here, the
    // reverse of mu-law after its complement. There is no zero: 0xD5 gives 8 and 0x55 gives -8,
    // while 0x2A gives -(504 << 6) = -32256.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t((a & 0x80) ? t : -t);
}

// Runs at compile time for the two tables below, so that each sample costs one lookup.
constexpr std::array<int16_t, 256> Table(int16_t (*expand)(uint8_t)) {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[size_t(i)] = expand(uint8_t(i));
    return table;
}

constexpr auto kMuLaw = Table(MuLawValue);
constexpr auto kALaw = Table(ALawValue);

enum class SampleFormat { U8, S16, S24, S32, F32, F64, ALaw, MuLaw };

// Reads a WAV file as it arrives and keeps, for each window of kLevelWindowMs,
// the mean square of its samples (full scale 1) in its loudest channel.
class LevelMeter final : public SoundSink {
public:
    // Decoding may end once the sound up to `neededMs` is measured.
    LevelMeter(int64_t neededMs, std::stop_token stop) : neededMs_(neededMs), stop_(std::move(stop)) {}

    void begin(int64_t) override {}
    void progress(int64_t) override {}
    // The bytes may be cut anywhere between calls. Header states gather want_ bytes in head_
    // before header() looks at them, Skip counts bytes off, and Data hands them to measure().
    // After Done, further bytes are ignored.
    void write(std::span<const uint8_t> bytes) override {
        if (stop_.stop_requested()) throw IdleSearchStopped();
        size_t i = 0;
        while (i < bytes.size() && state_ != State::Done && state_ != State::Unmeasurable) {
            if (state_ == State::Skip) {
                const size_t take = size_t(std::min<uint64_t>(skip_, bytes.size() - i));
                skip_ -= take;
                i += take;
                if (skip_ == 0) expect(State::ChunkHead, 8);
            } else if (state_ == State::Data) {
                i += measure(bytes.subspan(i));
            } else {
                const size_t take = std::min(want_ - head_.size(), bytes.size() - i);
                head_.insert(head_.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + take));
                i += take;
                if (head_.size() == want_) header();
            }
        }
        // Thrown from inside the sink to end the decoding, once this whole write has been
        // measured; FindIdleSpans catches it. Data that ends before stopAt_ does not throw, so
        // ended() can still mark what follows as silent.
        if (state_ == State::Unmeasurable || (stopAt_ >= 0 && samples_ >= stopAt_)) throw EnoughHeard{};
    }

    // The sound has ended where the block ends: past it nothing is heard.
    void ended() {
        // The last window may be only partly filled and has to be closed to count. Data that stops
        // short of its announced size still counts as a proper end; a file that ends within its
        // headers does not.
        closeWindow();
        if (state_ == State::Data || state_ == State::Done) silentBeyond_ = true;
        else if (state_ != State::Unmeasurable) unmeasurable("the WAV file ends before its samples");
    }
    // Decoding stopped (enough heard, or the block is damaged): past what
    // was measured nothing is known.
    void stopped() { closeWindow(); }

    bool measurable() const { return state_ != State::Unmeasurable; }
    const std::string& why() const { return why_; }
    int64_t measuredMs() const { return rate_ > 0 ? int64_t(samples_ * 1000 / rate_) : 0; }

    // Whether everything heard over [fromMs, toMs) stays under the level
    // (mean square, full scale 1).
    bool quiet(int64_t fromMs, int64_t toMs, double level) const {
        if (!measurable()) return false;
        if (rate_ == 0) return silentBeyond_;  // no samples reached at all
        // The start is rounded down and the end up, so a sample partly inside the time counts. At
        // 11025 Hz, 100 to 150 ms covers samples 1102 up to but not including 1654. The wide type
        // keeps the products from overflowing.
        const __int128 first = __int128(fromMs) * rate_ / 1000;
        const __int128 end = (__int128(toMs) * rate_ + 999) / 1000;
        if (end <= first) return true;
        // Past the measured samples the answer is no, unless the sound is known to have ended
        // there.
        if (end > samples_ && !silentBeyond_) return false;
        const __int128 lastWindow = std::min<__int128>((end - 1) / window_, __int128(windows_.size()) - 1);
        // Windows are judged whole, so a noise just outside the asked time can still make it loud
        // when it shares a window. A level equal to the limit is not quiet, and the negated
        // comparison would reject a NaN too. When the time lies wholly past the end of the sound,
        // the loop does not run.
        for (__int128 w = first / window_; w <= lastWindow; ++w)
            if (!(windows_[size_t(w)] < level)) return false;
        return true;
    }

private:
    // The path is Riff, then ChunkHead with Format or Skip in turn until the data chunk, then Data
    // and Done. Unmeasurable can be entered from the header states and is final.
    enum class State { Riff, ChunkHead, Format, Skip, Data, Done, Unmeasurable };

    void expect(State state, size_t bytes) {
        state_ = state;
        want_ = bytes;
        head_.clear();
    }

    void unmeasurable(std::string why) {
        state_ = State::Unmeasurable;
        why_ = std::move(why);
    }

    // Called when head_ holds want_ bytes. Each case handled here must move to another state or
    // empty head_ through expect(), or write() would call it again without taking in a byte.
    void header() {
        const uint8_t* h = head_.data();
        switch (state_) {
            case State::Riff:
                if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
                    return unmeasurable("it is not a WAV file");
                return expect(State::ChunkHead, 8);
            case State::ChunkHead: {
                const uint32_t size = LoadU32(h + 4);
                if (std::memcmp(h, "data", 4) == 0) {
                    // measure() divides by the frame size, so an accepted format must come first.
                    if (rate_ == 0) return unmeasurable("its samples come before their format");
                    // A size of 0 or ~0 is left by writers that never came back to fill it in.
                    dataLeft_ = size == 0 || size == 0xFFFFFFFFu ? std::numeric_limits<int64_t>::max() : int64_t(size);
                    state_ = State::Data;
                    return;
                }
                if (std::memcmp(h, "fmt ", 4) == 0) {
                    if (size < 16) return unmeasurable("its format chunk is cut short");
                    formatSize_ = size;
                    // At most 40 bytes are looked at; the rest of a longer format chunk is skipped
                    // afterwards.
                    return expect(State::Format, std::min<size_t>(size, 40));
                }
                state_ = State::Skip;
                // Chunks are padded to an even length, so a size of 5 skips 6 bytes. 64 bits are
                // needed because 0xFFFFFFFF + 1 would wrap to 0.
                skip_ = uint64_t(size) + (size & 1);
                if (skip_ == 0) expect(State::ChunkHead, 8);
                return;
            }
            case State::Format:
                format(h, head_.size());
                if (state_ == State::Unmeasurable) return;
                state_ = State::Skip;
                skip_ = uint64_t(formatSize_) - head_.size() + (formatSize_ & 1);
                if (skip_ == 0) expect(State::ChunkHead, 8);
                return;
            default:
                return;
        }
    }

    void format(const uint8_t* f, size_t size) {
        unsigned tag = LoadU16(f);
        const unsigned channels = LoadU16(f + 2);
        const uint32_t rate = LoadU32(f + 4);
        const unsigned align = LoadU16(f + 12);
        const unsigned bits = LoadU16(f + 14);
        if (tag == 0xFFFE && size >= 26) tag = LoadU16(f + 24);  // the extensible form's sub-format
        // Odd depths are measured by their container: 12 bits take 2 bytes and are read as 16-bit
        // samples, 20 bits take 3 and are read as 24-bit.
        const unsigned bytes = (bits + 7) / 8;
        if (tag == 1 && bytes == 1) format_ = SampleFormat::U8;
        else if (tag == 1 && bytes == 2) format_ = SampleFormat::S16;
        else if (tag == 1 && bytes == 3) format_ = SampleFormat::S24;
        else if (tag == 1 && bytes == 4) format_ = SampleFormat::S32;
        else if (tag == 3 && bits == 32) format_ = SampleFormat::F32;
        else if (tag == 3 && bits == 64) format_ = SampleFormat::F64;
        else if (tag == 6 && bits == 8) format_ = SampleFormat::ALaw;
        else if (tag == 7 && bits == 8) format_ = SampleFormat::MuLaw;
        else
            return unmeasurable("its samples are coded as format " + std::to_string(tag) + " with " +
                                std::to_string(bits) + " bits, which is not measured");
        if (channels == 0 || channels > kMaxChannels)
            return unmeasurable("it has " + std::to_string(channels) + " channels");
        if (rate == 0 || rate > kMaxRate) return unmeasurable("its sample rate is " + std::to_string(rate));
        // An align of 0 is let through, as the frame size is worked out from channels and sample
        // size anyway: 2 channels of 16 bits make 4 bytes.
        if (align != 0 && align != channels * bytes)
            return unmeasurable("its sample frames of " + std::to_string(align) + " bytes do not hold " +
                                std::to_string(channels) + " samples of " + std::to_string(bytes));
        channels_ = channels;
        sampleBytes_ = bytes;
        frameBytes_ = channels * bytes;
        // Set only after the checks above have passed, so a non-zero rate_ tells header() and
        // quiet() that a format was accepted.
        rate_ = rate;
        // Rounded to the nearest sample, and at least 1 so that very low rates do not give an
        // empty window.
        window_ = std::max<int64_t>(1, (int64_t(rate) * kLevelWindowMs + 500) / 1000);
        sums_.assign(channels, 0.0);
        // Samples up to the end of the needed time, and the whole window they end in.
        if (neededMs_ >= 0)
            stopAt_ = int64_t(std::min<__int128>((__int128(neededMs_) * rate + 999) / 1000 + window_,
                                                 std::numeric_limits<int64_t>::max()));
    }

    // Measures the sample bytes at the front of `bytes`; returns how many it took.
    size_t measure(std::span<const uint8_t> bytes) {
        // Limited to the data chunk, so that chunks following the samples are not measured as
        // sound.
        size_t n = size_t(std::min<int64_t>(int64_t(bytes.size()), dataLeft_));
        dataLeft_ -= int64_t(n);
        const uint8_t* p = bytes.data();
        size_t left = n;
        if (!carry_.empty()) {  // a sample frame split between two writes
            const size_t take = std::min(left, frameBytes_ - carry_.size());
            carry_.insert(carry_.end(), p, p + take);
            p += take;
            left -= take;
            if (carry_.size() == frameBytes_) {
                frames(carry_.data(), 1);
                carry_.clear();
            }
        }
        const size_t whole = left / frameBytes_;
        frames(p, whole);
        carry_.assign(p + whole * frameBytes_, p + left);
        if (dataLeft_ == 0) state_ = State::Done;
        return n;
    }

    // Cuts the input at window borders, so that each window but the last holds exactly window_
    // sample frames. With window_ 441 and 400 already in, 100 new frames are split into 41, which
    // close the window, and 59 for the next.
    void frames(const uint8_t* p, size_t count) {
        while (count > 0) {
            const size_t take = size_t(std::min<int64_t>(int64_t(count), window_ - inWindow_));
            switch (format_) {
                case SampleFormat::U8: add(p, take, [](const uint8_t* s) { return (int(*s) - 128) / 128.0; }); break;
                case SampleFormat::S16: add16(p, take); break;
                case SampleFormat::S24:
                    add(p, take, [](const uint8_t* s) {
                        // The three bytes go to the top of a 32-bit word, and the signed shift
                        // back down extends the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
                        return double(int32_t(uint32_t(s[0] | s[1] << 8 | s[2] << 16) << 8) >> 8) / 8388608.0;
                    });
                    break;
                case SampleFormat::S32: add(p, take, [](const uint8_t* s) { return LoadI32(s) / 2147483648.0; }); break;
                case SampleFormat::F32:
                    add(p, take, [](const uint8_t* s) {
                        float v;
                        std::memcpy(&v, s, 4);
                        return double(v);
                    });
                    break;
                case SampleFormat::F64:
                    add(p, take, [](const uint8_t* s) {
                        double v;
                        std::memcpy(&v, s, 8);
                        return v;
                    });
                    break;
                case SampleFormat::ALaw: add(p, take, [](const uint8_t* s) { return kALaw[*s] / 32768.0; }); break;
                case SampleFormat::MuLaw: add(p, take, [](const uint8_t* s) { return kMuLaw[*s] / 32768.0; }); break;
            }
            p += take * frameBytes_;
            count -= take;
            samples_ += int64_t(take);
            inWindow_ += int64_t(take);
            if (inWindow_ == window_) closeWindow();
        }
    }

    template <class Value>
    void add(const uint8_t* p, size_t count, Value value) {
        for (size_t f = 0; f < count; ++f, p += frameBytes_)
            for (size_t c = 0; c < channels_; ++c) {
                const double v = value(p + c * sampleBytes_);
                sums_[c] += v * v;
            }
    }

    // The common case, summed in integers.
    void add16(const uint8_t* p, size_t count) {
        // A squared 16-bit sample is at most 2^30 and fits in 32 bits; the sum is kept in 64.
        // Dividing once by 32768 squared puts it on the same full scale of 1 as add().
        for (size_t c = 0; c < channels_; ++c) {
            int64_t sum = 0;
            const uint8_t* s = p + c * 2;
            for (size_t f = 0; f < count; ++f, s += frameBytes_) {
                const int32_t v = int16_t(LoadU16(s));
                sum += v * v;
            }
            sums_[c] += double(sum) / (32768.0 * 32768.0);
        }
    }

    // Keeps the mean square of the loudest channel, so that a silent channel does not water down a
    // loud one. The divisor is the number of frames actually in the window, which makes a short
    // last window count in full. An empty window adds nothing, which also avoids dividing by 0.
    void closeWindow() {
        if (inWindow_ == 0) return;
        double loudest = 0;
        for (double& sum : sums_) {
            // NaN or infinity from a float track counts as loud.
            loudest = std::isfinite(sum) ? std::max(loudest, sum) : std::numeric_limits<double>::infinity();
            sum = 0;
        }
        windows_.push_back(float(loudest / double(inWindow_)));
        inWindow_ = 0;
    }

    static constexpr unsigned kMaxChannels = 64;
    static constexpr uint32_t kMaxRate = 1'000'000;

    // A negative value leaves stopAt_ at -1, and the sound is then measured to its end.
    int64_t neededMs_;
    std::stop_token stop_;
    State state_ = State::Riff;
    size_t want_ = 12;                // header bytes wanted in head_
    std::vector<uint8_t> head_;
    uint64_t skip_ = 0;
    uint32_t formatSize_ = 0;
    std::string why_;

    SampleFormat format_ = SampleFormat::S16;
    size_t channels_ = 0, sampleBytes_ = 0, frameBytes_ = 0;
    int64_t rate_ = 0;
    int64_t window_ = 1;       // samples per window
    int64_t dataLeft_ = 0;     // sample bytes still to come
    std::vector<uint8_t> carry_;
    std::vector<double> sums_;  // per channel, of the open window
    int64_t inWindow_ = 0;
    int64_t samples_ = 0;      // sample frames measured
    int64_t stopAt_ = -1;
    // Entry w covers sample frames w * window_ up to (w + 1) * window_, which is how quiet() finds
    // it.
    std::vector<float> windows_;
    bool silentBeyond_ = false;  // the sound ended: past it nothing is heard
};

// Minutes, seconds and tenths, cut off rather than rounded: 65432 ms gives 1:05.4.
std::string PlayTime(int64_t ms) {
    return std::to_string(ms / 60000) + ":" + (ms / 1000 % 60 < 10 ? "0" : "") + std::to_string(ms / 1000 % 60) +
           "." + std::to_string(ms / 100 % 10);
}

}  // namespace

IdleSpans FindIdleSpans(Recording& recording, const Section& s, const IdleOptions& options) {
    IdleSpans out;
    out.frameCount = s.header.FrameCount();
    out.frameInterval = s.header.FrameInterval();
    if (out.frameInterval <= 0) {
        out.problems.push_back("the frame interval is " + std::to_string(out.frameInterval) +
                               " ms: the section cannot be timed, so no frame is taken as idle");
        return out;
    }
    const int64_t interval = out.frameInterval;

    const RecordWalk walk = WalkRecords(recording, s, options.stop, out.problems);
    const int64_t known = int64_t(walk.still.size());
    std::vector<uint8_t> idle(size_t(known), 0);
    // Every eighth line, from the first, is read as a click's frame number. One that does not
    // parse or lies outside the known frames is passed over.
    for (size_t j = 0; j < s.clickLines.size(); j += 8)
        if (const auto frame = ParseDecimal(s.clickLines[j]); frame && *frame >= 0 && *frame < known)
            idle[size_t(*frame)] = 2;  // a click: never idle
    int64_t lastCandidate = -1;
    // If record 8 moves the cursor, frame 8 is not still and frame 7 is ruled out by the glide.
    // The last known frame has no next record to ask, so it qualifies only as the section's final
    // frame.
    for (int64_t n = 1; n < known; ++n) {
        // The frame before a record that moves the cursor shows its glide.
        const bool stays = n + 1 < known ? !walk.moves[size_t(n + 1)] : n + 1 == out.frameCount;
        // The click mark 2 is read before being replaced by 0 or 1.
        idle[size_t(n)] = idle[size_t(n)] != 2 && walk.still[size_t(n)] && stays;
        if (idle[size_t(n)]) lastCandidate = n;
    }
    // The loop starts at 1, so a click on frame 0 would leave its 2 here and be taken for idle
    // below.
    if (idle.size() > 0) idle[0] = 0;

    if (options.withSound && s.hasSound() && lastCandidate >= 0) {
        // Nothing after the end of the last candidate frame can change the result, so the meter
        // may stop there. With no candidate at all the sound is not touched.
        LevelMeter meter((lastCandidate + 1) * interval, options.stop);
        try {
            if (options.wav) {
                meter.write(*options.wav);
            } else {
                StreamReader block = recording.soundBlock(s);
                DecodeSoundBlock(block, s.settings.SoundCoding, meter);
            }
            // Reached only when the whole sound went through without an exception, which is what
            // allows the time after it to count as silence.
            meter.ended();
        } catch (const EnoughHeard&) {
            meter.stopped();
        } catch (const Error& e) {
            // What was measured before the damage still counts. stopped() does not mark an end, so
            // quiet() refuses any time beyond it.
            if (e.kind() != ErrorKind::Damaged) throw;
            meter.stopped();
            out.problems.push_back("the sound cannot be decoded past " + PlayTime(meter.measuredMs()) + " (" +
                                   InEnglish(e.what()) +
                                   (e.offset() >= 0 ? " at " + HexOffset(e.offset()) : std::string()) +
                                   "): no frame heard from there on is taken as idle");
        }
        if (!meter.measurable())
            out.problems.push_back("the sound cannot be measured (" + meter.why() +
                                   "): no frame is taken as idle");
        // The divisor is 10 and not 20 because the level is a power: -40 dBFS gives 0.0001, the
        // mean square of a steady 0.01.
        const double level = std::pow(10.0, options.quietDbfs / 10.0);  // as a mean square
        // When the sound could not be measured, quiet() answers no throughout and this clears all
        // candidates.
        for (int64_t n = 1; n <= lastCandidate; ++n)
            if (idle[size_t(n)] && !meter.quiet(n * interval, (n + 1) * interval, level)) idle[size_t(n)] = 0;
    }

    // Gathers neighbouring idle frames into half-open ranges: frames 5, 6 and 7 at 100 ms each
    // become frames 5 to 8, 500 to 800 ms.
    for (int64_t n = 0; n < known;) {
        if (!idle[size_t(n)]) {
            ++n;
            continue;
        }
        const int64_t first = n;
        while (n < known && idle[size_t(n)]) ++n;
        out.spans.push_back({first, n, first * interval, n * interval});
    }
    return out;
}

int64_t SkipPlan::nextShown(int64_t n) const {
    // Needs dropped in ascending order without overlap, as PlanSkips builds it from ordered spans.
    // The range before the first one starting after n is then the only one that can hold n. With
    // 10 to 20 dropped, 15 gives 20, while 5 and 20 stay as they are. A range reaching the
    // section's end gives the frame count, one past the last frame.
    const auto after = std::upper_bound(dropped.begin(), dropped.end(), n,
                                        [](int64_t f, const FrameRange& r) { return f < r.firstFrame; });
    if (after == dropped.begin()) return n;
    const FrameRange& r = *(after - 1);
    return n < r.endFrame ? r.endFrame : n;
}

// A range that n falls into counts only up to n: with frames 10 to 20 dropped at 100 ms each, n =
// 15 gives 500 and n = 30 gives 1000.
int64_t SkipPlan::droppedBefore(int64_t n) const {
    int64_t ms = 0;
    for (const FrameRange& r : dropped) {
        if (r.firstFrame >= n) break;
        ms += (std::min(n, r.endFrame) - r.firstFrame) * frameInterval;
    }
    return ms;
}

SkipPlan PlanSkips(const IdleSpans& idle, int64_t limitMs) {
    SkipPlan plan;
    plan.frameInterval = idle.frameInterval;
    plan.limitMs = std::max<int64_t>(limitMs, 0);
    plan.fullMs = idle.frameCount * idle.frameInterval;
    plan.lengthMs = plan.fullMs;
    if (idle.frameInterval <= 0) return plan;
    const int64_t interval = idle.frameInterval;
    // Whole frames that cover the limit, rounded up: 250 ms at 100 ms a frame keeps 3. Testing the
    // remainder, instead of adding interval - 1 first, cannot overflow for a huge limit.
    const int64_t keep = plan.limitMs / interval + (plan.limitMs % interval != 0);
    for (const FrameRange& span : idle.spans) {
        if (span.frames() <= keep) continue;
        // The kept frames are the first ones of the span: with keep 3, frames 10 to 30 lose 13 to
        // 30, which is 1700 ms at 100 ms a frame. A span no longer than keep is left whole.
        const int64_t first = span.firstFrame + keep;
        plan.dropped.push_back({first, span.endFrame, first * interval, span.endFrame * interval});
        plan.lengthMs -= plan.dropped.back().lengthMs();
    }
    return plan;
}

}  // namespace capsule
