// capsule split FILE -o DIR: each section of a file as a recording of its own,
// in a folder that appears when complete.

#include "app/tool/Command.h"
#include "app/tool/Files.h"
#include "files/Output.h"
#include "files/Printable.h"
#include "payload/Recording.h"
#include "payload/Writer.h"

#include <cstdio>

namespace capsule {

int Split(const Args& a) {
    std::string output, playerPath;
    const std::string& file = a.oneFile(OptionParser("split")
                                            .value("-o", [&](const std::string& v) { output = v; }, "--output")
                                            .value("--player", [&](const std::string& v) { playerPath = v; })
                                            .parse(a.rest));
    if (output.empty()) throw CommandLineError("split needs -o DIR");
    CheckOutputFolder(output, {file, playerPath});
    auto r = Recording::Open(file);
    const std::vector<uint8_t> player = ReadPlayer(playerPath);
    // Every section is checked before anything is written.
    std::vector<std::vector<uint8_t>> sections;
    for (int i = 0; i < r->sectionCount(); ++i) sections.push_back(r->storedSection(i));
    OutputFolder folder(output);
    std::vector<std::string> names;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::vector<uint8_t> bytes = player;
        const auto section = StandAloneSection(sections[i], int64_t(player.size()));
        bytes.insert(bytes.end(), section.begin(), section.end());
        char name[48];
        std::snprintf(name, sizeof name, "section-%02zu%s", i, player.empty() ? ".capsule" : "");
        folder.write(name, bytes, !player.empty());
        names.push_back(output + "/" + name);
    }
    folder.commit();
    for (const std::string& name : names) std::printf("%s\n", Printable(name).c_str());
    return 0;
}

}  // namespace capsule
