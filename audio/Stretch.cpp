#include "audio/Stretch.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace capsule {

int StretchStages(double speed, double stages[4]) {
    int n = 0;
    while (speed > 2.0 + 1e-9 && n < 3) {
        stages[n++] = 2.0;
        speed /= 2.0;
    }
    while (speed < 0.5 - 1e-9 && n < 3) {
        stages[n++] = 0.5;
        speed /= 0.5;
    }
    stages[n++] = speed;
    return n;
}

struct Stretcher::Graph {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    int64_t outUsed = 0;  // frames of `out` already handed on
    bool outHeld = false;
    bool ended = false;   // the source is used up and the end was sent
    bool drained = false; // the filter has given all it will
    int idleAfterEnd = 0; // asked in vain since the end was sent
    bool padded = false;  // the silence after the end was sent
    int channels = 0, frameBytes = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    int rate = 0;
    AVChannelLayout layout{};
    int64_t pts = 0;

    ~Graph() {
        av_frame_free(&in);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
        av_channel_layout_uninit(&layout);
    }

    AVFilterContext* add(const char* name, const std::string& args) {
        AVFilterContext* f = nullptr;
        if (avfilter_graph_create_filter(&f, avfilter_get_by_name(name), nullptr, args.empty() ? nullptr : args.c_str(),
                                         nullptr, graph) < 0)
            throw std::runtime_error(std::string("cannot set up the sound's ") + name + " filter");
        return f;
    }
};

Stretcher::Stretcher(int rate, int channels, bool floatSamples, double speed) : graph_(new Graph), speed_(speed) {
    Graph& g = *graph_;
    g.channels = channels;
    g.rate = rate;
    g.format = floatSamples ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    g.frameBytes = channels * av_get_bytes_per_sample(g.format);
    g.graph = avfilter_graph_alloc();
    g.in = av_frame_alloc();
    g.out = av_frame_alloc();
    if (!g.graph || !g.in || !g.out) throw std::runtime_error("no memory for the sound's speed filter");
    g.graph->nb_threads = 1;  // it runs on the sound's own thread, in small bites
    av_channel_layout_default(&g.layout, channels);
    char layoutName[64];
    av_channel_layout_describe(&g.layout, layoutName, sizeof layoutName);
    g.source = g.add("abuffer", "sample_rate=" + std::to_string(rate) + ":sample_fmt=" +
                                    av_get_sample_fmt_name(g.format) + ":channel_layout=" + layoutName +
                                    ":time_base=1/" + std::to_string(rate));
    AVFilterContext* last = g.source;
    double stages[4];
    const int n = StretchStages(speed, stages);
    for (int i = 0; i < n; ++i) {
        AVFilterContext* tempo = g.add("atempo", "tempo=" + std::to_string(stages[i]));
        if (avfilter_link(last, 0, tempo, 0) < 0) throw std::runtime_error("cannot link the sound's speed filter");
        last = tempo;
    }
    // The samples leave as they came: same format, rate and channels.
    AVFilterContext* format = g.add("aformat", std::string("sample_fmts=") + av_get_sample_fmt_name(g.format) +
                                                   ":sample_rates=" + std::to_string(rate) +
                                                   ":channel_layouts=" + layoutName);
    g.sink = g.add("abuffersink", "");
    if (avfilter_link(last, 0, format, 0) < 0 || avfilter_link(format, 0, g.sink, 0) < 0 ||
        avfilter_graph_config(g.graph, nullptr) < 0)
        throw std::runtime_error("cannot set up the sound's speed filter");
}

Stretcher::~Stretcher() = default;

int64_t Stretcher::read(uint8_t* out, int64_t frames, const Source& source) {
    Graph& g = *graph_;
    constexpr int kChunk = 1024;
    int64_t given = 0;
    while (given < frames && !g.drained) {
        if (g.outHeld) {
            const int64_t take = std::min<int64_t>(frames - given, g.out->nb_samples - g.outUsed);
            std::memcpy(out + given * g.frameBytes, g.out->data[0] + g.outUsed * g.frameBytes,
                        size_t(take * g.frameBytes));
            given += take;
            g.outUsed += take;
            if (g.outUsed == g.out->nb_samples) {
                av_frame_unref(g.out);
                g.outHeld = false;
            }
            continue;
        }
        const int got = av_buffersink_get_frame(g.sink, g.out);
        if (got >= 0) {
            g.outHeld = true;
            g.outUsed = 0;
            continue;
        }
        if (got != AVERROR(EAGAIN) || (g.ended && ++g.idleAfterEnd > 64)) {
            g.drained = true;  // the end, or a failure: silence from here on
            break;
        }
        if (g.ended) continue;  // the end is still on its way through the stages
        // The filter wants more: the next chunk of the source, or its end.
        // Each chunk in a frame of its own: the source takes the frame's
        // buffer along and leaves the frame blank.
        g.in->format = g.format;
        g.in->sample_rate = g.rate;
        g.in->nb_samples = kChunk;
        if (av_channel_layout_copy(&g.in->ch_layout, &g.layout) < 0 || av_frame_get_buffer(g.in, 0) < 0) {
            g.drained = true;
            break;
        }
        int64_t n = source(g.in->data[0], kChunk);
        if (n <= 0 && !g.padded) {
            // The filter keeps the last part of a window back until more
            // comes: a little silence after the end brings the last sounds out.
            g.padded = true;
            std::memset(g.in->data[0], 0, size_t(kChunk) * g.frameBytes);
            n = kChunk;
        }
        if (n <= 0) {
            av_frame_unref(g.in);
            g.ended = true;
            if (av_buffersrc_add_frame(g.source, nullptr) < 0) g.drained = true;
            continue;
        }
        g.in->nb_samples = int(n);
        g.in->pts = g.pts;
        g.pts += n;
        const int sent = av_buffersrc_add_frame(g.source, g.in);  // takes the samples, unrefs the frame
        if (sent < 0) {
            av_frame_unref(g.in);
            g.drained = true;
        }
    }
    return given;
}

}  // namespace capsule
