#include "export/MediaWriter.h"

#include "export/AvLog.h"
#include "export/Yuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace capsule {

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

[[noreturn]] void Fail(ErrorKind kind, const std::string& what, int code) {
    throw Error(kind, AvFailure(what, code));
}

void Check(int code, const std::string& what) {
    if (code < 0) Fail(ErrorKind::CannotWrite, what, code);
}

struct Choice {
    const char* muxer;
    const char* video;
    AVPixelFormat pixels;
    const char* sound;  // null: no sound in this container
};

Choice ChoiceFor(Container c) {
    switch (c) {
        case Container::Mp4: return {"mp4", "libx264", AV_PIX_FMT_YUV420P, "aac"};
        case Container::WebM: return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, "libopus"};
        case Container::Mkv: return {"matroska", "ffv1", AV_PIX_FMT_BGR0, "flac"};
        case Container::Gif: return {"gif", "gif", AV_PIX_FMT_PAL8, nullptr};
    }
    return {};
}

bool EndsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Our pixels are 0xAARRGGBB words: bytes B, G, R, A in memory.
constexpr AVPixelFormat kBitmapPixels = AV_PIX_FMT_BGR0;

}  // namespace

std::optional<Container> ContainerForName(const std::string& path) {
    if (EndsWith(path, ".mp4")) return Container::Mp4;
    if (EndsWith(path, ".webm")) return Container::WebM;
    if (EndsWith(path, ".mkv")) return Container::Mkv;
    if (EndsWith(path, ".gif")) return Container::Gif;
    return std::nullopt;
}

std::string SupportedExtensions() { return ".mp4, .webm, .mkv, .gif"; }

std::pair<int, int> EncodableSize(Container container, int w, int h) {
    if (container == Container::Mp4) return {w + (w & 1), h + (h & 1)};
    return {w, h};
}

std::string ContainerName(Container container) {
    switch (container) {
        case Container::Mp4: return ".mp4 (H.264)";
        case Container::WebM: return ".webm (VP9)";
        case Container::Mkv: return ".mkv (FFV1)";
        case Container::Gif: return ".gif";
    }
    return {};
}

namespace {

// The largest pictures of the codecs' highest levels (H.264 6.2, VP9 6.2):
// players and hardware decoders refuse anything larger.
constexpr int64_t kH264Macroblocks = 139264;   // of 16 x 16 pixels
constexpr int64_t kVp9Pixels = 35651584;

std::string Thousands(int64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string SizeRefusal(Container container, int w, int h) {
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    if (container == Container::Mp4) {
        const auto [cw, ch] = EncodableSize(container, w, h);
        const int64_t macroblocks = int64_t((cw + 15) / 16) * ((ch + 15) / 16);
        if (macroblocks > kH264Macroblocks)
            return "H.264 pictures hold at most " + Thousands(kH264Macroblocks) + " blocks of 16 x 16 pixels (" +
                   Thousands(kH264Macroblocks * 256) + " pixels, its level 6.2); " + size + " needs " +
                   Thousands(macroblocks);
    }
    if (container == Container::WebM && int64_t(w) * h > kVp9Pixels)
        return "VP9 pictures hold at most " + Thousands(kVp9Pixels) + " pixels (its level 6.2); " + size + " has " +
               Thousands(int64_t(w) * h);
    return {};
}

namespace {

// FFV1 (version 3) codes each picture as slices side by side, on our threads
// at once: `rows` rows of `columns` (rows <= columns < 2 rows; the first
// layout tried for a picture over 352 x 288 has two rows). Its coder takes at
// most 8 << 24 samples of 9 bits in 3 planes (our RGB, one bit wider after
// its colour transform) a slice, and the libraries here decode a slice one
// pixel wide or high as black: each slice is at least 2 x 2. The number of
// slices: 4, or the fewest above for a picture too large for 4, or fewer for
// a small one; 0 when no layout fits (a picture one pixel wide or high):
// version 1 then, in one piece.
int Ffv1Slices(int w, int h) {
    const int firstRows = std::min(h, (w > 352 || h > 288) ? 2 : 1);
    int fits = 0;
    for (int rows = firstRows; rows < 32; ++rows)
        for (int columns = rows; columns < 2 * rows; ++columns) {
            if (w / columns < 2 || h / rows < 2) continue;
            const int64_t sliceW = (w + columns - 1) / columns, sliceH = (h + rows - 1) / rows;
            if (sliceW * sliceH * 9 * 3 > (int64_t(8) << 24)) continue;
            fits = rows * columns;
            if (fits >= 4) return fits;
        }
    return fits;
}

}  // namespace

struct MediaWriter::Impl {
    MediaSettings settings;
    const ExportPlan& plan;
    ExportSound* sound = nullptr;
    Choice choice{};
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;       // the picture in the encoder's (or the palette's) format
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwsContext* scaler = nullptr;
    YuvConverter yuv;  // pictures to 4:2:0
    Bitmap scaled;     // for 4:2:0: a picture of another size, scaled to the video's
    AVFrame* scaledFrame = nullptr;  // where swscale writes it (it writes past a row's end)
    int scalerW = 0, scalerH = 0;
    int codedW = 0, codedH = 0;  // the video's size as coded (settings' size, padded)
    bool converted = false;  // `frame` holds the last picture
    int64_t soundPts = 0;
    bool headerWritten = false, finished = false;

    // GIF: palettegen while sampling, then paletteuse.
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* paletteSource = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* palette = nullptr;
    AVFrame* filtered = nullptr;
    int64_t samples = 0;  // pictures the palette was made from

    Impl(const MediaSettings& s, const ExportPlan& p) : settings(s), plan(p) {}

    ~Impl() {
        stopSound();
        avfilter_graph_free(&graph);
        av_frame_free(&palette);
        av_frame_free(&filtered);
        av_frame_free(&frame);
        av_frame_free(&scaledFrame);
        av_frame_free(&soundFrame);
        av_packet_free(&packet);
        av_audio_fifo_free(fifo);
        sws_freeContext(scaler);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    AVRational videoTimeBase() const {
        return settings.timing.perFrame ? AVRational{1, 1000} : AVRational{1, settings.timing.fps};
    }

    void open(const std::string& path) {
        choice = ChoiceFor(settings.container);
        if (const std::string why = SizeRefusal(settings.container, settings.width, settings.height); !why.empty())
            throw Error(ErrorKind::Usage, "cannot export to " + ContainerName(settings.container) + ": " + why);
        std::tie(codedW, codedH) = EncodableSize(settings.container, settings.width, settings.height);
        // "file:" keeps a colon in a name from being read as a protocol. The
        // name is given for the muxer's own second pass too (MP4's index at
        // the front), which opens it again for reading.
        const std::string url = "file:" + path;
        Check(avformat_alloc_output_context2(&out, nullptr, choice.muxer, url.c_str()), "cannot set up the container");
        openVideo();
        if (sound && choice.sound) openAudio();
        addChapters();
        const int r = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) Fail(ErrorKind::CannotCreate, "cannot create " + path, r);
        AVDictionary* options = nullptr;
        if (settings.container == Container::Mp4) av_dict_set(&options, "movflags", "+faststart", 0);
        // The sound encoder's first packet may start before 0 (Opus's pre-skip): the pictures
        // stay where they are rather than all moving later by that much.
        out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        const int h = avformat_write_header(out, &options);
        av_dict_free(&options);
        Check(h, "cannot write the container's header");
        headerWritten = true;
        packet = av_packet_alloc();
    }

    // A file of several sections gets a chapter for each, titled as the
    // player's section menu shows it, at the section's place in the export.
    // The containers free them with themselves.
    void addChapters() {
        if (plan.pieces.size() < 2 || settings.container == Container::Gif) return;
        for (const ExportPiece& piece : plan.pieces) {
            if (piece.lengthMs <= 0) continue;
            auto* grown = static_cast<AVChapter**>(
                av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(AVChapter*)));
            if (!grown) throw Error(ErrorKind::CannotWrite, "out of memory");
            out->chapters = grown;
            auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (!chapter) throw Error(ErrorKind::CannotWrite, "out of memory");
            out->chapters[out->nb_chapters++] = chapter;
            chapter->id = piece.section + 1;
            chapter->time_base = {1, 1000};
            chapter->start = piece.startMs;
            chapter->end = piece.endMs();
            Check(av_dict_set(&chapter->metadata, "title", piece.title.c_str(), 0), "cannot name a chapter");
        }
    }

    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name(choice.video);
        if (!codec)
            throw Error(ErrorKind::CannotWrite,
                        std::string("the FFmpeg libraries here have no ") + choice.video + " encoder");
        video = avcodec_alloc_context3(codec);
        if (!video) throw Error(ErrorKind::CannotWrite, "out of memory");
        video->width = codedW;
        video->height = codedH;
        video->pix_fmt = choice.pixels;
        video->time_base = videoTimeBase();
        // One picture per frame: the first section's frame rate at the export's speed.
        video->framerate = settings.timing.perFrame
                               ? av_mul_q(AVRational{1000, plan.pieces.front().interval},
                                          AVRational{plan.pieces.front().quarters, 4})
                               : AVRational{settings.timing.fps, 1};
        video->sample_aspect_ratio = {1, 1};
        if (choice.pixels == AV_PIX_FMT_YUV420P) {
            // swscale's RGB to YUV is BT.601 in limited range: say so.
            video->colorspace = AVCOL_SPC_SMPTE170M;
            video->color_primaries = AVCOL_PRI_SMPTE170M;
            video->color_trc = AVCOL_TRC_SMPTE170M;
            video->color_range = AVCOL_RANGE_MPEG;
        }
        if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        switch (settings.container) {
            case Container::Mp4:
                av_dict_set(&options, "preset", settings.preset.empty() ? "veryfast" : settings.preset.c_str(), 0);
                av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : 23, 0);
                break;
            case Container::WebM:
                video->bit_rate = 0;
                av_dict_set_int(&options, "crf", settings.crf >= 0 ? settings.crf : 32, 0);
                av_dict_set(&options, "deadline", "realtime", 0);
                av_dict_set_int(&options, "cpu-used", 8, 0);
                av_dict_set_int(&options, "row-mt", 1, 0);
                video->thread_count = 2;
                break;
            case Container::Mkv:
                if (const int slices = Ffv1Slices(codedW, codedH); slices > 0) {
                    av_dict_set_int(&options, "level", 3, 0);
                    av_dict_set_int(&options, "slices", slices, 0);
                    av_dict_set_int(&options, "slicecrc", 1, 0);
                } else {
                    av_dict_set_int(&options, "level", 1, 0);
                }
                video->thread_count = 2;
                break;
            case Container::Gif: break;
        }
        if (settings.threads > 0) video->thread_count = settings.threads;
        const int r = avcodec_open2(video, codec, &options);
        av_dict_free(&options);
        Check(r, std::string("cannot start the ") + choice.video + " encoder for " + std::to_string(codedW) + " x " +
                     std::to_string(codedH) + " pictures");
        videoStream = avformat_new_stream(out, nullptr);
        if (!videoStream) throw Error(ErrorKind::CannotWrite, "out of memory");
        videoStream->time_base = video->time_base;
        Check(avcodec_parameters_from_context(videoStream->codecpar, video), "cannot describe the video stream");
        frame = av_frame_alloc();
        if (settings.container == Container::Gif) {
            // paletteuse takes BGRA; it hands out PAL8 frames of its own.
            frame->format = AV_PIX_FMT_BGRA;
            filtered = av_frame_alloc();
        } else {
            frame->format = choice.pixels;
        }
        frame->width = codedW;
        frame->height = codedH;
        Check(av_frame_get_buffer(frame, 0), "out of memory");
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder_by_name(choice.sound);
        if (!codec)
            throw Error(ErrorKind::CannotWrite,
                        std::string("the FFmpeg libraries here have no ") + choice.sound + " encoder");
        audio = avcodec_alloc_context3(codec);
        if (!audio) throw Error(ErrorKind::CannotWrite, "out of memory");
        // The source's rate when the codec takes it, else the nearest rate above (or the
        // highest). Lossy codecs get at least 32 kHz: their last frame, padded to full size
        // (1024 samples for AAC), then ends within a picture of the video's end.
        int rate = sound->sourceRate() > 0 ? sound->sourceRate() : 48000;
        if (settings.container != Container::Mkv) rate = std::max(rate, 32000);
        if (codec->supported_samplerates) {
            int best = 0, highest = 0;
            for (const int* r = codec->supported_samplerates; *r; ++r) {
                highest = std::max(highest, *r);
                if (*r >= rate && (best == 0 || *r < best)) best = *r;
            }
            rate = best ? best : highest;
        }
        audio->sample_rate = rate;
        audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&audio->ch_layout, std::clamp(sound->sourceChannels(), 1, 2));
        audio->time_base = {1, rate};
        if (settings.container == Container::Mp4 || settings.container == Container::WebM)
            audio->bit_rate = audio->ch_layout.nb_channels == 1 ? 64000 : 128000;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        // FFmpeg's AAC encoder searches hard by default: its fast coder is several times quicker.
        if (settings.container == Container::Mp4) av_dict_set(&options, "aac_coder", "fast", 0);
        const int r = avcodec_open2(audio, codec, &options);
        av_dict_free(&options);
        Check(r, std::string("cannot start the ") + choice.sound + " encoder");
        audioStream = avformat_new_stream(out, nullptr);
        if (!audioStream) throw Error(ErrorKind::CannotWrite, "out of memory");
        audioStream->time_base = audio->time_base;
        Check(avcodec_parameters_from_context(audioStream->codecpar, audio), "cannot describe the sound stream");
        sound->setOutput(rate, audio->sample_fmt, audio->ch_layout);
        fifo = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, 4096);
        soundFrame = av_frame_alloc();
        startSound();
    }

    // --- pictures

    // Scales b to the video's size, into `planes` in `format` (a scaler is
    // kept for the size last seen).
    void scale(const Bitmap& b, AVPixelFormat format, uint8_t* const planes[], const int strides[]) {
        if (!scaler || scalerW != b.width || scalerH != b.height) {
            sws_freeContext(scaler);
            scaler = sws_getContext(b.width, b.height, kBitmapPixels, settings.width, settings.height, format,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!scaler) throw Error(ErrorKind::CannotWrite, AvFailure("cannot scale the pictures", 0));
            scalerW = b.width;
            scalerH = b.height;
        }
        const uint8_t* from[1] = {reinterpret_cast<const uint8_t*>(b.pixels.data())};
        const int fromStrides[1] = {b.width * 4};
        sws_scale(scaler, from, fromStrides, 0, b.height, planes, strides);
    }

    void convert(const Bitmap& b, AVFrame* into) {
        // Should the encoder still hold the buffer, this copies it first: the
        // planes keep the last picture either way.
        Check(av_frame_make_writable(into), "out of memory");
        if (into->format != AV_PIX_FMT_YUV420P) {
            if (b.width != into->width || b.height != into->height) {
                scale(b, AVPixelFormat(into->format), into->data, into->linesize);
                return;
            }
            // Our pixels as they are (BGR0 and BGRA lie alike in memory; alpha opaque).
            for (int y = 0; y < b.height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(into->data[0] + int64_t(into->linesize[0]) * y);
                const uint32_t* from = b.row(y);
                for (int x = 0; x < b.width; ++x) row[x] = from[x] | 0xFF000000u;
            }
            return;
        }
        const Bitmap* picture = &b;
        if (b.width != settings.width || b.height != settings.height) {
            // Scaled in RGB first: the 4:2:0 planes are then padded as for
            // any picture of the video's size.
            if (!scaledFrame) {
                scaledFrame = av_frame_alloc();
                if (!scaledFrame) throw Error(ErrorKind::CannotWrite, "out of memory");
                scaledFrame->format = kBitmapPixels;
                scaledFrame->width = settings.width;
                scaledFrame->height = settings.height;
                // Padded rows: swscale's vector code writes past a short row's end.
                Check(av_frame_get_buffer(scaledFrame, 0), "out of memory");
                scaled = Bitmap(settings.width, settings.height);
            }
            scale(b, kBitmapPixels, scaledFrame->data, scaledFrame->linesize);
            for (int y = 0; y < scaled.height; ++y) {
                std::memcpy(scaled.row(y), scaledFrame->data[0] + int64_t(scaledFrame->linesize[0]) * y,
                            size_t(scaled.width) * 4);
                for (int x = 0; x < scaled.width; ++x) scaled.row(y)[x] |= 0xFF000000u;
            }
            picture = &scaled;
        }
        yuv.convert(*picture, into->data, into->linesize, into->width, into->height);
    }

    // One picture per frame: how long each picture handed in stays, by its
    // time, until its packet comes out of the encoder.
    std::map<int64_t, int64_t> pictureLengths;

    int64_t pictureDuration(int64_t pts) {
        if (!settings.timing.perFrame) return 1;
        const auto it = pictureLengths.find(pts);
        if (it == pictureLengths.end()) return 0;
        const int64_t length = it->second;
        pictureLengths.erase(it);
        return length;
    }

    void writePackets(AVCodecContext* encoder, AVStream* stream) {
        for (;;) {
            const int r = avcodec_receive_packet(encoder, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, std::string("the ") + (encoder == video ? choice.video : choice.sound) + " encoder failed");
            if (encoder == video) packet->duration = pictureDuration(packet->pts);
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int w = av_interleaved_write_frame(out, packet);
            if (w < 0) Fail(ErrorKind::CannotWrite, "cannot write the video file", w);
        }
    }

    void encodeVideo(AVFrame* f) {
        Check(avcodec_send_frame(video, f), "the video encoder refused a picture");
        writePackets(video, videoStream);
    }

    void picture(const ExportPicture& p) {
        if (p.changed || !converted) convert(p.image, frame);
        converted = true;
        const int64_t pts = settings.timing.perFrame ? p.ms : p.index;
        if (settings.timing.perFrame) pictureLengths[pts] = p.lengthMs;
        if (settings.container == Container::Gif) {
            frame->pts = pts;
            Check(av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF), "the GIF palette filter failed");
            drainFilter();
        } else {
            frame->pts = pts;
            encodeVideo(frame);
        }
        // Keep the sound a little ahead of the pictures so the muxer can interleave.
        if (audio) askSound((p.ms + 500) * audio->sample_rate / 1000, false);
    }

    // --- sound, encoded on a thread of its own
    //
    // Each picture asks for the sound up to a little past its time (a round);
    // the sound thread takes the rounds in order and tags the packets it makes
    // with their round. Before a picture's round is asked for, the packets of
    // the round before last are written: the file comes out the same however
    // the two threads run.

    struct SoundRound {
        int64_t number, upTo;
        bool last;
    };
    struct SoundPacket {
        int64_t round;
        AVPacket* packet;
    };
    std::thread soundThread;
    std::mutex soundMutex;
    std::condition_variable soundWake, soundDone;
    std::deque<SoundRound> soundRounds;
    std::deque<SoundPacket> soundPackets;
    int64_t roundsAsked = 0, roundsDone = 0;
    bool soundStopping = false;
    std::exception_ptr soundError;

    void startSound() {
        soundThread = std::thread([this] {
            for (;;) {
                SoundRound round{};
                {
                    std::unique_lock lock(soundMutex);
                    soundWake.wait(lock, [&] { return soundStopping || !soundRounds.empty(); });
                    if (soundStopping) return;
                    round = soundRounds.front();
                    soundRounds.pop_front();
                }
                std::exception_ptr error;
                try {
                    encodeSound(round);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard lock(soundMutex);
                    roundsDone = round.number + 1;
                    if (error && !soundError) soundError = error;
                }
                soundDone.notify_all();
                if (error) return;
            }
        });
    }

    void stopSound() {
        if (!soundThread.joinable()) return;
        {
            std::lock_guard lock(soundMutex);
            soundStopping = true;
        }
        soundWake.notify_all();
        soundThread.join();
        for (SoundPacket& p : soundPackets) av_packet_free(&p.packet);
        soundPackets.clear();
    }

    // On the sound thread: the samples up to `upTo` (all that is left at the
    // last round) through the encoder, the packets queued with the round.
    void encodeSound(const SoundRound& round) {
        sound->fill(fifo, round.upTo);
        const int size = audio->frame_size > 0 ? audio->frame_size : 4096;
        auto collect = [&] {
            for (;;) {
                AVPacket* p = av_packet_alloc();
                if (!p) throw Error(ErrorKind::CannotWrite, "out of memory");
                const int r = avcodec_receive_packet(audio, p);
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                    av_packet_free(&p);
                    return;
                }
                if (r < 0) av_packet_free(&p);
                Check(r, std::string("the ") + choice.sound + " encoder failed");
                std::lock_guard lock(soundMutex);
                soundPackets.push_back({round.number, p});
            }
        };
        while (av_audio_fifo_size(fifo) >= size || (round.last && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(av_audio_fifo_size(fifo), size);
            av_frame_unref(soundFrame);
            soundFrame->nb_samples = n;
            soundFrame->format = audio->sample_fmt;
            soundFrame->sample_rate = audio->sample_rate;
            av_channel_layout_copy(&soundFrame->ch_layout, &audio->ch_layout);
            Check(av_frame_get_buffer(soundFrame, 0), "out of memory");
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(soundFrame->data), n);
            soundFrame->pts = soundPts;
            soundPts += n;
            Check(avcodec_send_frame(audio, soundFrame), "the sound encoder refused samples");
            collect();
        }
        if (round.last) {
            Check(avcodec_send_frame(audio, nullptr), "the sound encoder failed at the end");
            collect();
        }
    }

    // Waits until the first `rounds` rounds are encoded and writes their packets.
    void writeSoundRounds(int64_t rounds) {
        std::deque<SoundPacket> ready;
        {
            std::unique_lock lock(soundMutex);
            soundDone.wait(lock, [&] { return roundsDone >= rounds || soundError; });
            if (soundError) std::rethrow_exception(soundError);
            while (!soundPackets.empty() && soundPackets.front().round < rounds) {
                ready.push_back(soundPackets.front());
                soundPackets.pop_front();
            }
        }
        for (SoundPacket& p : ready) {
            AVPacket* packet = p.packet;
            av_packet_rescale_ts(packet, audio->time_base, audioStream->time_base);
            packet->stream_index = audioStream->index;
            const int w = av_interleaved_write_frame(out, packet);
            av_packet_free(&p.packet);
            if (w < 0) {
                for (SoundPacket& rest : ready) av_packet_free(&rest.packet);
                Fail(ErrorKind::CannotWrite, "cannot write the video file", w);
            }
        }
    }

    void askSound(int64_t upTo, bool last) {
        if (roundsAsked >= 2) writeSoundRounds(roundsAsked - 1);
        {
            std::lock_guard lock(soundMutex);
            soundRounds.push_back({roundsAsked++, upTo, last});
        }
        soundWake.notify_one();
    }

    // --- GIF palette

    AVFilterContext* addFilter(const char* name, const char* label, const char* args) {
        AVFilterContext* f = nullptr;
        Check(avfilter_graph_create_filter(&f, avfilter_get_by_name(name), label, args, nullptr, graph),
              std::string("cannot set up the ") + name + " filter");
        return f;
    }

    std::string bufferArgs(int w, int h, AVPixelFormat format) const {
        const AVRational tb = videoTimeBase();
        return "video_size=" + std::to_string(w) + "x" + std::to_string(h) + ":pix_fmt=" +
               std::to_string(int(format)) + ":time_base=" + std::to_string(tb.num) + "/" +
               std::to_string(tb.den) + ":pixel_aspect=1/1";
    }

    void startPalette() {
        graph = avfilter_graph_alloc();
        source = addFilter("buffer", "in", bufferArgs(settings.width, settings.height, AV_PIX_FMT_BGRA).c_str());
        AVFilterContext* gen = addFilter("palettegen", "gen", "max_colors=256:stats_mode=full");
        sink = addFilter("buffersink", "out", nullptr);
        Check(avfilter_link(source, 0, gen, 0), "the GIF palette filter failed");
        Check(avfilter_link(gen, 0, sink, 0), "the GIF palette filter failed");
        Check(avfilter_graph_config(graph, nullptr), "the GIF palette filter failed");
    }

    void sample(const Bitmap& b) {
        if (!graph) startPalette();
        convert(b, frame);
        frame->pts = samples++;
        // Pushed through at once: palettegen counts its colours and lets it go,
        // rather than the graph queueing every sample until the end.
        Check(av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH),
              "the GIF palette filter failed");
    }

    void endPalette() {
        if (!graph) startPalette();
        Check(av_buffersrc_add_frame_flags(source, nullptr, 0), "the GIF palette filter failed");
        palette = av_frame_alloc();
        Check(av_buffersink_get_frame(sink, palette), "the palette cannot be made");
        avfilter_graph_free(&graph);
        // The real pictures go through paletteuse with that palette; it
        // redraws only the rectangle that changed from the picture before.
        graph = avfilter_graph_alloc();
        source = addFilter("buffer", "in", bufferArgs(settings.width, settings.height, AV_PIX_FMT_BGRA).c_str());
        paletteSource = addFilter("buffer", "palette", bufferArgs(palette->width, palette->height,
                                                                  AVPixelFormat(palette->format)).c_str());
        AVFilterContext* use = addFilter("paletteuse", "use", "dither=sierra2_4a:diff_mode=rectangle");
        sink = addFilter("buffersink", "out", nullptr);
        Check(avfilter_link(source, 0, use, 0), "the GIF palette filter failed");
        Check(avfilter_link(paletteSource, 0, use, 1), "the GIF palette filter failed");
        Check(avfilter_link(use, 0, sink, 0), "the GIF palette filter failed");
        Check(avfilter_graph_config(graph, nullptr), "the GIF palette filter failed");
        palette->pts = 0;
        Check(av_buffersrc_add_frame_flags(paletteSource, palette, AV_BUFFERSRC_FLAG_KEEP_REF), "the GIF palette filter failed");
        Check(av_buffersrc_add_frame_flags(paletteSource, nullptr, 0), "the GIF palette filter failed");
        converted = false;
    }

    void drainFilter() {
        for (;;) {
            const int r = av_buffersink_get_frame(sink, filtered);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "the palette filter failed");
            encodeVideo(filtered);
            av_frame_unref(filtered);
        }
    }

    void finish() {
        if (settings.container == Container::Gif) {
            if (!palette) endPalette();
            Check(av_buffersrc_add_frame_flags(source, nullptr, 0), "the GIF palette filter failed");
            drainFilter();
        }
        encodeVideo(nullptr);
        if (audio) {
            askSound(sound->totalSamples(), true);
            writeSoundRounds(roundsAsked);
        }
        Check(av_write_trailer(out), "cannot finish the video file");
        const int r = avio_closep(&out->pb);
        if (r < 0) Fail(ErrorKind::CannotWrite, "cannot write the video file", r);
        finished = true;
    }
};

MediaWriter::MediaWriter(const std::string& path, const MediaSettings& settings, const ExportPlan& plan,
                         ExportSound* sound)
    : impl_(std::make_unique<Impl>(settings, plan)) {
    // The libraries' own chatter is not for our users; their errors reach them through ours.
    CaptureAvLog();
    impl_->sound = sound;
    impl_->open(path);
}

MediaWriter::~MediaWriter() = default;

bool MediaWriter::wantsPalette() const { return impl_->settings.container == Container::Gif; }
void MediaWriter::paletteSample(const Bitmap& picture) {
    if (wantsPalette()) impl_->sample(picture);
}
void MediaWriter::paletteDone() {
    if (wantsPalette()) impl_->endPalette();
}
void MediaWriter::picture(const ExportPicture& picture) { impl_->picture(picture); }
void MediaWriter::finish() { impl_->finish(); }

}  // namespace capsule
