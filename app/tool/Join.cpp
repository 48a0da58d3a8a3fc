// capsule join A B ... -o OUT: one file of several sections, each copied as it
// is stored; and capsule split FILE -o DIR: each section as a recording of its own.

#include "app/tool/Command.h"
#include "app/tool/Files.h"
#include "app/tool/Output.h"
#include "payload/Layout.h"
#include "payload/Recording.h"
#include "payload/Text.h"
#include "payload/Writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace capsule {

namespace {

struct JoinOptions {
    std::vector<std::string> files, names;
    std::string output, player;
};

std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(list.substr(from, comma - from));
    names.push_back(list.substr(from));
    return names;
}

JoinOptions ParseJoinArgs(const std::vector<std::string>& words, bool join) {
    JoinOptions o;
    bool options = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options && w == "--") {
            options = false;
            continue;
        }
        if (!options) {
            o.files.push_back(w);
            continue;
        }
        auto value = [&]() -> std::string {
            if (i + 1 >= words.size() || words[i + 1].empty()) throw CommandLineError(w + " needs a value");
            return words[++i];
        };
        if (w == "-o" || w == "--output") o.output = value();
        else if (w == "--player") o.player = value();
        else if (join && w == "--names") o.names = SplitNames(value());
        else if (w.size() > 1 && w[0] == '-') throw CommandLineError("unknown option " + w);
        else o.files.push_back(w);
    }
    if (join && o.files.empty()) throw CommandLineError("join needs the recordings to join");
    if (!join && o.files.size() != 1) throw CommandLineError("split needs one FILE");
    if (o.output.empty()) throw CommandLineError(std::string(join ? "join needs -o OUT" : "split needs -o DIR"));
    return o;
}

// Section i's bytes, checked to read as a section first.
std::vector<uint8_t> SectionBytes(Recording& r, int i) {
    const Section s = r.section(i);
    std::vector<uint8_t> bytes(size_t(s.entry.end - s.entry.start));
    r.file().readAt(s.entry.start, bytes.data(), bytes.size());
    return bytes;
}

// The name a section goes by: its entry's in a multi-section file, else its title.
std::string SectionName(Recording& r, int i) {
    const std::string gbk = r.multi() ? r.entry(i).name : r.settings(i).Title;
    return GbkToUtf8(gbk);
}

}  // namespace

int Join(const Args& a) {
    const JoinOptions o = ParseJoinArgs(a.rest, true);
    CheckOutputFile(o.output, o.files);
    if (!o.player.empty()) CheckOutputFile(o.output, {o.player});
    std::vector<StoredSection> sections;
    for (const std::string& file : o.files) {
        try {
            auto r = Recording::Open(file);
            for (int i = 0; i < r->sectionCount(); ++i) sections.push_back({SectionName(*r, i), SectionBytes(*r, i)});
        } catch (Error& e) {
            // Messages name the file that is at fault, not the first one given.
            e.setFile(file);
            throw;
        }
    }
    if (sections.size() > size_t(kMaxSections))
        throw Error(ErrorKind::Usage, "a file holds at most " + std::to_string(kMaxSections) + " sections; these hold " +
                                          std::to_string(sections.size()));
    if (!o.names.empty() && o.names.size() != sections.size())
        throw CommandLineError("--names gives " + std::to_string(o.names.size()) + " names for " +
                               std::to_string(sections.size()) + " sections");
    for (size_t i = 0; i < o.names.size(); ++i) {
        if (Utf8ToGbk(o.names[i]).size() >= 52) throw CommandLineError("the name \"" + o.names[i] + "\" is too long");
        sections[i].name = o.names[i];
    }
    for (auto& s : sections)
        if (Utf8ToGbk(s.name).size() >= 52) s.name.clear();
    const std::vector<uint8_t> player = ReadPlayer(o.player);
    WriteRecordingFile(o.output, JoinStoredSections(player, sections), !player.empty());
    std::printf("%s: %zu sections\n", o.output.c_str(), sections.size());
    return 0;
}

int Split(const Args& a) {
    const JoinOptions o = ParseJoinArgs(a.rest, false);
    CheckOutputFolder(o.output, o.files);
    auto r = Recording::Open(o.files[0]);
    const std::vector<uint8_t> player = ReadPlayer(o.player);
    // Every section is checked before anything is written.
    std::vector<std::vector<uint8_t>> sections;
    for (int i = 0; i < r->sectionCount(); ++i) sections.push_back(SectionBytes(*r, i));
    OutputFolder folder(o.output);
    std::vector<std::string> names;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::vector<uint8_t> file = player;
        const auto section = StandAloneSection(sections[i], int64_t(player.size()));
        file.insert(file.end(), section.begin(), section.end());
        char name[48];
        std::snprintf(name, sizeof name, "/section-%02zu%s", i, player.empty() ? ".capsule" : "");
        WriteNewFile(folder.path() + name, file, !player.empty());
        names.push_back(o.output + name);
    }
    folder.commit();
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

}  // namespace capsule
