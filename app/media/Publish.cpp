// capsule publish DIR|FILE... -o SITE [-j N] [--fps N] [--shard I/N] [--lang L]
// capsule publish --index-only -o SITE
//
// The site and the batch that fills it are the publish library's; this reads
// the command line and says how the batch ended as the exit status.

#include "publish/Batch.h"

#include "app/tool/Command.h"
#include "files/ExitStatus.h"
#include "payload/Text.h"
#include "platform/StopOnSignals.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace capsule {

namespace {

publish::Shard ShardArg(const std::string& v) {
    const size_t slash = v.find('/');
    const auto i = slash == std::string::npos ? std::nullopt : ParseDecimal(v.substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : ParseDecimal(v.substr(slash + 1));
    if (!i || !n || *n < 1 || *n > 100000 || *i < 0 || *i >= *n)
        throw CommandLineError("--shard takes I/N, share I (from 0) of N, with 0 <= I < N, not \"" + v + "\"");
    return {int(*i), int(*n)};
}

int StatusOf(const publish::BatchResult& result) {
    if (result.stopped) return StopOnSignals::status();
    return result.failure ? ExitStatus(*result.failure) : 0;
}

}  // namespace

int Publish(const Args& a) {
    publish::BatchOptions o;
    o.jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    bool indexOnly = false;
    o.inputs =
        OptionParser("publish")
            .value("-o", [&](const std::string& v) { o.site = v; }, "--output")
            .value("-j",
                   [&](const std::string& v) {
                       o.jobs = int(NumberArg("-j", v.c_str()));
                       if (o.jobs < 1 || o.jobs > 256) throw CommandLineError("-j takes 1 to 256 cores, not " + v);
                   })
            .value("--fps",
                   [&](const std::string& v) {
                       o.fps = int(NumberArg("--fps", v.c_str()));
                       if (o.fps < 1 || o.fps > 120) throw CommandLineError("--fps takes 1 to 120 pictures a second, not " + v);
                   })
            .value("--shard", [&](const std::string& v) { o.shard = ShardArg(v); })
            .flag("--index-only", [&] { indexOnly = true; })
            .value("--lang",
                   [&](const std::string& v) {
                       if (v.empty() || v.find_first_not_of("abcdefghijklmnopqrstuvwxyz_+") != std::string::npos)
                           throw CommandLineError("--lang takes Tesseract's language names joined by +, such as eng+chi_sim");
                       o.languages = v;
                   })
            .parse(a.rest);
    if (o.site.empty()) throw CommandLineError("publish needs -o SITE, the folder the site is written to");
    while (o.site.size() > 1 && o.site.back() == '/') o.site.pop_back();

    if (indexOnly) {
        if (!o.inputs.empty() || o.shard)
            throw CommandLineError("--index-only reads the recordings' folders already in SITE: give no recordings "
                                   "and no --shard");
        return StatusOf(publish::WriteIndexOnly(o.site));
    }
    if (o.inputs.empty()) throw CommandLineError("publish needs the recordings: FILE or DIR ...");
    // The video and the contact sheet are made by this program run again.
    o.program = "/proc/self/exe";
    o.argv0 = a.argv0 ? a.argv0 : "capsule";
    return StatusOf(publish::PublishBatch(o));
}

}  // namespace capsule
