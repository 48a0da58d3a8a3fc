#pragma once
// The export as a PNG sequence: one file per picture, named by its number
// through a pattern such as frames/%06d.png.

#include "export/Export.h"

#include <atomic>
#include <string>
#include <utility>

namespace capsule {

// A PNG sequence is asked for by a name with one number in it: DIR/%06d.png.
bool IsPngPattern(const std::string& path);
// The pattern's folder ("" for the current one) and its file name part.
std::pair<std::string, std::string> SplitPattern(const std::string& pattern);
// The file for picture n. Only the file name part is a format: a folder's
// name may hold any "%".
std::string PngName(const std::string& folder, const std::string& base, int64_t n);
// The picture scaled to w x h (itself when it has that size).
Bitmap Scaled(const Bitmap& b, int w, int h);

// Writes one PNG per picture. A folder that is not there yet is made whole:
// built under a hidden name and renamed into place when complete. Into a
// folder that is there, each file appears whole, and when the export fails or
// is stopped (`stop` set), the files it wrote are removed again.
void ExportPngs(Recording& recording, const ExportPlan& plan, const ExportOptions& options,
                const std::string& pattern, const ExportWarn& warn, const ExportProgressFn& progress,
                const std::atomic<bool>* stop);

}  // namespace capsule
