#pragma once
// The FFmpeg libraries' log. Their lines never reach the terminal by
// themselves: what is below an error is dropped, errors are kept here, and
// whoever called the library turns them into one message of ours (the file,
// what was being done, the library's words in parentheses).

#include <initializer_list>
#include <string>
#include <vector>

namespace capsule {

// Which part of the libraries said it.
enum class AvPart {
    Reading,   // a demuxer, reading a file
    Decoding,  // a decoder
    Encoding,  // an encoder
    Writing,   // a muxer, writing a file
    Other,     // scaling, resampling, filters, I/O
};

struct AvLogLine {
    AvPart part = AvPart::Other;
    bool sound = false;  // a sound decoder or encoder (else pictures, or neither)
    std::string text;    // one line, without the library's prefix
    int times = 1;       // said this many times in a row
};

// Routes the log through us; safe to call any number of times, from any thread.
void CaptureAvLog();

// Takes (removes and returns) the lines kept so far.
std::vector<AvLogLine> TakeAvLog();
// Only those of these parts (the others stay for whoever wants them).
std::vector<AvLogLine> TakeAvLog(std::initializer_list<AvPart> parts);

// The last line kept, or "": removes nothing.
std::string LastAvError();

// "what: the library's reason (its last line)": the message of a libav call
// that returned `code` (< 0). The kept lines are taken.
std::string AvFailure(const std::string& what, int code);

// Lines as one detail for a message: the first one, and how many more came.
std::string AvDetail(const std::vector<AvLogLine>& lines);

}  // namespace capsule
