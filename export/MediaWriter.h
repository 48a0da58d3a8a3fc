#pragma once
// Writes exported pictures and sound into a video file through the FFmpeg
// libraries: the container from the file's name, one video stream and, when
// the plan has sound and the container takes it, one sound stream.
//
//   .mp4   H.264 (libx264), yuv420p, AAC
//   .webm  VP9 (libvpx), yuv420p, Opus (libopus)
//   .mkv   FFV1 on the pictures' own RGB (lossless), FLAC
//   .gif   a 256-colour palette made from the recording, dithered; no sound
//
// The libraries' log goes through export/AvLog.h: a failure's message is
// ours, with their reason in it.

#include "export/Player.h"
#include "export/Sound.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capsule {

enum class Container { Mp4, WebM, Mkv, Gif };

// The container a name asks for, or none for an extension we do not write.
std::optional<Container> ContainerForName(const std::string& path);
// The names we write, for a message: ".mp4, .webm, .mkv, .gif".
std::string SupportedExtensions();

// The FFmpeg libraries' text for one of their error codes.
std::string AvErrorText(int code);

struct MediaSettings {
    Container container = Container::Mp4;
    int width = 0, height = 0;  // of the video; pictures of other sizes are scaled to it
    ExportTiming timing;
    int crf = -1;         // -1: the codec's usual quality
    std::string preset;   // libx264's speed preset; empty: ours
    int threads = 0;      // the video encoder's threads; 0: the codec's choice (ours for VP9 and FFV1: 2)
};

// The size a video of w x h pictures is coded at in `container`: H.264 in
// 4:2:0 takes only even sides, so an odd side gets one more column or row,
// a copy of the picture's last (the picture keeps its pixels, unscaled).
// VP9, FFV1, GIF and PNG take every size.
std::pair<int, int> EncodableSize(Container container, int w, int h);

// Why `container` cannot take pictures of w x h ("" when it can): the
// largest picture the codec's highest level allows.
std::string SizeRefusal(Container container, int w, int h);

// The container's name and its video codec, for messages: ".mp4 (H.264)".
std::string ContainerName(Container container);

class MediaWriter {
public:
    // Creates `path` (the file to write, whatever its name; it may be a
    // /proc/self/fd/N link to a file already open) for the plan. `sound` may
    // be null (no sound stream). Throws Error: Usage when the container
    // cannot take the pictures' size, CannotCreate when the file cannot be
    // made, CannotWrite when writing fails or an encoder is missing.
    MediaWriter(const std::string& path, const MediaSettings& settings, const ExportPlan& plan,
                ExportSound* sound);
    ~MediaWriter();

    // GIF only: the palette is made from pictures handed in before the real
    // ones (every picture need not be seen). Other containers ignore these.
    bool wantsPalette() const;
    void paletteSample(const Bitmap& picture);
    void paletteDone();

    void picture(const ExportPicture& picture);
    // Ends both streams and closes the file.
    void finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace capsule
