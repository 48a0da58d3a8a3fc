// capsule info FILE [--json] [-o OUT]: sections, settings, stream, caption,
// key points and clicks.

#include "app/tool/Command.h"
#include "app/tool/ImageWarnings.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/Recording.h"
#include "payload/Text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace capsule {

namespace {

// Control characters as \u escapes: DEL and C1 too, which JSON would let
// through raw, so that a recording's texts cannot steer a terminal that shows
// the JSON either.
std::string JsonString(std::string_view utf8) {
    // Expects UTF-8, so callers convert GBK texts first. Other bytes from 0x80 up are copied
    // through unchanged.
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool c1 = c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f || c1) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c1 ? static_cast<unsigned char>(utf8[++i]) : c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Collects members in the order they are added and puts the braces round them only in text().
// Duplicate keys are not detected, so the caller must keep them distinct.
class JsonObject {
public:
    // rawValue is inserted unquoted and must already be valid JSON, such as a number, true, or a
    // nested object or array. Texts go through str() instead, which quotes and escapes them.
    // Returning the object allows calls to be chained.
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

// Flags are written as their stored numbers and not as true or false, so a value other than 0 or 1
// stays visible.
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

// Nested objects and arrays are built as text first and then put in with add(), since str() would
// quote them.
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
    // Each key point becomes a pair of frame and offset, for example [[0, 512], [50, 9000]], and
    // no key points give [].
    std::string keys = "[";
    for (size_t k = 0; k < s.keys.size(); ++k)
        keys += (k ? ", [" : "[") + std::to_string(s.keys[k].frame) + ", " +
                std::to_string(s.keys[k].offset) + "]";
    o.add("seek_index", keys + "]");
    std::string clicks = "[";
    // A click takes 8 lines. The condition drops an incomplete group at the end: 20 lines give
    // clicks at 0 and 8, while 16 + 8 exceeds 20. This agrees with the division by 8 in the plain
    // output.
    for (size_t j = 0; j + 8 <= s.clickLines.size(); j += 8) {
        clicks += (j ? ", [" : "[");
        // Only the first 4 of the 8 lines are shown, as strings, in stored order.
        for (int f = 0; f < 4; ++f)
            clicks += (f ? ", " : "") + JsonString(GbkToUtf8(s.clickLines[j + size_t(f)]));
        clicks += "]";
    }
    o.add("clicks", clicks + "]");
    return o.text();
}

}  // namespace

// Reads all sections before making any text and writes the text in one go at the end, so an
// exception from a section leaves no partial output.
int Info(const Args& a) {
    std::string output;
    bool json = false;
    const std::string& file = a.oneFile(OptionParser("info")
                                            .flag("--json", [&] { json = true; })
                                            .value("-o", [&](const std::string& v) { output = v; }, "--output")
                                            .parse(a.rest));
    CheckOutputFile(output, {file}, true);
    auto r = Recording::Open(file);
    std::vector<Section> sections;
    for (int i = 0; i < r->sectionCount(); ++i) sections.push_back(r->section(i));
    std::string text;
    auto say = [&text](const char* format, auto... values) {
        char line[512];
        std::snprintf(line, sizeof line, format, values...);
        text += line;
    };
    if (json) {
        std::string list;
        for (const Section& s : sections) list += (list.empty() ? "" : ", ") + SectionJson(s);
        // The list is wrapped even for a single section, so a reader of the JSON can treat both
        // kinds of recording alike.
        text = std::string("{\"multi_section\": ") + (r->multi() ? "true" : "false") + ", \"sections\": [" + list +
               "]}\n";
        WriteText(output, text);
        return 0;
    }
    text = Printable(file);
    say(": %s, %zu section%s, %lld bytes\n", r->multi() ? "multi-section recording" : "single recording",
        sections.size(), sections.size() == 1 ? "" : "s", static_cast<long long>(r->size()));
    for (const Section& s : sections) {
        const auto& h = s.header;
        const auto& st = s.settings;
        const std::string name = s.entry.name.empty() ? "" : " \"" + Printable(GbkToUtf8(s.entry.name)) + "\"";
        // The range is half-open: the end offset is the first byte after the section.
        say("section %d%s: bytes [%lld, %lld), video stream at %lld\n", s.index, name.c_str(),
            static_cast<long long>(s.entry.start), static_cast<long long>(s.entry.end),
            static_cast<long long>(s.videoStart));
        say("  %d x %d, %d frames of %d ms (%s), %s, image coding %d\n", h.FrameWidth(), h.FrameHeight(),
            h.FrameCount(), h.FrameInterval(), FormatPlayTime(h.FrameCount(), h.FrameInterval()).c_str(),
            h.HasCursor() ? "with cursor" : "no cursor", st.ImageCoding);
        // The sound lies directly before the video stream, so its size is the distance between the
        // two starts: 1000 and 5000 give 4000 bytes.
        if (s.hasSound())
            say("  sound: %lld bytes, coding %d\n", static_cast<long long>(s.videoStart - s.soundStart()),
                st.SoundCoding);
        else
            say("  sound: none\n");
        // Appended directly and not through say, whose 512-byte buffer would cut a long title or
        // caption.
        text += "  title \"" + Printable(GbkToUtf8(st.Title)) + "\", caption \"" + Printable(GbkToUtf8(s.caption.Text)) +
                "\"\n";
        say("  %zu key points, %zu clicks%s\n", s.keys.size(), s.clickLines.size() / 8,
            st.ShowClicks == 1 ? " (shown)" : "");
        // Full screen and maximised count as set at any value but 0, sizeable and placed only at
        // 1; --json shows the stored numbers.
        say("  window: %s%s%s%s; loop %d, exit at end %d, auto scale %d, show time %d\n",
            st.FullScreen ? "full screen" : "framed", st.Maximized ? ", maximised" : "",
            st.Sizeable == 1 ? ", sizeable" : "", st.UseWindowPos == 1 ? ", placed" : "", st.LoopPlay, st.AutoExit,
            st.AutoScale, st.ShowTime);
    }
    WriteText(output, text);
    return 0;
}

}  // namespace capsule
