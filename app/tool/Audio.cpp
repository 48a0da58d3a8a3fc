// capsule audio FILE [--section S] -o OUT.wav: a section's sound track as stored.

#include "app/tool/Command.h"
#include "audio/ExtractSound.h"
#include "files/ExitStatus.h"
#include "files/Output.h"
#include "payload/Recording.h"

#include <cstdio>

namespace capsule {

int Audio(const Args& a) {
    std::string output;
    int section = 0;
    const std::string& file =
        a.oneFile(OptionParser("audio")
                      .value("--section", [&](const std::string& v) { section = SectionArg(v); })
                      .value("-o", [&](const std::string& v) { output = v; }, "--output")
                      .parse(a.rest));
    if (output.empty()) throw CommandLineError("audio needs -o OUT.wav");
    CheckOutputFile(output, {file}, true);
    auto r = Recording::Open(file);
    const Section s = r->section(section);
    if (!s.hasSound())
        throw Error(ErrorKind::Usage, "section " + std::to_string(s.index) + " has no sound track");
    AtomicOutput out(output);
    StreamReader block = r->soundBlock(s);
    WavTrackCheck track;
    ExtractSoundOrThrow(out.fd(), block, s.settings.SoundCoding, &track);
    out.commit();
    // The track is written as stored all the same, as verify finds it: the
    // status says it is damaged.
    if (const std::string problem = track.problem(); !problem.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "capsule: %s: section %d, offset %s: damaged: %s\n", file.c_str(), s.index,
                     HexOffset(s.soundStart()).c_str(), problem.c_str());
        return ExitStatus(ErrorKind::Damaged);
    }
    return 0;
}

}  // namespace capsule
