#include "app/tool/Tool.h"

#include "app/tool/Output.h"
#include "app/tool/Png.h"
#include "audio/ExtractSound.h"
#include "payload/Errors.h"
#include "payload/FileSource.h"
#include "payload/Layout.h"
#include "payload/Records.h"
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

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitDamaged = 65;
constexpr int kExitNoInput = 66;

constexpr const char* kUsage =
    "usage: capsule info FILE [--json]\n"
    "       capsule frame FILE [--section S] --frame N -o OUT.png\n"
    "       capsule frames FILE [--section S] (-o DIR | --crc)\n"
    "       capsule audio FILE [--section S] -o OUT.wav\n"
    "Sections and frames count from 0. --crc prints one line per frame:\n"
    "the frame number, a comma and the CRC-32 of its pixels (32-bit B,G,R,A\n"
    "bytes, rows top-down) in 8 hexadecimal digits.\n";

struct UsageError {
    std::string message;
    bool showUsage = true;  // false: the command line was well formed but asks for what is not there
};

struct Args {
    std::string command, file, output;
    int section = 0;
    std::optional<int64_t> frame;
    bool json = false, crc = false;
};

int64_t NumberArg(const std::string& flag, const char* value) {
    const auto v = ParseDecimal(value ? value : "");
    if (!v || *v < 0) throw UsageError{flag + " needs a number from 0 up, not \"" + (value ? value : "") + "\""};
    return *v;
}

Args ParseArgs(int argc, char** argv) {
    Args a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--section") {
            const int64_t s = NumberArg(arg, next);
            if (s > 1000) throw UsageError{"--section " + std::to_string(s) + " is out of range"};
            a.section = int(s);
            ++i;
        } else if (arg == "--frame") {
            a.frame = NumberArg(arg, next);
            ++i;
        } else if (arg == "-o" || arg == "--output") {
            if (!next || !*next) throw UsageError{arg + " needs a path"};
            a.output = next;
            ++i;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--crc") {
            a.crc = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + arg};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) throw UsageError{"expected a command and a FILE"};
    a.command = positional[0];
    a.file = positional[1];
    return a;
}

// The recording, its section table and the chosen section.
struct Opened {
    std::unique_ptr<RecordingFile> file;
    SectionTable table;
};

Opened Open(const Args& a) {
    Opened o;
    o.file = RecordingFile::Open(a.file);
    o.table = ReadSectionTable(*o.file);
    return o;
}

Section LoadChosen(Opened& o, const Args& a) {
    const int count = int(o.table.sections.size());
    if (a.section >= count)
        throw UsageError{"there is no section " + std::to_string(a.section) + " (the file has " +
                             std::to_string(count) + ")",
                         false};
    return LoadSection(*o.file, o.table.sections[size_t(a.section)], a.section);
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
    Opened o = Open(a);
    std::vector<Section> sections;
    for (size_t i = 0; i < o.table.sections.size(); ++i)
        sections.push_back(LoadSection(*o.file, o.table.sections[i], int(i)));
    if (a.json) {
        std::string list;
        for (const Section& s : sections) list += (list.empty() ? "" : ", ") + SectionJson(s);
        std::printf("{\"multi_section\": %s, \"sections\": [%s]}\n", o.table.multi ? "true" : "false",
                    list.c_str());
        return 0;
    }
    std::printf("%s: %s, %zu section%s, %lld bytes\n", a.file.c_str(),
                o.table.multi ? "multi-section recording" : "single recording", sections.size(),
                sections.size() == 1 ? "" : "s", static_cast<long long>(o.file->size()));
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
    if (!a.frame) throw UsageError{"frame needs --frame N"};
    if (a.output.empty()) throw UsageError{"frame needs -o OUT.png"};
    Opened o = Open(a);
    const Section s = LoadChosen(o, a);
    if (*a.frame >= s.header.FrameCount())
        throw UsageError{"section " + std::to_string(s.index) + " has " +
                         std::to_string(s.header.FrameCount()) + " frames; there is no frame " +
                             std::to_string(*a.frame),
                         false};
    const int64_t target = *a.frame;
    FrameReader reader(*o.file, s, WarnOnStderr(a.file, s, &target));
    Bitmap picture(s.header.FrameWidth(), s.header.FrameHeight());
    CursorState cursor;
    if (!reader.RenderToFrame(target, picture, cursor))
        throw PayloadError("section " + std::to_string(s.index) + ": frame " +
                               std::to_string(*a.frame) + " cannot be rebuilt from its key frame",
                           -1);
    WriteFileAtomically(a.output, EncodePng(picture));
    return 0;
}

int Frames(const Args& a) {
    if (a.output.empty() && !a.crc) throw UsageError{"frames needs -o DIR or --crc"};
    Opened o = Open(a);
    const Section s = LoadChosen(o, a);
    if (!a.crc && ::mkdir(a.output.c_str(), 0777) != 0 && errno != EEXIST)
        throw OutputError{73, "cannot create " + a.output + ": " + std::strerror(errno)};
    int64_t current = 0;
    FrameReader reader(*o.file, s, WarnOnStderr(a.file, s, &current));
    RowCrc crc;
    DecodeSequentially(reader,
                       [&](int64_t n, const Bitmap& picture, const CursorState&) {
                           if (a.crc) {
                               // Frame 0 paints all rows; later frames only what changed.
                               const uint32_t value = n == 0 ? crc.update(picture, 0, picture.height)
                                                             : crc.update(picture, reader.dirtyTop(), reader.dirtyBottom());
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
    if (a.output.empty()) throw UsageError{"audio needs -o OUT.wav"};
    Opened o = Open(a);
    const Section s = LoadChosen(o, a);
    if (!s.hasSound())
        throw PayloadError("section " + std::to_string(s.index) + " has no sound track", s.entry.start);
    AtomicOutput out(a.output);
    std::vector<std::string> messages;
    ExtractContext context;
    context.notify = [&](std::string_view m) { messages.emplace_back(m); };
    StreamReader block(*o.file, s.soundStart(), s.videoStart, "sound block of section " + std::to_string(s.index));
    if (ExtractSound(context, out.temporaryPath(), block, s.settings.SoundCoding) != 1) {
        const std::string why = messages.empty() ? "the sound cannot be extracted" : messages.back();
        if (why == kMsgCannotCreate) throw OutputError{73, "cannot create " + a.output};
        throw PayloadError("section " + std::to_string(s.index) + ": " + why, -1);
    }
    out.commit();
    return 0;
}

}  // namespace

int RunTool(int argc, char** argv) {
    std::string file;
    try {
        const Args a = ParseArgs(argc, argv);
        file = a.file;
        if (a.command == "info") return Info(a);
        if (a.command == "frame") return Frame(a);
        if (a.command == "frames") return Frames(a);
        if (a.command == "audio") return Audio(a);
        throw UsageError{"unknown command \"" + a.command + "\""};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "capsule: %s\n%s", e.message.c_str(), e.showUsage ? kUsage : "");
        return kExitUsage;
    } catch (const FileAccessError& e) {
        std::fprintf(stderr, "capsule: %s\n", e.what());
        return kExitNoInput;
    } catch (const PayloadError& e) {
        if (e.offset() >= 0)
            std::fprintf(stderr, "capsule: %s: %s (at offset %s)\n", file.c_str(), e.what(),
                         HexOffset(e.offset()).c_str());
        else
            std::fprintf(stderr, "capsule: %s: %s\n", file.c_str(), e.what());
        return kExitDamaged;
    } catch (const OutputError& e) {
        std::fprintf(stderr, "capsule: %s\n", e.message.c_str());
        return e.status;
    }
}

}  // namespace capsule
