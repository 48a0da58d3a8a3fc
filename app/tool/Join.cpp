// capsule join A B ... -o OUT: one file of several sections, each copied as it
// is stored.

#include "app/tool/Command.h"
#include "app/tool/Files.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/Layout.h"
#include "payload/Recording.h"
#include "payload/Text.h"
#include "payload/Writer.h"

#include <cstdio>

namespace capsule {

namespace {

// Cuts at every comma, with no way to escape one, so a name given this way cannot hold a comma.
// Empty pieces are kept: "a,,b" yields "a", "" and "b", which lets the names stay lined up with
// the sections by position.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(list.substr(from, comma - from));
    names.push_back(list.substr(from));
    return names;
}

// The name a section goes by: its entry's in a multi-section file, else its title.
std::string SectionName(Recording& r, int i) {
    // Both sources are GBK, so the result is converted once here and the rest of the command
    // handles names in UTF-8.
    const std::string gbk = r.multi() ? r.entry(i).name : r.settings(i).Title;
    return GbkToUtf8(gbk);
}

}  // namespace

int Join(const Args& a) {
    std::string output, playerPath;
    std::vector<std::string> givenNames;
    const std::vector<std::string> files =
        OptionParser("join")
            .value("-o", [&](const std::string& v) { output = v; }, "--output")
            .value("--player", [&](const std::string& v) { playerPath = v; })
            .value("--names", [&](const std::string& v) { givenNames = SplitNames(v); })
            .parse(a.rest);
    if (files.empty()) throw CommandLineError("join needs the recordings to join");
    if (output.empty()) throw CommandLineError("join needs -o OUT");
    // Set so that a damage error which carries no file of its own can still be reported with a
    // file name.
    a.file = files[0];
    std::vector<std::string> inputs = files;
    // The player is read as well, so the check of OUT has to cover it along with the recordings.
    if (!playerPath.empty()) inputs.push_back(playerPath);
    CheckOutputFile(output, inputs);
    std::vector<StoredSection> sections;
    for (const std::string& file : files) {
        try {
            auto r = Recording::Open(file);
            // Sections are gathered file by file in the order given; this running order is what
            // the names are matched against later. Two files of 2 and 3 sections fill indexes 0 to
            // 4.
            for (int i = 0; i < r->sectionCount(); ++i) sections.push_back({SectionName(*r, i), r->storedSection(i)});
        } catch (Error& e) {
            // Messages name the file that is at fault, not the first one given.
            e.setFile(file);
            throw;
        }
    }
    // The total is known only once every file has been opened, so the limit is applied here, still
    // ahead of any writing.
    if (sections.size() > size_t(kMaxSections))
        throw Error(ErrorKind::Usage, "a file holds at most " + std::to_string(kMaxSections) + " sections; these hold " +
                                          std::to_string(sections.size()));
    // An empty list means the option was not given, since SplitNames returns at least one name.
    if (!givenNames.empty() && givenNames.size() != sections.size())
        throw CommandLineError("--names gives " + std::to_string(givenNames.size()) + " names for " +
                               std::to_string(sections.size()) + " sections");
    for (size_t i = 0; i < givenNames.size(); ++i) {
        if (const std::string c = FirstCharacterNotInGbk(givenNames[i]); !c.empty())
            throw CommandLineError("the name \"" + givenNames[i] + "\" holds \"" + c + "\" (" + CodePoint(c) +
                                   "), which a recording's texts (GBK) cannot hold");
        // The limit counts GBK bytes, not characters, and 51 is the most that passes: 25 two-byte
        // characters take 50 bytes and fit, 26 take 52 and are refused.
        if (Utf8ToGbk(givenNames[i]).size() >= 52) throw CommandLineError("the name \"" + givenNames[i] + "\" is too long");
        sections[i].name = givenNames[i];
    }
    // A name taken from an input that is too long is dropped instead of stopping the join. Names
    // from the command line have already passed the same limit, so this leaves them alone.
    for (auto& s : sections)
        if (Utf8ToGbk(s.name).size() >= 52) s.name.clear();
    const std::vector<uint8_t> player = ReadPlayer(playerPath);
    WriteRecordingFile(output, JoinStoredSections(player, sections), !player.empty());
    std::printf("%s: %zu sections\n", Printable(output).c_str(), sections.size());
    return 0;
}

}  // namespace capsule
