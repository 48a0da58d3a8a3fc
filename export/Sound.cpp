#include "export/Sound.h"

#include "export/AvLog.h"
#include "export/MediaWriter.h"

#include "payload/FileSource.h"
#include "payload/SoundBlock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace capsule {

namespace {

struct PipeClosed {};

// The stored WAV as it is decoded, passed from the decoding thread to the
// demuxer through a bounded buffer: however long the sound, only this much
// of it is held at a time.
class SoundPipe : public SoundSink {
public:
    static constexpr size_t kCapacity = 1 << 20;

    void begin(int64_t) override {}
    void progress(int64_t) override {}
    void write(std::span<const uint8_t> bytes) override {
        std::unique_lock lock(mutex_);
        while (!bytes.empty()) {
            changed_.wait(lock, [&] { return closed_ || data_.size() < kCapacity; });
            if (closed_) throw PipeClosed{};
            const size_t n = std::min(bytes.size(), kCapacity - data_.size());
            data_.insert(data_.end(), bytes.begin(), bytes.begin() + long(n));
            bytes = bytes.subspan(n);
            changed_.notify_all();
        }
    }
    // Up to `size` bytes; 0 at the end.
    size_t read(uint8_t* out, size_t size) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !data_.empty() || ended_; });
        const size_t n = std::min(size, data_.size());
        std::copy(data_.begin(), data_.begin() + long(n), out);
        data_.erase(data_.begin(), data_.begin() + long(n));
        changed_.notify_all();
        return n;
    }
    // The decoding thread is done (with the error that ended it, if any).
    void end(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = error;
        changed_.notify_all();
    }
    // The reader gives up: the decoding thread stops at its next write.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> data_;
    bool ended_ = false, closed_ = false;
    std::exception_ptr error_;
};

}  // namespace

// A WAV file held in memory, read through the FFmpeg demuxer and decoder.
struct ExportSound::Source {
    SoundPipe pipe;
    std::thread decoding;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false, ended = false;
    bool cutShort = false;  // a packet came out shorter than the WAV announced
    bool undecodable = false;  // the decoder refused a packet

    // Decodes `block` on a thread of its own into the pipe.
    Source(std::unique_ptr<StreamReader> block, int coding) {
        decoding = std::thread([this, block = std::move(block), coding] {
            std::exception_ptr error;
            try {
                DecodeSoundBlock(*block, coding, pipe);
            } catch (const PipeClosed&) {
            } catch (...) {
                error = std::current_exception();
            }
            pipe.end(error);
        });
    }

    ~Source() {
        pipe.close();
        if (decoding.joinable()) decoding.join();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    static int Read(void* opaque, uint8_t* buf, int size) {
        const size_t n = static_cast<Source*>(opaque)->pipe.read(buf, size_t(size));
        return n == 0 ? AVERROR_EOF : int(n);
    }

    // Empty when the WAV decodes, else why not.
    std::string open() {
        constexpr int kIoBuffer = 32768;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        // Read straight through, as from a pipe.
        io = avio_alloc_context(buffer, kIoBuffer, 0, this, Read, nullptr, nullptr);
        format = avformat_alloc_context();
        if (!io || !format) return "out of memory";
        format->pb = io;
        int r = avformat_open_input(&format, nullptr, av_find_input_format("wav"), nullptr);
        if (r < 0) return AvFailure("it is not a WAV file the FFmpeg libraries read", r);
        if ((r = avformat_find_stream_info(format, nullptr)) < 0) return AvFailure("its format is unknown", r);
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return "it holds no sound the FFmpeg libraries decode";
        decoder = avcodec_alloc_context3(codec);
        if (!decoder) return "out of memory";
        if ((r = avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar)) < 0 ||
            (r = avcodec_open2(decoder, codec, nullptr)) < 0)
            return AvFailure(std::string("its ") + codec->name + " decoder cannot start", r);
        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) return "it has no rate or channels";
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) return "out of memory";
        return {};
    }

    // The next decoded frame, or null at the end (a decoding error ends it too).
    AVFrame* next() {
        while (!ended) {
            const int r = avcodec_receive_frame(decoder, frame);
            if (r == 0) return frame;
            if (r != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            if (draining) {
                ended = true;
                break;
            }
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // Whatever ends the reading ends the sound; a failure other
                // than the end has said why through the log.
                draining = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                if (packet->flags & AV_PKT_FLAG_CORRUPT) cutShort = true;
                // A packet the decoder refuses is left out; the rest still decodes.
                const int sent = avcodec_send_packet(decoder, packet);
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
                    // Less than one sample for each channel, at the end of a
                    // track cut short (flagged above): nothing more is lost.
                    if (packet->size < decoder->block_align) TakeAvLog({AvPart::Decoding});
                    else undecodable = true;
                }
            }
            av_packet_unref(packet);
        }
        return nullptr;
    }
};

ExportSound::ExportSound(Recording& recording, const ExportPlan& plan, ExportWarn warn)
    : recording_(recording), plan_(plan), warn_(std::move(warn)), told_(plan.pieces.size(), false) {
    CaptureAvLog();
    for (size_t i = 0; i < plan_.pieces.size() && sourceRate_ == 0; ++i) {
        if (!plan_.pieces[i].sound) continue;
        startPiece(i);
        if (source_) {
            sourceRate_ = source_->decoder->sample_rate;
            sourceChannels_ = source_->decoder->ch_layout.nb_channels;
        }
    }
    source_.reset();
    // Only the start was read: what the libraries said of it comes again when
    // the piece is read for real.
    TakeAvLog({AvPart::Reading, AvPart::Decoding});
}

void ExportSound::tell(size_t index, const std::string& what, int64_t offset) {
    if (told_[index]) return;
    told_[index] = true;
    if (!warn_) return;
    ExportProblem problem;
    problem.section = plan_.pieces[index].section;
    problem.offset = offset;
    problem.message = what;
    problem.sound = true;
    warn_(problem);
}

void ExportSound::endSource(bool opened) {
    if (!source_) return;
    source_->pipe.close();
    if (source_->decoding.joinable()) source_->decoding.join();
    // The stored data's own damage first: the libraries only saw the sound end there.
    if (const auto error = source_->pipe.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            tell(piece_, "the sound does not decode past here: " + InEnglish(e.what()) + "; the rest is silent",
                 e.offset());
        } catch (const std::exception& e) {
            tell(piece_, std::string("the sound cannot be read whole: ") + e.what() + "; the rest is silent");
        }
    }
    if (opened) {
        tellLibraryErrors();
        if (source_->cutShort) tell(piece_, "the sound is cut short: its WAV holds less than it announces");
    }
    TakeAvLog({AvPart::Reading, AvPart::Decoding});
    source_.reset();
}

void ExportSound::tellLibraryErrors() {
    const std::vector<AvLogLine> lines = TakeAvLog({AvPart::Reading, AvPart::Decoding});
    if (!source_) return;
    if (!lines.empty() || source_->undecodable)
        tell(piece_, "the sound is damaged" + (lines.empty() ? std::string() : " (" + AvDetail(lines) + ")") +
                         "; what does not decode is left out");
}

ExportSound::~ExportSound() {
    endStages();
    swr_free(&resampler_);
    if (buffer_) av_freep(&buffer_[0]);
    av_freep(&buffer_);
    av_channel_layout_uninit(&layout_);
}

int64_t ExportSound::totalSamples() const { return sampleAt(plan_.durationMs); }

void ExportSound::setOutput(int rate, AVSampleFormat format, const AVChannelLayout& layout) {
    rate_ = rate;
    format_ = format;
    av_channel_layout_copy(&layout_, &layout);
}

namespace {

// Room for `samples` samples in `buffer` (a set of planes from av_samples_alloc_array_and_samples).
void EnsureSamples(uint8_t**& buffer, int& room, int samples, int channels, AVSampleFormat format) {
    if (samples <= room) return;
    if (buffer) av_freep(&buffer[0]);
    av_freep(&buffer);
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, channels, samples, format, 0) < 0)
        throw Error(ErrorKind::CannotWrite, "out of memory");
    room = samples;
}

// The planes of `planes` moved on by `samples` samples.
void Advance(uint8_t* const* planes, int64_t samples, AVSampleFormat format, int channels,
             uint8_t* moved[AV_NUM_DATA_POINTERS]) {
    const bool planar = av_sample_fmt_is_planar(format);
    const int64_t bytes = int64_t(av_get_bytes_per_sample(format)) * (planar ? 1 : channels);
    for (int c = 0; c < AV_NUM_DATA_POINTERS; ++c)
        moved[c] = c < (planar ? channels : 1) ? planes[c] + samples * bytes : nullptr;
}

constexpr int kChunk = 4096;

}  // namespace

void ExportSound::startPiece(size_t index) {
    endSource();
    endStages();
    piece_ = index;
    swr_free(&resampler_);
    const ExportPiece& p = plan_.pieces[index];
    if (p.sound) {
        const Section s = recording_.section(p.section);
        source_ = std::make_unique<Source>(std::make_unique<StreamReader>(recording_.soundBlock(s)),
                                           s.settings.SoundCoding);
        if (const std::string why = source_->open(); !why.empty()) {
            // Damaged stored data says best what is wrong (told first); else the libraries' reason.
            endSource(false);
            tell(index, "the sound is left out: " + why);
        }
    }
    if (rate_ == 0) return;  // only looking at the format
    startStages(index);
    if (!source_) return;
    AVCodecContext* d = source_->decoder;
    if (swr_alloc_set_opts2(&resampler_, &layout_, work_, rate_, &d->ch_layout, d->sample_fmt, d->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler_) < 0) {
        tell(index, AvFailure("the sound cannot be resampled", 0) + "; it is left out");
        endSource();
        swr_free(&resampler_);
    }
}

void ExportSound::startStages(size_t index) {
    const ExportPiece& p = plan_.pieces[index];
    // At another speed the sound goes through the stretcher, as float
    // samples (its own), and is then converted to the output format.
    if (p.quarters != 4 && source_) {
        try {
            stretcher_ = std::make_unique<Stretcher>(rate_, layout_.nb_channels, true, p.quarters / 4.0);
            if (swr_alloc_set_opts2(&converter_, &layout_, format_, rate_, &layout_, AV_SAMPLE_FMT_FLT, rate_, 0,
                                    nullptr) < 0 ||
                swr_init(converter_) < 0)
                throw std::runtime_error(AvFailure("the sound cannot be converted", 0));
        } catch (const std::exception& e) {
            tell(index, std::string(e.what()) + "; the sound is left out");
            stretcher_.reset();
            swr_free(&converter_);
            endSource();
        }
    }
    work_ = stretcher_ ? AV_SAMPLE_FMT_FLT : format_;
    stage_ = av_audio_fifo_alloc(work_, layout_.nb_channels, kChunk);
    if (!stage_) throw Error(ErrorKind::CannotWrite, "out of memory");
    // The sound of frame n begins n x interval ms in: what lies before the
    // piece's first frame and in its dropped parts is left out.
    cuts_.clear();
    cut_ = 0;
    if (p.first > 0) cuts_.emplace_back(0, sampleAt(int64_t(p.first) * p.interval));
    for (const FrameRange& d : p.dropped) cuts_.emplace_back(sampleAt(d.startMs), sampleAt(d.endMs));
    stagePos_ = 0;
    sectionEnd_ = sampleAt(int64_t(p.end) * p.interval);
}

void ExportSound::endStages() {
    av_audio_fifo_free(stage_);
    stage_ = nullptr;
    stretcher_.reset();
    swr_free(&converter_);
    if (decoded_) av_freep(&decoded_[0]);
    av_freep(&decoded_);
    decodedSamples_ = 0;
}

void ExportSound::refillStage() {
    const int channels = layout_.nb_channels;
    AVFrame* in = source_ ? source_->next() : nullptr;
    int got = 0;
    if (in) {
        const int room = swr_get_out_samples(resampler_, in->nb_samples);
        EnsureSamples(decoded_, decodedSamples_, std::max(room, 1), channels, work_);
        got = swr_convert(resampler_, decoded_, room, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
        if (got <= 0) return;
    } else {
        // The piece's own sound has ended (or there is none, or it does not
        // decode further): silence to its end.
        endSource();
        const int64_t missing = sectionEnd_ - stagePos_ - av_audio_fifo_size(stage_);
        got = int(std::clamp<int64_t>(missing, 0, kChunk));
        if (got == 0) return;
        EnsureSamples(decoded_, decodedSamples_, got, channels, work_);
        av_samples_set_silence(decoded_, 0, got, channels, work_);
    }
    if (av_audio_fifo_write(stage_, reinterpret_cast<void**>(decoded_), got) < got)
        throw Error(ErrorKind::CannotWrite, "out of memory");
}

int64_t ExportSound::readKept(uint8_t* const* into, int64_t frames) {
    int64_t given = 0;
    while (given < frames && stagePos_ < sectionEnd_) {
        const int64_t held = av_audio_fifo_size(stage_);
        if (held == 0) {
            refillStage();
            continue;
        }
        while (cut_ < cuts_.size() && cuts_[cut_].second <= stagePos_) ++cut_;
        if (cut_ < cuts_.size() && cuts_[cut_].first <= stagePos_) {
            const int64_t n = std::min(held, cuts_[cut_].second - stagePos_);
            av_audio_fifo_drain(stage_, int(n));
            stagePos_ += n;
            continue;
        }
        const int64_t until = std::min(sectionEnd_, cut_ < cuts_.size() ? cuts_[cut_].first : sectionEnd_);
        const int64_t n = std::min({held, frames - given, until - stagePos_});
        uint8_t* at[AV_NUM_DATA_POINTERS];
        Advance(into, given, work_, layout_.nb_channels, at);
        av_audio_fifo_read(stage_, reinterpret_cast<void**>(at), int(n));
        stagePos_ += n;
        given += n;
    }
    return given;
}

int64_t ExportSound::readStretched(uint8_t* const* into, int64_t frames) {
    stretched_.resize(size_t(frames) * size_t(layout_.nb_channels));
    auto* samples = reinterpret_cast<uint8_t*>(stretched_.data());
    const int64_t got = stretcher_->read(samples, frames, [&](uint8_t* to, int64_t n) {
        uint8_t* const planes[1] = {to};
        return readKept(planes, n);
    });
    if (got <= 0) return 0;
    const uint8_t* from[1] = {samples};
    const int converted = swr_convert(converter_, const_cast<uint8_t**>(into), int(got), from, int(got));
    return std::max(converted, 0);
}

void ExportSound::fill(AVAudioFifo* fifo, int64_t upTo) {
    upTo = std::min(upTo, totalSamples());
    while (produced_ < upTo) {
        if (!started_ || produced_ >= sampleAt(plan_.pieces[piece_].endMs())) {
            if (started_) {
                if (piece_ + 1 >= plan_.pieces.size()) break;
                startPiece(piece_ + 1);
            } else {
                startPiece(0);
                started_ = true;
            }
            continue;
        }
        const int64_t wanted =
            std::min({upTo - produced_, sampleAt(plan_.pieces[piece_].endMs()) - produced_, int64_t(kChunk)});
        EnsureSamples(buffer_, bufferSamples_, int(wanted), layout_.nb_channels, format_);
        int64_t got = stretcher_ ? readStretched(buffer_, wanted) : readKept(buffer_, wanted);
        // Whatever the piece's sound lacks of its pictures' length is silence.
        if (got < wanted) {
            av_samples_set_silence(buffer_, int(got), int(wanted - got), layout_.nb_channels, format_);
            got = wanted;
        }
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(buffer_), int(got));
        produced_ += got;
    }
    // Told as it comes: the export may end before this piece's sound does.
    tellLibraryErrors();
}

}  // namespace capsule
