#pragma once
// The texts of a recording: fixed-width GBK fields, and the tail texts that
// hold one decimal number per line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capsule {

// The bytes of a fixed-width field up to its first NUL, or the whole field
// when it has none.
std::string FixedText(const uint8_t* field, size_t width);

// Writes text into a fixed-width field: cut to the width, NUL-padded.
void StoreFixedText(uint8_t* field, size_t width, std::string_view text);

// Splits a tail text into lines: the text ends at its first NUL; CR LF, a lone
// CR and a lone LF each end a line; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Joins lines as writers store them: each line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// A line that is a decimal integer (optional sign, surrounding blanks allowed).
std::optional<int64_t> ParseDecimal(std::string_view line);

// GBK <-> UTF-8. Undecodable bytes become U+FFFD; characters GBK cannot hold
// become '?'.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// The first character of a UTF-8 text that GBK, the recording's text
// encoding, cannot hold; "" when it holds them all. Stored, it would become
// '?' and no longer say what was meant.
std::string FirstCharacterNotInGbk(const std::string& utf8);

// The length of the UTF-8 sequence that `lead` begins; 1 for a byte that
// begins none.
size_t Utf8SequenceLength(unsigned char lead);

// "U+1F600" for a UTF-8 character.
std::string CodePoint(const std::string& character);

// The play time of n frames, n * interval milliseconds, as minutes ":" seconds,
// both unpadded: 2354 frames of 333 ms read "13:3".
std::string FormatPlayTime(int64_t frames, int64_t intervalMs);

}  // namespace capsule
