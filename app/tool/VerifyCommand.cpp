// capsule verify: every problem of a recording, one line each, then a summary.
#include "app/tool/Command.h"
#include "files/Printable.h"
#include "payload/FileSource.h"
#include "payload/Verify.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace capsule {

namespace {

// A negative field means that part of the place is unknown and is left out. Section 0 and frame 12
// without an offset give "section 0, frame 12: "; with nothing known the result is empty and the
// message directly follows the file name.
std::string Where(const VerifyProblem& p) {
    std::string where;
    if (p.section >= 0) where += "section " + std::to_string(p.section);
    if (p.frame >= 0) where += (where.empty() ? "" : ", ") + std::string("frame ") + std::to_string(p.frame);
    if (p.offset >= 0) where += (where.empty() ? "" : ", ") + std::string("offset ") + HexOffset(p.offset);
    return where.empty() ? "" : where + ": ";
}

// Only exactly 1 takes the singular, so 0 gives "0 frames".
std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The report is complete before anything is printed, so both output forms draw on the same results
// and return the same status.
int Verify(const Args& a) {
    bool json = false;
    const std::string& file = a.oneFile(OptionParser("verify").flag("--json", [&] { json = true; }).parse(a.rest));
    const VerifyReport report = VerifyRecording(file);
    if (json) {
        nlohmann::json problems = nlohmann::json::array();
        for (const VerifyProblem& p : report.problems) {
            nlohmann::json j;
            // Unknown places become null instead of being left out, so a reader of the JSON finds
            // the same four keys in every problem.
            j["section"] = p.section >= 0 ? nlohmann::json(p.section) : nlohmann::json(nullptr);
            j["frame"] = p.frame >= 0 ? nlohmann::json(p.frame) : nlohmann::json(nullptr);
            j["offset"] = p.offset >= 0 ? nlohmann::json(p.offset) : nlohmann::json(nullptr);
            j["message"] = p.message;
            problems.push_back(j);
        }
        // The file name and messages go in as they are; escaping is left to the JSON writer, while
        // the text form passes them through Printable.
        const nlohmann::json out = {{"file", file},
                                    {"ok", report.ok()},
                                    {"sections", report.sections},
                                    {"frames", report.frames},
                                    {"images", report.images},
                                    {"cursor_images", report.cursorImages},
                                    {"sound_bytes", report.soundBytes},
                                    {"problems", problems}};
        // Replacement characters rather than an exception for text that is not UTF-8.
        std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        const std::string shown = Printable(file);
        for (const VerifyProblem& p : report.problems)
            std::printf("%s: %s%s\n", shown.c_str(), Where(p).c_str(), Printable(p.message).c_str());
        // Built once, because the summary line ends with these counts whether the recording is ok
        // or damaged.
        const std::string read = Plural(report.sections, "section", "sections") + ", " +
                                 Plural(report.frames, "frame", "frames") + ", " +
                                 Plural(report.images, "image", "images") + ", " +
                                 Plural(report.cursorImages, "cursor image", "cursor images") + ", " +
                                 Plural(report.soundBytes, "byte", "bytes") + " of sound read";
        if (report.ok())
            std::printf("%s: ok (%s)\n", shown.c_str(), read.c_str());
        else
            std::printf("%s: damaged, %s (%s)\n", shown.c_str(),
                        Plural(int64_t(report.problems.size()), "problem", "problems").c_str(), read.c_str());
    }
    // FinishStandardOutput replaces only a status of 0 or 1 when output fails, so 65 still reaches
    // the caller even if the report could not be written in full.
    return report.ok() ? 0 : 65;
}

}  // namespace capsule
