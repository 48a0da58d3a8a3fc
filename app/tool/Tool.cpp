#include "app/tool/Tool.h"

#include "app/tool/Command.h"
#include "app/tool/ExitStatus.h"
#include "app/tool/Export.h"
#include "app/tool/Output.h"
#include "app/tool/Png.h"
#include "audio/ExtractSound.h"
#include "payload/Errors.h"
#include "payload/Playhead.h"
#include "payload/Recording.h"
#include "payload/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace capsule {

const char* const kExportOptionsHelp =
    "export options:\n"
    "  -o OUT            .mp4 (H.264, AAC), .webm (VP9, Opus), .mkv (lossless FFV1, FLAC),\n"
    "                    .gif, or DIR/%06d.png for one PNG per picture\n"
    "  --fps N           pictures a second, the cursor gliding between frames (default 25)\n"
    "  --vfr             one picture per recording frame instead, each at its own time\n"
    "  --section S       only section S (default: every section in play order)\n"
    "  --range a,b       frames a to b - 1 of the section\n"
    "  --scale W:H|P%    the size of the pictures (default: the frame's)\n"
    "  --crf N, --preset NAME   quality and speed of the H.264 and VP9 encoders\n"
    "  --no-cursor, --no-clicks, --no-caption, --no-time   leave an overlay out\n"
    "  --progress        key=value lines on stdout instead of the progress bar\n";

int64_t NumberArg(const std::string& flag, const char* value) {
    const auto v = ParseDecimal(value ? value : "");
    if (!v || *v < 0) throw CommandLineError(flag + " needs a number from 0 up, not \"" + (value ? value : "") + "\"");
    return *v;
}

namespace {

// Options of the inspecting commands: argv[0] is the command, argv[1] on the rest.
Args ParseArgs(int argc, char** argv) {
    Args a;
    std::vector<std::string> positional{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--section") {
            const int64_t s = NumberArg(arg, next);
            if (s > 1000) throw CommandLineError("--section " + std::to_string(s) + " is out of range");
            a.section = int(s);
            ++i;
        } else if (arg == "--frame") {
            a.frame = NumberArg(arg, next);
            ++i;
        } else if (arg == "-o" || arg == "--output") {
            if (!next || !*next) throw CommandLineError(arg + " needs a path");
            a.output = next;
            ++i;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--crc") {
            a.crc = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw CommandLineError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) throw CommandLineError(std::string(argv[0]) + " needs one FILE");
    a.command = positional[0];
    a.file = positional[1];
    return a;
}

// Image errors are reported as they happen and decoding goes on.
Notify WarnOnStderr(const std::string& file, const Section& s, const int64_t* frame) {
    return [file, index = s.index, frame](std::string_view text) {
        std::fprintf(stderr, "capsule: %s: section %d, frame %lld: %.*s\n", file.c_str(), index,
                     static_cast<long long>(*frame), int(text.size()), text.data());
    };
}

// --- JSON -----------------------------------------------------------------

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& rawValue) {
        body_ += (body_.empty() ? "" : ", ") + JsonString(key) + ": " + rawValue;
        return *this;
    }
    JsonObject& num(const std::string& key, int64_t v) { return add(key, std::to_string(v)); }
    JsonObject& str(const std::string& key, std::string_view v) { return add(key, JsonString(v)); }
    std::string text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

std::string SettingsJson(const PlaySettings& s) {
    JsonObject o;
    o.num("BackColor", s.BackColor).num("Maximized", s.Maximized).num("UseWindowPos", s.UseWindowPos);
    o.num("WindowLeft", s.WindowLeft).num("WindowTop", s.WindowTop).num("Sizeable", s.Sizeable);
    o.num("LoopPlay", s.LoopPlay).num("AutoScale", s.AutoScale).num("AutoExit", s.AutoExit);
    o.num("ShowTime", s.ShowTime).num("FullScreen", s.FullScreen).num("MenuEnabled", s.MenuEnabled);
    o.num("ControlEnabled", s.ControlEnabled).num("ControlAtStart", s.ControlAtStart);
    o.str("Title", GbkToUtf8(s.Title)).num("ImageCoding", s.ImageCoding);
    o.num("SoundCoding", s.SoundCoding).num("ShowExtractProgress", s.ShowExtractProgress);
    o.num("HasClickList", s.HasClickList).num("ShowClicks", s.ShowClicks);
    return o.text();
}

std::string SectionJson(const Section& s) {
    JsonObject o;
    o.str("name", GbkToUtf8(s.entry.name)).num("start", s.entry.start).num("end", s.entry.end);
    o.num("payload_start", s.footer.PayloadStart).num("video_start", s.videoStart);
    o.add("has_sound", s.hasSound() ? "true" : "false");
    o.add("settings", SettingsJson(s.settings));
    JsonObject stream;
    stream.num("FrameWidth", s.header.FrameWidth()).num("FrameHeight", s.header.FrameHeight());
    stream.num("FrameCount", s.header.FrameCount()).num("FrameInterval", s.header.FrameInterval());
    stream.num("HasCursor", s.header.HasCursorWord());
    o.add("stream", stream.text());
    const CaptionText& c = s.caption;
    JsonObject caption;
    caption.str("Text", GbkToUtf8(c.Text)).num("X", c.X).num("Y", c.Y).num("FontSize", c.FontSize);
    caption.str("FontName", GbkToUtf8(c.FontName)).num("FontColor", c.FontColor);
    caption.num("Bold", c.Bold).num("Italic", c.Italic).num("Underline", c.Underline);
    caption.num("StrikeOut", c.StrikeOut);
    o.add("caption", caption.text());
    std::string keys = "[";
    for (size_t k = 0; k < s.keys.size(); ++k)
        keys += (k ? ", [" : "[") + std::to_string(s.keys[k].frame) + ", " +
                std::to_string(s.keys[k].offset) + "]";
    o.add("seek_index", keys + "]");
    std::string clicks = "[";
    for (size_t j = 0; j + 8 <= s.clickLines.size(); j += 8) {
        clicks += (j ? ", [" : "[");
        for (int f = 0; f < 4; ++f)
            clicks += (f ? ", " : "") + JsonString(GbkToUtf8(s.clickLines[j + size_t(f)]));
        clicks += "]";
    }
    o.add("clicks", clicks + "]");
    return o.text();
}

// --- commands ---------------------------------------------------------------

int Info(const Args& a) {
    auto r = Recording::Open(a.file);
    std::vector<Section> sections;
    for (int i = 0; i < r->sectionCount(); ++i) sections.push_back(r->section(i));
    if (a.json) {
        std::string list;
        for (const Section& s : sections) list += (list.empty() ? "" : ", ") + SectionJson(s);
        std::printf("{\"multi_section\": %s, \"sections\": [%s]}\n", r->multi() ? "true" : "false",
                    list.c_str());
        return 0;
    }
    std::printf("%s: %s, %zu section%s, %lld bytes\n", a.file.c_str(),
                r->multi() ? "multi-section recording" : "single recording", sections.size(),
                sections.size() == 1 ? "" : "s", static_cast<long long>(r->size()));
    for (const Section& s : sections) {
        const auto& h = s.header;
        const auto& st = s.settings;
        std::printf("section %d%s%s%s: bytes [%lld, %lld), video stream at %lld\n", s.index,
                    s.entry.name.empty() ? "" : " \"", GbkToUtf8(s.entry.name).c_str(),
                    s.entry.name.empty() ? "" : "\"", static_cast<long long>(s.entry.start),
                    static_cast<long long>(s.entry.end), static_cast<long long>(s.videoStart));
        std::printf("  %d x %d, %d frames of %d ms (%s), %s, image coding %d\n", h.FrameWidth(),
                    h.FrameHeight(), h.FrameCount(), h.FrameInterval(),
                    FormatPlayTime(h.FrameCount(), h.FrameInterval()).c_str(),
                    h.HasCursor() ? "with cursor" : "no cursor", st.ImageCoding);
        if (s.hasSound())
            std::printf("  sound: %lld bytes, coding %d\n",
                        static_cast<long long>(s.videoStart - s.soundStart()), st.SoundCoding);
        else
            std::printf("  sound: none\n");
        std::printf("  title \"%s\", caption \"%s\"\n", GbkToUtf8(st.Title).c_str(),
                    GbkToUtf8(s.caption.Text).c_str());
        std::printf("  %zu key points, %zu clicks%s\n", s.keys.size(), s.clickLines.size() / 8,
                    st.ShowClicks == 1 ? " (shown)" : "");
        std::printf("  window: %s%s%s%s; loop %d, exit at end %d, auto scale %d, show time %d\n",
                    st.FullScreen ? "full screen" : "framed", st.Maximized ? ", maximised" : "",
                    st.Sizeable == 1 ? ", sizeable" : "", st.UseWindowPos == 1 ? ", placed" : "",
                    st.LoopPlay, st.AutoExit, st.AutoScale, st.ShowTime);
    }
    return 0;
}

int Frame(const Args& a) {
    if (!a.frame) throw CommandLineError("frame needs --frame N");
    if (a.output.empty()) throw CommandLineError("frame needs -o OUT.png");
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    if (*a.frame >= s.header.FrameCount())
        throw Error(ErrorKind::Usage, "section " + std::to_string(s.index) + " has " +
                                          std::to_string(s.header.FrameCount()) +
                                          " frames; there is no frame " + std::to_string(*a.frame));
    const int64_t target = *a.frame;
    auto playhead = r->playhead(s, WarnOnStderr(a.file, s, &target));
    Bitmap picture(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState cursor;
    if (!playhead->RenderToFrame(target, picture, cursor))
        throw PayloadError("section " + std::to_string(s.index) + ": frame " +
                               std::to_string(*a.frame) + " cannot be rebuilt from its key frame",
                           -1, s.index);
    WriteFileAtomically(a.output, EncodePng(picture));
    return 0;
}

int Frames(const Args& a) {
    if (a.output.empty() && !a.crc) throw CommandLineError("frames needs -o DIR or --crc");
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    if (!a.crc && ::mkdir(a.output.c_str(), 0777) != 0 && errno != EEXIST)
        throw Error(ErrorKind::CannotCreate, "cannot create " + a.output + ": " + std::strerror(errno));
    int64_t current = 0;
    auto playhead = r->playhead(s, WarnOnStderr(a.file, s, &current));
    RowCrc crc;
    DecodeSequentially(*playhead, [&](int64_t n, const Bitmap& picture, const CursorState&) {
        if (a.crc) {
            // Frame 0 paints all rows; later frames only what changed.
            const uint32_t value = n == 0 ? crc.update(picture, 0, picture.height)
                                          : crc.update(picture, playhead->dirtyTop(), playhead->dirtyBottom());
            std::printf("%lld,%08x\n", static_cast<long long>(n), value);
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(n));
            WriteFileAtomically(a.output + name, EncodePng(picture));
        }
        current = n + 1;
        return true;
    });
    return 0;
}

int Audio(const Args& a) {
    if (a.output.empty()) throw CommandLineError("audio needs -o OUT.wav");
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    if (!s.hasSound())
        throw PayloadError("section " + std::to_string(s.index) + " has no sound track", s.entry.start,
                           s.index);
    AtomicOutput out(a.output);
    StreamReader block = r->soundBlock(s);
    ExtractSoundOrThrow(out.temporaryPath(), block, s.settings.SoundCoding);
    out.commit();
    return 0;
}

// How a command's words are read.
enum class Words {
    Inspect,        // one FILE and the inspecting options (ParseArgs)
    RecordingLine,  // FILE, then words the command reads itself (play: the recording's)
    Own,            // the command reads its own options from Args::rest
};

struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    CommandFn run;                   // null for the media commands:
    CommandFn MediaCommands::*media;  // run by capsule-media, or by the table the caller gives
    Words words;
};

constexpr Command kCommands[] = {
    {"play", "FILE [nowav | playfromto(a,b)]", "plays any recording without running it", nullptr,
     &MediaCommands::play, Words::RecordingLine},
    {"info", "FILE [--json]", "sections, settings, stream, caption, key points and clicks", Info, nullptr,
     Words::Inspect},
    {"frame", "FILE [--section S] --frame N -o OUT.png", "the picture of frame N", Frame, nullptr, Words::Inspect},
    {"frames", "FILE [--section S] (-o DIR | --crc)",
     "every frame as DIR/000000.png ..., or one line per frame: index,crc32", Frames, nullptr, Words::Inspect},
    {"audio", "FILE [--section S] -o OUT.wav", "the section's sound track as stored", Audio, nullptr, Words::Inspect},
    {"verify", "FILE [--json]", "reads everything a player would and lists every problem (65 if any)", Verify, nullptr,
     Words::Inspect},
    {"thumbnail", "FILE OUT.png SIZE", "a picture of a telling frame, its longer side SIZE pixels", Thumbnail, nullptr,
     Words::Own},
    {"pack",
     "DIR|VIDEO -o OUT [--wav FILE] [--manifest FILE] [--coding 0|1|2] [--sound-coding 1|2|3] [--player PATH]",
     "a recording made of DIR's PNG frames in name order, or of a video file", nullptr, &MediaCommands::pack, Words::Own},
    {"join", "FILE... -o OUT [--names A,B,...] [--player PATH]", "one file of the recordings' sections", Join, nullptr,
     Words::Own},
    {"split", "FILE -o DIR [--player PATH]", "each section as DIR/section-NN.capsule", Split, nullptr, Words::Own},
    {"export", "FILE -o OUT.{mp4,webm,mkv,gif} | -o DIR/%06d.png [options]",
     "the recording as the player shows it, with its sound, as a video", nullptr,
     &MediaCommands::exportVideo, Words::RecordingLine},
};

std::string Usage() {
    std::string text;
    for (const Command& c : kCommands)
        text += std::string(text.empty() ? "usage: " : "       ") + "capsule " + c.name + " " + c.synopsis + "\n";
    text += "\n";
    for (const Command& c : kCommands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
        text += line;
    }
    text += std::string("\n") + kExportOptionsHelp;
    text +=
        "\nSections and frames count from 0. --crc prints one line per frame:\n"
        "the frame number, a comma and the CRC-32 of its pixels (32-bit B,G,R,A\n"
        "bytes, rows top-down) in 8 hexadecimal digits.\n"
        "Exit status: 0 done, 64 wrong command line, 65 damaged recording,\n"
        "66 unreadable file, 73 output cannot be created, 74 output cannot be written,\n"
        "130 export stopped (Ctrl-C).\n";
    return text;
}

}  // namespace

int RunTool(int argc, char** argv, const MediaCommands* media) {
    std::string file;
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("capsule %s\n", CAPSULE_VERSION);
            return 0;
        }
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (argc < 2) throw CommandLineError("no command given");
        const Command* command = nullptr;
        for (const Command& c : kCommands)
            if (argv[1] == std::string_view(c.name)) command = &c;
        if (!command) throw CommandLineError("unknown command \"" + std::string(argv[1]) + "\"");
        if (command->media && !media) ExecMediaTool(argv);
        Args a;
        if (command->words == Words::RecordingLine) {
            if (argc < 3) throw CommandLineError(std::string(command->name) + " needs a FILE");
            a.command = command->name;
            a.file = argv[2];
            a.rest.assign(argv + 3, argv + argc);
        } else if (command->words == Words::Own) {
            a.command = command->name;
            a.rest.assign(argv + 2, argv + argc);
            if (!a.rest.empty()) a.file = a.rest[0];
        } else {
            a = ParseArgs(argc - 1, argv + 1);
        }
        a.argv0 = argv[0];
        file = a.file;
        return command->media ? (media->*command->media)(a) : command->run(a);
    } catch (const Error& e) {
        std::string where;
        if (e.kind() == ErrorKind::Damaged && !file.empty()) where = file + ": ";
        std::string at;
        if (e.kind() == ErrorKind::Damaged && e.offset() >= 0) at = " (at offset " + HexOffset(e.offset()) + ")";
        std::fprintf(stderr, "capsule: %s%s%s\n", where.c_str(), e.what(), at.c_str());
        if (dynamic_cast<const CommandLineError*>(&e)) std::fputs(Usage().c_str(), stderr);
        return ExitStatus(e.kind());
    }
}

}  // namespace capsule
