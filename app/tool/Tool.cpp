#include "app/tool/Tool.h"

#include "app/tool/Command.h"
#include "app/tool/ExitStatus.h"
#include "app/tool/Help.h"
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

int64_t NumberArg(const std::string& flag, const char* value) {
    const auto v = ParseDecimal(value ? value : "");
    if (!v || *v < 0) throw CommandLineError(flag + " needs a number from 0 up, not \"" + (value ? value : "") + "\"");
    return *v;
}

namespace {

// Options of the inspecting commands: argv[0] is the command, argv[1] on the
// rest; `accepted` lists the options this command takes ("--section -o ...").
Args ParseArgs(int argc, char** argv, std::string_view accepted) {
    Args a;
    std::vector<std::string> positional{argv[0]};
    bool options = true;
    auto takes = [&](const std::string& flag) {
        if (accepted.find(flag + " ") == std::string_view::npos)
            throw CommandLineError(std::string(argv[0]) + " has no option " + flag);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        const std::string flag = arg == "--output" ? "-o" : arg;
        if (flag == "--section" || flag == "--frame" || flag == "-o" || flag == "--json" || flag == "--crc") takes(flag);
        if (flag == "--section") {
            const int64_t s = NumberArg(arg, next);
            if (s > 1000) throw CommandLineError("--section " + std::to_string(s) + " is out of range");
            a.section = int(s);
            ++i;
        } else if (flag == "--frame") {
            a.frame = NumberArg(arg, next);
            ++i;
        } else if (flag == "-o") {
            if (!next || !*next) throw CommandLineError(arg + " needs a path");
            a.output = next;
            ++i;
        } else if (flag == "--json") {
            a.json = true;
        } else if (flag == "--crc") {
            a.crc = true;
        } else {
            throw CommandLineError("unknown option " + arg);
        }
    }
    if (positional.size() != 2) throw CommandLineError(std::string(argv[0]) + " needs one FILE");
    a.command = positional[0];
    a.file = positional[1];
    return a;
}

// Damaged images are reported as they are met, left unpainted, and decoding
// goes on; the command then ends as for a damaged recording, its output
// written all the same.
class ImageWarnings {
public:
    ImageWarnings(std::string file, const Section& s, const int64_t* frame)
        : file_(std::move(file)), section_(s.index), frame_(frame) {}

    Notify notify() {
        return [this](std::string_view text) {
            ++count_;
            std::string at;
            if (playhead_ && playhead_->imageOffset() >= 0) at = ", offset " + HexOffset(playhead_->imageOffset());
            std::fprintf(stderr, "capsule: %s: section %d, frame %lld%s: %s\n", file_.c_str(), section_,
                         static_cast<long long>(*frame_), at.c_str(), InEnglish(text).c_str());
        };
    }
    void watch(const Playhead& playhead) { playhead_ = &playhead; }
    // 0, or 65 after a closing line when anything was damaged.
    int status() const {
        if (count_ == 0) return 0;
        std::fprintf(stderr, "capsule: %s: damaged: %d image%s could not be decoded and %s left unpainted\n",
                     file_.c_str(), count_, count_ == 1 ? "" : "s", count_ == 1 ? "was" : "were");
        return ExitStatus(ErrorKind::Damaged);
    }

private:
    std::string file_;
    int section_;
    const int64_t* frame_;
    const Playhead* playhead_ = nullptr;
    int count_ = 0;
};

// Text for an output: standard output, or a file written whole.
void WriteText(const std::string& output, const std::string& text) {
    if (output.empty()) {
        std::fputs(text.c_str(), stdout);
        return;
    }
    std::fflush(stdout);
    WriteFileAtomically(output, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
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
    CheckOutputFile(a.output, {a.file}, true);
    auto r = Recording::Open(a.file);
    std::vector<Section> sections;
    for (int i = 0; i < r->sectionCount(); ++i) sections.push_back(r->section(i));
    std::string text;
    auto say = [&text](const char* format, auto... values) {
        char line[512];
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    if (a.json) {
        std::string list;
        for (const Section& s : sections) list += (list.empty() ? "" : ", ") + SectionJson(s);
        text = std::string("{\"multi_section\": ") + (r->multi() ? "true" : "false") + ", \"sections\": [" + list +
               "]}\n";
        WriteText(a.output, text);
        return 0;
    }
    text = a.file;
    say(": %s, %zu section%s, %lld bytes\n", r->multi() ? "multi-section recording" : "single recording",
        sections.size(), sections.size() == 1 ? "" : "s", static_cast<long long>(r->size()));
    for (const Section& s : sections) {
        const auto& h = s.header;
        const auto& st = s.settings;
        const std::string name = s.entry.name.empty() ? "" : " \"" + GbkToUtf8(s.entry.name) + "\"";
        say("section %d%s: bytes [%lld, %lld), video stream at %lld\n", s.index, name.c_str(),
            static_cast<long long>(s.entry.start), static_cast<long long>(s.entry.end),
            static_cast<long long>(s.videoStart));
        say("  %d x %d, %d frames of %d ms (%s), %s, image coding %d\n", h.FrameWidth(), h.FrameHeight(),
            h.FrameCount(), h.FrameInterval(), FormatPlayTime(h.FrameCount(), h.FrameInterval()).c_str(),
            h.HasCursor() ? "with cursor" : "no cursor", st.ImageCoding);
        if (s.hasSound())
            say("  sound: %lld bytes, coding %d\n", static_cast<long long>(s.videoStart - s.soundStart()),
                st.SoundCoding);
        else
            say("  sound: none\n");
        text += "  title \"" + GbkToUtf8(st.Title) + "\", caption \"" + GbkToUtf8(s.caption.Text) + "\"\n";
        say("  %zu key points, %zu clicks%s\n", s.keys.size(), s.clickLines.size() / 8,
            st.ShowClicks == 1 ? " (shown)" : "");
        say("  window: %s%s%s%s; loop %d, exit at end %d, auto scale %d, show time %d\n",
            st.FullScreen ? "full screen" : "framed", st.Maximized ? ", maximised" : "",
            st.Sizeable == 1 ? ", sizeable" : "", st.UseWindowPos == 1 ? ", placed" : "", st.LoopPlay, st.AutoExit,
            st.AutoScale, st.ShowTime);
    }
    WriteText(a.output, text);
    return 0;
}

int Frame(const Args& a) {
    if (!a.frame) throw CommandLineError("frame needs --frame N");
    if (a.output.empty()) throw CommandLineError("frame needs -o OUT.png");
    CheckOutputFile(a.output, {a.file}, true);
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    if (*a.frame >= s.header.FrameCount())
        throw Error(ErrorKind::Usage, "section " + std::to_string(s.index) + " has " +
                                          std::to_string(s.header.FrameCount()) +
                                          " frames; there is no frame " + std::to_string(*a.frame));
    int64_t current = *a.frame;
    ImageWarnings warnings(a.file, s, &current);
    auto playhead = r->playhead(s, warnings.notify());
    warnings.watch(*playhead);
    Bitmap picture(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState cursor;
    playhead->RenderToFrameAnyway(*a.frame, picture, cursor);
    WriteFileAtomically(a.output, EncodePng(picture));
    return warnings.status();
}

int Frames(const Args& a) {
    if (a.output.empty() && !a.crc) throw CommandLineError("frames needs -o DIR or --crc");
    if (a.crc) CheckOutputFile(a.output, {a.file}, true);
    else CheckOutputFolder(a.output, {a.file});
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    int64_t current = 0;
    ImageWarnings warnings(a.file, s, &current);
    auto playhead = r->playhead(s, warnings.notify());
    warnings.watch(*playhead);
    std::optional<OutputFolder> folder;
    std::optional<AtomicOutput> lines;
    if (a.crc) lines.emplace(a.output.empty() ? "-" : a.output);
    else folder.emplace(a.output);
    RowCrc crc;
    DecodeSequentially(*playhead, [&](int64_t n, const Bitmap& picture, const CursorState&) {
        if (a.crc) {
            // Frame 0 paints all rows; later frames only what changed.
            const uint32_t value = n == 0 ? crc.update(picture, 0, picture.height)
                                          : crc.update(picture, playhead->dirtyTop(), playhead->dirtyBottom());
            char line[40];
            const int length = std::snprintf(line, sizeof line, "%lld,%08x\n", static_cast<long long>(n), value);
            lines->write(std::span(reinterpret_cast<const uint8_t*>(line), size_t(length)));
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(n));
            WriteNewFile(folder->path() + name, EncodePng(picture));
        }
        current = n + 1;
        return true;
    });
    if (lines) lines->commit();
    if (folder) folder->commit();
    return warnings.status();
}

int Audio(const Args& a) {
    if (a.output.empty()) throw CommandLineError("audio needs -o OUT.wav");
    CheckOutputFile(a.output, {a.file}, true);
    auto r = Recording::Open(a.file);
    const Section s = r->section(a.section);
    if (!s.hasSound())
        throw Error(ErrorKind::Usage, "section " + std::to_string(s.index) + " has no sound track");
    AtomicOutput out(a.output);
    StreamReader block = r->soundBlock(s);
    ExtractSoundOrThrow(out.fd(), block, s.settings.SoundCoding);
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
    const char* options;             // what ParseArgs accepts for an inspecting command
    CommandFn run;                   // null for the media commands:
    CommandFn MediaCommands::*media;  // run by capsule-media, or by the table the caller gives
    Words words;
};

// What each command runs; what it is for and what it takes are described in Help.cpp.
constexpr Command kCommands[] = {
    {"play", "", nullptr, &MediaCommands::play, Words::RecordingLine},
    {"info", "-o --json ", Info, nullptr, Words::Inspect},
    {"frame", "--section --frame -o ", Frame, nullptr, Words::Inspect},
    {"frames", "--section -o --crc ", Frames, nullptr, Words::Inspect},
    {"audio", "--section -o ", Audio, nullptr, Words::Inspect},
    {"verify", "--json ", Verify, nullptr, Words::Inspect},
    {"thumbnail", "", Thumbnail, nullptr, Words::Own},
    {"pack", "", nullptr, &MediaCommands::pack, Words::Own},
    {"join", "", Join, nullptr, Words::Own},
    {"split", "", Split, nullptr, Words::Own},
    {"export", "", nullptr, &MediaCommands::exportVideo, Words::RecordingLine},
};

}  // namespace

int RunTool(int argc, char** argv, const MediaCommands* media) {
    std::string file;
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("capsule %s\n", CAPSULE_VERSION);
            return 0;
        }
        if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        }
        if (argc >= 2 && std::strcmp(argv[1], "--manual") == 0) {
            std::fputs(ManualPage(CAPSULE_VERSION).c_str(), stdout);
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
            // "--" before FILE lets a file be named "-x".
            const int at = argc >= 3 && std::strcmp(argv[2], "--") == 0 ? 3 : 2;
            if (argc <= at) throw CommandLineError(std::string(command->name) + " needs a FILE");
            a.command = command->name;
            a.file = argv[at];
            a.rest.assign(argv + at + 1, argv + argc);
        } else if (command->words == Words::Own) {
            a.command = command->name;
            a.rest.assign(argv + 2, argv + argc);
            for (const std::string& word : a.rest)
                if (word != "--") {
                    a.file = word;
                    break;
                }
        } else {
            a = ParseArgs(argc - 1, argv + 1, command->options);
        }
        a.argv0 = argv[0];
        file = a.file;
        return command->media ? (media->*command->media)(a) : command->run(a);
    } catch (const Error& e) {
        std::string where;
        const std::string& concerned = e.file().empty() ? file : e.file();
        if (e.kind() == ErrorKind::Damaged && !concerned.empty()) where = concerned + ": ";
        std::string at;
        if (e.kind() == ErrorKind::Damaged && e.offset() >= 0) at = " (at offset " + HexOffset(e.offset()) + ")";
        std::fflush(stdout);
        std::fprintf(stderr, "capsule: %s%s%s\n", where.c_str(), InEnglish(e.what()).c_str(), at.c_str());
        if (dynamic_cast<const CommandLineError*>(&e)) std::fputs(HelpText().c_str(), stderr);
        return ExitStatus(e.kind());
    }
}

}  // namespace capsule
