#pragma once
// What the site's writers share: text made safe for HTML and for a <script>
// element, times as the pages' links carry them, and files written whole.

#include "publish/Site.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace capsule::publish::html {

std::string Escape(const std::string& text);
// JSON inside a <script> element: "</" would end the element.
std::string ScriptJson(const nlohmann::json& value);
// Seconds with a tenth, as the pages' links carry them: "83.4".
std::string Seconds(int64_t ms);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// Whether the file holds exactly `text`.
bool Holds(const std::string& path, const std::string& text);
// Writes the file unless it holds `text` already (a site copied or served
// elsewhere keeps its files' times); returns whether it was written.
bool WriteIfChanged(const std::string& path, const std::string& text);
// "1:23 · 3 sections"
std::string About(const Card& card);
// The start of every page's <head>, with its description and the site's icon.
std::string Head(const std::string& description);

}  // namespace capsule::publish::html
