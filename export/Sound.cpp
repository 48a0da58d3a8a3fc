#include "export/Sound.h"

#include "payload/SoundBlock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

class MemorySink : public SoundSink {
public:
    std::vector<uint8_t> bytes;
    void begin(int64_t) override {}
    void write(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void progress(int64_t) override {}
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// A WAV file held in memory, read through the FFmpeg demuxer and decoder.
struct ExportSound::Source {
    std::vector<uint8_t> wav;
    int64_t pos = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false, ended = false;

    ~Source() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<Source*>(opaque);
        const int64_t n = std::min<int64_t>(size, int64_t(s->wav.size()) - s->pos);
        if (n <= 0) return AVERROR_EOF;
        std::memcpy(buf, s->wav.data() + s->pos, size_t(n));
        s->pos += n;
        return int(n);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<Source*>(opaque);
        const int64_t size = int64_t(s->wav.size());
        if (whence & AVSEEK_SIZE) return size;
        int64_t to = offset;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) to = s->pos + offset;
        else if ((whence & ~AVSEEK_FORCE) == SEEK_END) to = size + offset;
        if (to < 0 || to > size) return AVERROR(EINVAL);
        s->pos = to;
        return to;
    }

    // Empty when the WAV decodes, else why not.
    std::string open() {
        constexpr int kIoBuffer = 32768;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        io = avio_alloc_context(buffer, kIoBuffer, 0, this, Read, nullptr, Seek);
        format = avformat_alloc_context();
        if (!io || !format) return "out of memory";
        format->pb = io;
        int r = avformat_open_input(&format, nullptr, av_find_input_format("wav"), nullptr);
        if (r < 0) return "not a WAV file the FFmpeg libraries read (" + AvError(r) + ")";
        if ((r = avformat_find_stream_info(format, nullptr)) < 0) return "its format is unknown (" + AvError(r) + ")";
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return "it holds no sound the FFmpeg libraries decode";
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
        if ((r = avcodec_open2(decoder, codec, nullptr)) < 0) return "its decoder fails (" + AvError(r) + ")";
        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) return "it has no rate or channels";
        packet = av_packet_alloc();
        frame = av_frame_alloc();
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
                draining = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
        return nullptr;
    }
};

ExportSound::ExportSound(Recording& recording, const ExportPlan& plan, std::function<void(const std::string&)> warn)
    : recording_(recording), plan_(plan), warn_(std::move(warn)) {
    for (size_t i = 0; i < plan_.pieces.size() && sourceRate_ == 0; ++i) {
        if (!plan_.pieces[i].sound) continue;
        startPiece(i);
        if (source_) {
            sourceRate_ = source_->decoder->sample_rate;
            sourceChannels_ = source_->decoder->ch_layout.nb_channels;
        }
    }
    source_.reset();
}

ExportSound::~ExportSound() {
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

void ExportSound::startPiece(size_t index) {
    piece_ = index;
    source_.reset();
    swr_free(&resampler_);
    const ExportPiece& p = plan_.pieces[index];
    if (!p.sound) return;
    const Section s = recording_.section(p.section);
    StreamReader block = recording_.soundBlock(s);
    MemorySink sink;
    DecodeSoundBlock(block, s.settings.SoundCoding, sink);
    auto source = std::make_unique<Source>();
    source->wav = std::move(sink.bytes);
    if (const std::string why = source->open(); !why.empty()) {
        if (warn_) warn_("section " + std::to_string(p.section) + ": the sound is left out: " + why);
        return;
    }
    source_ = std::move(source);
    if (rate_ == 0) return;  // only looking at the format
    AVCodecContext* d = source_->decoder;
    if (swr_alloc_set_opts2(&resampler_, &layout_, format_, rate_, &d->ch_layout, d->sample_fmt, d->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler_) < 0) {
        if (warn_) warn_("section " + std::to_string(p.section) + ": the sound cannot be resampled; it is left out");
        source_.reset();
        swr_free(&resampler_);
    }
    // The sound of frame `first` begins first x interval ms in.
    skip_ = int64_t(p.first) * p.interval * rate_ / 1000;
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
        const int64_t pieceLeft = sampleAt(plan_.pieces[piece_].endMs()) - produced_;
        const int64_t wanted = std::min(upTo - produced_, pieceLeft);
        AVFrame* in = source_ ? source_->next() : nullptr;
        int got = 0;
        const int room = in ? swr_get_out_samples(resampler_, in->nb_samples) : int(std::min<int64_t>(wanted, 4096));
        if (room > bufferSamples_) {
            if (buffer_) av_freep(&buffer_[0]);
            av_freep(&buffer_);
            av_samples_alloc_array_and_samples(&buffer_, nullptr, layout_.nb_channels, room, format_, 0);
            bufferSamples_ = room;
        }
        if (in) {
            got = swr_convert(resampler_, buffer_, room, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
            if (got < 0) got = 0;
        } else {
            // The piece's own sound has ended (or there is none): silence to its end.
            source_.reset();
            got = int(std::min<int64_t>(wanted, room));
            av_samples_set_silence(buffer_, 0, got, layout_.nb_channels, format_);
        }
        int offset = 0;
        if (skip_ > 0) {
            const int dropped = int(std::min<int64_t>(skip_, got));
            skip_ -= dropped;
            offset = dropped;
        }
        int count = int(std::min<int64_t>(got - offset, pieceLeft));
        if (count <= 0) continue;
        uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
        const bool planar = av_sample_fmt_is_planar(format_);
        const int bytes = av_get_bytes_per_sample(format_);
        for (int c = 0; c < (planar ? layout_.nb_channels : 1); ++c)
            planes[c] = buffer_[c] + size_t(offset) * bytes * (planar ? 1 : layout_.nb_channels);
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), count);
        produced_ += count;
    }
}

}  // namespace capsule
