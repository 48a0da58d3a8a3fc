#pragma once
// Printing what a recording says (its titles, file names, the words read off
// its screen) where a person reads it.

#include <string>
#include <string_view>

namespace capsule {

// The text as it may be shown on a terminal or written into a text output:
// control characters (C0, DEL and C1) and bytes that are not UTF-8 become
// visible escapes ("\x1b", "\n", "\u0085", "\xff"), so that a title, a
// file name or a word read off the screen can neither steer the terminal
// (retitle it, clear it, move the cursor) nor fake lines of our output.
std::string Printable(std::string_view utf8);

}  // namespace capsule
