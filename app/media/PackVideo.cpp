/*
 * Decodes a video file through FFmpeg into evenly timed opaque pictures, handed to a callback one
 * at a time, and on request into a WAV held in memory. ReadVideo opens the file and its decoders,
 * then sends each packet to the decoder of its stream; drain passes the frames that come out to
 * takeVideoFrame or takeSoundFrame. A picture goes out only once the next frame's time, or the
 * end, tells how long it lasts, while sound gathers in one buffer until the file is read. At the
 * end the decoders are flushed first, then the resampler, then the last picture.
 */
#include "app/media/PackVideo.h"

#include "export/AvLog.h"
#include "export/MediaWriter.h"
#include "files/Printable.h"
#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/Layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capsule {

namespace {

// Everything opened on the file, freed on every way out.
struct Decoding {
    AVFormatContext* in = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // These three are allocated before anything is opened and may be null; ReadVideo checks them
    // straight after construction.
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* picture = av_frame_alloc();  // BGRA, padded: swscale writes past a short row's end
    // Each of these calls accepts null, so a read that failed halfway, with only some members set,
    // is cleaned up the same way.
    ~Decoding() {
        av_frame_free(&picture);
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        sws_freeContext(scaler);
        avcodec_free_context(&sound);
        avcodec_free_context(&video);
        avformat_close_input(&in);
    }
};

// Null means that FFmpeg has no decoder for the codec; a decoder that exists but fails to start
// throws instead. ReadVideo refuses the file on null for the pictures, but goes on without sound
// on null for the sound. The caller owns the returned context.
AVCodecContext* OpenDecoder(AVFormatContext* in, int stream, const std::string& path, const char* what) {
    const AVCodec* codec = avcodec_find_decoder(in->streams[stream]->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Preset so that a failed allocation, which skips the two calls after it, still has an error
    // code to report.
    int r = AVERROR(ENOMEM);
    if (!c || (r = avcodec_parameters_to_context(c, in->streams[stream]->codecpar)) < 0 ||
        (r = avcodec_open2(c, codec, nullptr)) < 0) {
        avcodec_free_context(&c);
        throw Error(ErrorKind::NoInput,
                    AvFailure("cannot decode " + path + ": its " + what + " (" + codec->name + ") decoder cannot start", r));
    }
    return c;
}

// What the libraries said of the damaged parts of the video, once it is read:
// one line of ours for each part (the pictures, the sound, the file itself).
// The recording is made of what decodes.
void TellDamage(const std::string& path) {
    const std::vector<AvLogLine> lines = TakeAvLog({AvPart::Reading, AvPart::Decoding});
    std::vector<AvLogLine> file, pictures, sound;
    // Reading lines go to the file's group whatever their sound flag says; only the other lines
    // are split by it.
    for (const AvLogLine& line : lines)
        (line.part == AvPart::Reading ? file : line.sound ? sound : pictures).push_back(line);
    const std::pair<const std::vector<AvLogLine>*, const char*> parts[] = {
        {&file, "the file is damaged"}, {&pictures, "the video's pictures are damaged"},
        {&sound, "the video's sound is damaged"}};
    for (const auto& [part, what] : parts)
        if (!part->empty()) std::fprintf(stderr, "capsule: %s: %s (%s)\n", Printable(path).c_str(), what,
                                              Printable(AvDetail(*part)).c_str());
}

void Append16(std::vector<uint8_t>& out, uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    out.insert(out.end(), b, b + 2);
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// A canonical 44-byte header before 16-bit PCM samples.
std::vector<uint8_t> WavFile(const std::vector<uint8_t>& pcm, int rate, int channels) {
    std::vector<uint8_t> out;
    out.reserve(44 + pcm.size());
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // RIFF counts what follows its first 8 bytes: 44 - 8 = 36 bytes of header, plus the samples.
    Append32(out, uint32_t(36 + pcm.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The format chunk is 16 bytes long, and format 1 is plain PCM.
    Append32(out, 16);
    Append16(out, 1);
    Append16(out, uint16_t(channels));
    Append32(out, uint32_t(rate));
    // Bytes per second, then bytes per sample frame: 48000 Hz stereo gives 192000 and 4.
    Append32(out, uint32_t(rate * channels * 2));
    Append16(out, uint16_t(channels * 2));
    Append16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Append32(out, uint32_t(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

}  // namespace

// The callback runs during the read and gets the same Bitmap each time, overwritten by later
// frames, so it must copy what it wants to keep. An error can still be thrown after pictures have
// been handed out.
VideoRead ReadVideo(const std::string& path, int32_t interval, bool wantSound,
                    const std::function<void(const Bitmap&)>& picture) {
    CaptureAvLog();
    TakeAvLog();
    Decoding d;
    if (!d.packet || !d.frame || !d.picture) throw Error(ErrorKind::NoInput, "out of memory");
    auto unreadable = [&](int code) {
        return Error(ErrorKind::NoInput, AvFailure("cannot read " + path + " as a video", code));
    };
    int r = avformat_open_input(&d.in, path.c_str(), nullptr, nullptr);
    if (r < 0) throw unreadable(r);
    if ((r = avformat_find_stream_info(d.in, nullptr)) < 0) throw unreadable(r);
    const int v = av_find_best_stream(d.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) throw Error(ErrorKind::NoInput, path + " holds no video stream");
    d.video = OpenDecoder(d.in, v, path, "pictures'");
    if (!d.video) throw Error(ErrorKind::NoInput, "the FFmpeg libraries here cannot decode the video in " + path);
    // Passing v prefers sound that belongs with the chosen video stream. A negative result leaves
    // d.sound null, and the sound steps below are skipped.
    const int a = wantSound ? av_find_best_stream(d.in, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0) : -1;
    if (a >= 0) d.sound = OpenDecoder(d.in, a, path, "sound's");

    const AVStream* vs = d.in->streams[v];
    VideoRead result;
    // A frame whose duration the file does not give lasts one frame of the video's rate.
    const AVRational fps = av_guess_frame_rate(d.in, const_cast<AVStream*>(vs), nullptr);
    // 30000/1001 frames a second gives 33 ms; an unknown rate gives 100 ms. The lower bound of 1
    // matters because emitUntil advances by this value when no interval was asked for, and a step
    // of 0 would never end.
    const int32_t period =
        std::clamp(fps.num > 0 && fps.den > 0 ? int32_t(std::lround(1000.0 * fps.den / fps.num)) : 100, 1, kMaxFrameInterval);
    if (interval <= 0) interval = period;
    result.interval = interval;

    // The pictures: each decoded frame is shown from its time until the next one's.
    Bitmap current;
    bool haveCurrent = false;
    // tick is the time of the next picture to hand out, and shownUntil the latest end of a frame
    // so far, both counted from the first frame.
    int64_t firstMs = INT64_MIN, tick = 0, shownUntil = 0;
    auto frameMs = [&](const AVFrame* f) {
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return ts == AV_NOPTS_VALUE ? tick : av_rescale_q(ts, vs->time_base, AVRational{1, 1000});
    };
    // With an interval of 40 and the next frame at 100, the current picture goes out for 0, 40 and
    // 80, and tick stops at 120. A frame at exactly 120 gets that tick itself, as the comparison
    // is strict. A frame replaced before the next tick is never handed out.
    auto emitUntil = [&](int64_t ms) {
        for (; haveCurrent && tick < ms; tick += interval) {
            picture(current);
            ++result.pictures;
        }
    };
    auto takeVideoFrame = [&](const AVFrame* f) {
        int64_t ms = frameMs(f);
        if (firstMs == INT64_MIN) firstMs = ms;
        ms -= firstMs;
        // Must come before the conversion below, which overwrites the picture still owed to the
        // earlier ticks.
        emitUntil(ms);
        if (!SizeAcceptable(f->width, f->height))
            throw Error(ErrorKind::NoInput, "the video's pictures (" + std::to_string(f->width) + " x " +
                                                std::to_string(f->height) + ") are too large");
        if (haveCurrent && (f->width != current.width || f->height != current.height))
            throw Error(ErrorKind::NoInput, "the video changes its picture size; a recording keeps one");
        // Reuses the scaler while the parameters stay the same and replaces it when they change,
        // so the pixel format may vary between frames.
        d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                                        f->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!d.scaler) throw Error(ErrorKind::NoInput, "cannot convert the video's pictures");
        // One allocation serves the whole video, since the check above holds every later frame to
        // this size.
        if (!haveCurrent) {
            current = Bitmap(f->width, f->height);
            d.picture->format = AV_PIX_FMT_BGRA;
            d.picture->width = f->width;
            d.picture->height = f->height;
            if (av_frame_get_buffer(d.picture, 0) < 0) throw Error(ErrorKind::NoInput, "out of memory");
        }
        sws_scale(d.scaler, f->data, f->linesize, 0, f->height, d.picture->data, d.picture->linesize);
        // Copied row by row because linesize can be larger than width * 4.
        for (int y = 0; y < current.height; ++y) {
            std::memcpy(current.row(y), d.picture->data[0] + int64_t(d.picture->linesize[0]) * y,
                        size_t(current.width) * 4);
            for (int x = 0; x < current.width; ++x) current.row(y)[x] |= 0xFF000000u;  // no transparency in a recording
        }
        haveCurrent = true;
        const int64_t duration = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, vs->time_base, AVRational{1, 1000}) : 0;
        // The maximum keeps a frame with an earlier end from shortening the video. A last frame at
        // 960 lasting 40 ends it at 1000.
        shownUntil = std::max(shownUntil, ms + (duration > 0 ? duration : period));
    };

    // The sound: 16-bit, the stream's rate (at most 48 kHz), one or two channels.
    std::vector<uint8_t> pcm;
    int soundRate = 0, soundChannels = 0;
    std::vector<uint8_t> converted;
    // A null frame flushes the resampler, which is allowed only after a real frame has created it.
    auto takeSoundFrame = [&](AVFrame* f) {
        if (!d.resampler) {
            // Settled by the first frame and later written to the WAV header: 96 kHz with six
            // channels becomes 48 kHz stereo.
            soundRate = std::min(f->sample_rate, 48000);
            soundChannels = std::clamp(f->ch_layout.nb_channels, 1, 2);
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, soundChannels);
            if (swr_alloc_set_opts2(&d.resampler, &layout, AV_SAMPLE_FMT_S16, soundRate, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(d.resampler) < 0)
                throw Error(ErrorKind::NoInput, "cannot convert the video's sound");
        }
        // An upper bound in samples per channel; swr_convert returns how many it really wrote, and
        // only those are kept.
        const int room = swr_get_out_samples(d.resampler, f ? f->nb_samples : 0);
        if (room <= 0) return;
        converted.resize(size_t(room) * size_t(soundChannels) * 2);
        uint8_t* out[1] = {converted.data()};
        const int got = swr_convert(d.resampler, out, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                    f ? f->nb_samples : 0);
        if (got > 0) pcm.insert(pcm.end(), converted.begin(), converted.begin() + got * soundChannels * 2);
        // Keeps the samples and their 44-byte header within INT32_MAX, so the 32-bit sizes in
        // WavFile cannot overflow.
        if (pcm.size() > size_t(INT32_MAX) - 44) throw Error(ErrorKind::NoInput, "the video's sound is longer than 2 GiB");
    };

    // One packet may yield no frame or several, so this receives until the decoder wants more
    // input or has ended. Other errors end the read, after the damage is told.
    auto drain = [&](AVCodecContext* c) {
        for (;;) {
            const int got = avcodec_receive_frame(c, d.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                TellDamage(path);
                throw unreadable(got);
            }
            if (c == d.video)
                takeVideoFrame(d.frame);
            else
                takeSoundFrame(d.frame);
            av_frame_unref(d.frame);
        }
    };
    while ((r = av_read_frame(d.in, d.packet)) >= 0) {
        // Packets of streams that are not being decoded get null and are dropped.
        AVCodecContext* c = d.packet->stream_index == v ? d.video
                            : d.sound && d.packet->stream_index == a ? d.sound
                                                                     : nullptr;
        if (c) {
            // A damaged packet is skipped, as players do; the rest still decodes.
            if (avcodec_send_packet(c, d.packet) >= 0) drain(c);
        }
        av_packet_unref(d.packet);
    }
    // Only the end of the file is a normal way out of the loop.
    if (r != AVERROR_EOF) {
        TellDamage(path);
        throw unreadable(r);
    }
    // A null packet marks the end of input and makes the decoder release the frames it was holding
    // back.
    avcodec_send_packet(d.video, nullptr);
    drain(d.video);
    if (d.sound) {
        avcodec_send_packet(d.sound, nullptr);
        drain(d.sound);
        if (d.resampler) takeSoundFrame(nullptr);  // what the resampler still holds
    }
    // Told before the check below, so that a file without one decodable picture still gets its
    // explanation.
    TellDamage(path);
    if (!haveCurrent) throw Error(ErrorKind::NoInput, path + " holds no picture that could be decoded");
    // No later frame ends the last picture, so its own duration does.
    emitUntil(shownUntil);
    if (result.pictures == 0) emitUntil(tick + 1);  // a video shorter than one interval still gives its picture
    if (!pcm.empty()) result.wav = WavFile(pcm, soundRate, soundChannels);
    return result;
}

}  // namespace capsule
