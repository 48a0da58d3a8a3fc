/*
 * Collects the error lines of the FFmpeg libraries in one list shared by all threads, until a
 * caller takes them to word a message. OnLog() joins the pieces of a line on the thread that logs,
 * Classify() tells which part spoke, and Keep() stores the finished line under the mutex.
 * CaptureAvLog() has to run first, since until then the libraries use their own log callback.
 */
#include "export/AvLog.h"

#include "export/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace capsule {

namespace {

// A damaged file can make a decoder say the same thing for every packet:
// only so many different lines are kept.
constexpr size_t kMostLines = 32;

std::mutex gMutex;
std::vector<AvLogLine> gLines;

AvLogLine Classify(void* context) {
    AvLogLine line;
    // A context that logs begins with a pointer to its AVClass, so this can be read before the
    // context's real type is known.
    const AVClass* type = context ? *static_cast<const AVClass* const*>(context) : nullptr;
    if (!type) return line;
    if (type == avcodec_get_class()) {
        // Decoders' threads log through copies of the context: its fields still say what it is.
        const auto* c = static_cast<const AVCodecContext*>(context);
        line.part = c->codec && av_codec_is_encoder(c->codec) ? AvPart::Encoding : AvPart::Decoding;
        line.sound = c->codec_type == AVMEDIA_TYPE_AUDIO;
    } else if (type == avformat_get_class()) {
        // Only a context opened for reading has an input format set; a muxer's has none.
        line.part = static_cast<const AVFormatContext*>(context)->iformat ? AvPart::Reading : AvPart::Writing;
    }
    return line;
}

// Trailing newlines, spaces and full stops go first, so that lines differing only there count as
// repeats. A repeat of the newest line from the same part raises its count, even when the list is
// full; other lines are then dropped.
void Keep(AvLogLine line) {
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == ' ' || line.text.back() == '.'))
        line.text.pop_back();
    if (line.text.empty()) return;
    std::lock_guard lock(gMutex);
    if (!gLines.empty() && gLines.back().text == line.text && gLines.back().part == line.part) {
        ++gLines.back().times;
        return;
    }
    if (gLines.size() < kMostLines) gLines.push_back(std::move(line));
}

void OnLog(void* context, int level, const char* format, va_list args) {
    // The level is in the low byte, as higher bits can carry a colour, and smaller numbers are
    // more severe.
    if ((level & 0xFF) > AV_LOG_ERROR) return;
    // A line may come in pieces; each thread gathers its own.
    thread_local AvLogLine pending;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // Only the first piece of a line sets its part; later ones just add text.
    if (pending.text.empty()) {
        const std::string piece = text;
        pending = Classify(context);
        pending.text = piece;
    } else {
        pending.text += text;
    }
    if (!pending.text.empty() && pending.text.back() == '\n') {
        Keep(std::move(pending));
        // The moved-from line is replaced, so the next piece starts a new one.
        pending = AvLogLine();
    }
}

}  // namespace

void CaptureAvLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(OnLog);
    });
}

std::vector<AvLogLine> TakeAvLog() {
    std::lock_guard lock(gMutex);
    std::vector<AvLogLine> lines;
    lines.swap(gLines);
    return lines;
}

std::vector<AvLogLine> TakeAvLog(std::initializer_list<AvPart> parts) {
    std::lock_guard lock(gMutex);
    std::vector<AvLogLine> taken, left;
    for (AvLogLine& line : gLines)
        (std::find(parts.begin(), parts.end(), line.part) != parts.end() ? taken : left).push_back(std::move(line));
    gLines.swap(left);
    return taken;
}

std::string LastAvError() {
    std::lock_guard lock(gMutex);
    return gLines.empty() ? std::string() : gLines.back().text;
}

// A first line "x" said 3 times, followed by lines said 2 times and once, gives "x, 3 times, and 3
// more messages".
std::string AvDetail(const std::vector<AvLogLine>& lines) {
    if (lines.empty()) return {};
    std::string detail = lines.front().text;
    if (lines.front().times > 1) detail += ", " + std::to_string(lines.front().times) + " times";
    int more = 0;
    for (size_t i = 1; i < lines.size(); ++i) more += lines[i].times;
    if (more > 0) detail += ", and " + std::to_string(more) + " more " + (more == 1 ? "message" : "messages");
    return detail;
}

std::string AvFailure(const std::string& what, int code) {
    std::string text = what;
    if (code < 0) text += ": " + AvErrorText(code);
    // Taking every line keeps this failure's words out of the next message, though only the last
    // is quoted.
    const std::vector<AvLogLine> lines = TakeAvLog();
    if (!lines.empty()) text += " (" + lines.back().text + ")";
    return text;
}

}  // namespace capsule
