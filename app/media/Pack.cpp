// capsule pack DIR|VIDEO -o OUT: a recording made of a directory of PNG
// frames or of a video file, an optional sound track and an optional
// manifest. The payload writer chooses the changed rectangles and the key
// frames.

#include "app/tool/Command.h"
#include "app/tool/Files.h"
#include "files/Output.h"
#include "app/media/PackVideo.h"
#include "payload/FileSource.h"
#include "payload/Ico.h"
#include "payload/SoundBlock.h"
#include "files/Printable.h"
#include "payload/Text.h"
#include "payload/WavTrack.h"
#include "payload/Writer.h"

#include <QImage>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <optional>

namespace capsule {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An empty wav, manifest or player means that the option was not given. dir can also name a video
// file; Pack finds out which by looking at the path.
struct PackOptions {
    std::string dir, output, wav, manifest, player;
    int coding = 2;  // zlib-compressed run-length: the smallest that keeps 16-bit colour exact
    int soundCoding = kSoundZlibChunks;
};

PackOptions ParsePackArgs(const std::vector<std::string>& words) {
    PackOptions o;
    const std::vector<std::string> positional =
        OptionParser("pack")
            .value("-o", [&](const std::string& v) { o.output = v; }, "--output")
            .value("--wav", [&](const std::string& v) { o.wav = v; })
            .value("--manifest", [&](const std::string& v) { o.manifest = v; })
            .value("--player", [&](const std::string& v) { o.player = v; })
            .value("--coding",
                   [&](const std::string& v) {
                       o.coding = int(NumberArg("--coding", v.c_str()));
                       if (o.coding > 2)
                           throw CommandLineError("--coding is 0 (JPEG), 1 (run-length) or 2 (compressed run-length)");
                   })
            .value("--sound-coding",
                   [&](const std::string& v) {
                       o.soundCoding = int(NumberArg("--sound-coding", v.c_str()));
                       // Unlike --coding, these numbers start at 1, so 0 is refused.
                       if (o.soundCoding < 1 || o.soundCoding > 3)
                           throw CommandLineError("--sound-coding is 1 (stored), 2 (zlib) or 3 (Huffman)");
                   })
            .parse(words);
    if (positional.size() != 1) throw CommandLineError("pack needs one DIR of PNG frames or one video file");
    if (o.output.empty()) throw CommandLineError("pack needs -o OUT");
    o.dir = positional[0];
    return o;
}

// Lists the PNG files directly in the directory, without its subdirectories. Their order by name
// becomes the frame order: "f10.png" sorts before "f2.png", so numbered frames need leading zeros.
std::vector<std::string> FramePaths(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw FileAccessError("cannot read the frames: " + dir + " is not a directory");
    std::vector<std::string> paths;
    // When the directory cannot be opened, ec is set and the loop does not run. The test of ec
    // therefore has to come before the test for no frames, which would give the wrong reason.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        // Lower case makes ".PNG" match too. The parameter is an unsigned char because tolower is
        // undefined for negative values, which a plain char can hold.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".png") paths.push_back(e.path().string());
    }
    if (ec) throw FileAccessError("cannot read the frames in " + dir + ": " + ec.message());
    if (paths.empty()) throw FileAccessError(dir + " holds no PNG frames");
    // A directory is read in no particular order; without the sort the frames could come out
    // shuffled.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// libpng prints its errors itself, past Qt's message handler ("libpng error:
// Read Error"); while a frame is decoded, standard error goes nowhere, and
// what is wrong is said in our own words afterwards.
class LibraryLinesSilenced {
public:
    // Keeps a second descriptor for the real standard error, then points descriptor 2 at
    // /dev/null. This holds for the whole process, so lines from other threads are lost as well
    // while the object lives; keep its scope small.
    LibraryLinesSilenced() : saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, descriptor 2 stays as it is: the library's lines show,
        // and decoding goes on.
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~LibraryLinesSilenced() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    LibraryLinesSilenced(const LibraryLinesSilenced&) = delete;
    LibraryLinesSilenced& operator=(const LibraryLinesSilenced&) = delete;

private:
    int saved_;
};

Bitmap ReadFrame(const std::string& path) {
    const auto bytes = ReadInputFile(path, "the frame");
    QImage image;
    bool decoded = false;
    {
        // The inner block brings standard error back before anything is thrown, so the message
        // about a bad frame can be seen.
        LibraryLinesSilenced quiet;
        decoded = image.loadFromData(bytes.data(), int(bytes.size()), "PNG");
    }
    if (!decoded) throw Error(ErrorKind::NoInput, "the frame " + path + " is damaged or not a PNG picture");
    // Whatever the PNG held, the picture now has 4 bytes per pixel, which the copy below counts
    // on.
    image = image.convertToFormat(QImage::Format_RGB32);
    // Tested before the Bitmap is made, so an oversized frame does not cost that allocation.
    if (!SizeAcceptable(image.width(), image.height()))
        throw Error(ErrorKind::NoInput, "the frame " + path + " is too large");
    Bitmap b(image.width(), image.height());
    // Copied row by row, so the two pictures need not agree on how far apart their rows lie. A row
    // 640 pixels wide is 2560 bytes.
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), image.constScanLine(y), size_t(b.width) * 4);
    return b;
}

// --- the manifest ------------------------------------------------------------

class ManifestError : public Error {
public:
    // Puts the manifest's path before each message, so the helpers below only name the field and
    // what is wrong with it.
    ManifestError(const std::string& path, const std::string& what)
        : Error(ErrorKind::Usage, "manifest " + path + ": " + what) {}
};

// The cursor's place from `frame` on, until the next mark. icon is null when the entry names none.
struct CursorMark {
    int64_t frame = 0;
    int32_t x = 0, y = 0;
    std::shared_ptr<const CursorIcon> icon;
};

struct Manifest {
    std::vector<CursorMark> cursor;  // by frame; empty: no cursor
};

// Reads 64 bits first and tests the range before narrowing, so 3000000000 is refused and does not
// wrap to a negative number. 1.0 and true are refused as well, since the JSON library does not
// hold them as integers.
int32_t Int(const std::string& path, const Json& j, const std::string& key) {
    if (!j.is_number_integer()) throw ManifestError(path, key + " must be a whole number");
    const auto v = j.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) throw ManifestError(path, key + " is out of range");
    return int32_t(v);
}

// gbkLimit counts bytes of GBK, not characters: a Chinese character takes two and an ASCII letter
// one, so a limit of 24 holds 12 Chinese characters. The text is returned as UTF-8; the GBK form
// is made only to be measured.
std::string Text(const std::string& path, const Json& j, const std::string& key, size_t gbkLimit) {
    if (!j.is_string()) throw ManifestError(path, key + " must be a text");
    const std::string utf8 = j.get<std::string>();
    // Stored as '?', it would no longer say what was meant.
    if (const std::string c = FirstCharacterNotInGbk(utf8); !c.empty())
        throw ManifestError(path, key + " holds \"" + c + "\" (" + CodePoint(c) +
                                      "), which a recording's texts (GBK) cannot hold");
    if (Utf8ToGbk(utf8).size() > gbkLimit)
        throw ManifestError(path, key + " is longer than its " + std::to_string(gbkLimit) + " bytes");
    return utf8;
}

// Maps each name to a member of PlaySettings and writes through that pointer, so a new setting
// needs only a line in the table. Members that the manifest does not name keep the values they
// had. The image and sound codings are not in the table: they come from the command line alone.
void ApplySettings(const std::string& path, const Json& j, PlaySettings& s) {
    const std::map<std::string, int32_t PlaySettings::*> fields = {
        {"BackColor", &PlaySettings::BackColor},     {"Maximized", &PlaySettings::Maximized},
        {"UseWindowPos", &PlaySettings::UseWindowPos}, {"WindowLeft", &PlaySettings::WindowLeft},
        {"WindowTop", &PlaySettings::WindowTop},     {"Sizeable", &PlaySettings::Sizeable},
        {"LoopPlay", &PlaySettings::LoopPlay},       {"AutoScale", &PlaySettings::AutoScale},
        {"AutoExit", &PlaySettings::AutoExit},       {"ShowTime", &PlaySettings::ShowTime},
        {"FullScreen", &PlaySettings::FullScreen},   {"MenuEnabled", &PlaySettings::MenuEnabled},
        {"ControlEnabled", &PlaySettings::ControlEnabled}, {"ControlAtStart", &PlaySettings::ControlAtStart},
        {"ShowExtractProgress", &PlaySettings::ShowExtractProgress}, {"ShowClicks", &PlaySettings::ShowClicks},
    };
    if (!j.is_object()) throw ManifestError(path, "settings must be an object");
    for (const auto& [key, value] : j.items()) {
        const auto f = fields.find(key);
        if (f == fields.end()) throw ManifestError(path, "settings has no field \"" + key + "\"");
        s.*(f->second) = Int(path, value, "settings." + key);
    }
}

// Writes the fields straight into `spec`, over the defaults that Pack has set. The cursor marks
// are returned instead, because Pack hands them out frame by frame. An empty path leaves `spec`
// alone and gives no marks.
Manifest ApplyManifest(const std::string& path, SectionSpec& spec) {
    Manifest m;
    if (path.empty()) return m;
    const auto bytes = ReadInputFile(path, "the manifest");
    Json j;
    try {
        j = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        throw ManifestError(path, std::string("not JSON: ") + e.what());
    }
    if (!j.is_object()) throw ManifestError(path, "must be a JSON object");
    // Icon files are looked up from the manifest's own directory, not the current one. An absolute
    // icon path replaces the base, as operator/ does for paths.
    const fs::path base = fs::path(path).parent_path();
    for (const auto& [key, value] : j.items()) {
        if (key == "frame_interval") {
            spec.frameInterval = Int(path, value, key);
            if (spec.frameInterval < 1 || spec.frameInterval > kMaxFrameInterval)
                throw ManifestError(path, "frame_interval must be 1 to " + std::to_string(kMaxFrameInterval) + " ms");
        } else if (key == "title") {
            spec.settings.Title = Text(path, value, key, 24);
        } else if (key == "settings") {
            ApplySettings(path, value, spec.settings);
        } else if (key == "caption") {
            if (!value.is_object()) throw ManifestError(path, "caption must be an object");
            CaptionText& c = spec.caption;
            for (const auto& [k, v] : value.items()) {
                const std::string name = "caption." + k;
                // The limits on texts are GBK bytes. The four style fields take whole numbers,
                // with anything but 0 stored as 1, so a JSON true is refused.
                if (k == "text") c.Text = Text(path, v, name, 40);
                else if (k == "font") c.FontName = Text(path, v, name, 20);
                else if (k == "x") c.X = Int(path, v, name);
                else if (k == "y") c.Y = Int(path, v, name);
                else if (k == "size") c.FontSize = Int(path, v, name);
                else if (k == "color") c.FontColor = Int(path, v, name);
                else if (k == "bold") c.Bold = uint8_t(Int(path, v, name) != 0);
                else if (k == "italic") c.Italic = uint8_t(Int(path, v, name) != 0);
                else if (k == "underline") c.Underline = uint8_t(Int(path, v, name) != 0);
                else if (k == "strikeout") c.StrikeOut = uint8_t(Int(path, v, name) != 0);
                else throw ManifestError(path, "caption has no field \"" + k + "\"");
            }
        } else if (key == "clicks") {
            if (!value.is_array()) throw ManifestError(path, "clicks must be a list");
            for (const Json& c : value) {
                if (!c.is_object() || !c.contains("frame") || !c.contains("x") || !c.contains("y"))
                    throw ManifestError(path, "each click needs frame, x and y");
                // kind may be left out and is then 1; frame, x and y may not.
                Click click{Int(path, c["frame"], "clicks.frame"), Int(path, c["x"], "clicks.x"),
                            Int(path, c["y"], "clicks.y"), c.contains("kind") ? Int(path, c["kind"], "clicks.kind") : 1};
                if (click.kind < 1 || click.kind > 3) throw ManifestError(path, "clicks.kind is 1, 2 or 3");
                spec.clicks.push_back(click);
            }
            spec.settings.HasClickList = 1;
        } else if (key == "cursor") {
            if (!value.is_array()) throw ManifestError(path, "cursor must be a list");
            for (const Json& c : value) {
                if (!c.is_object() || !c.contains("frame") || !c.contains("x") || !c.contains("y"))
                    throw ManifestError(path, "each cursor entry needs frame, x and y");
                CursorMark mark{Int(path, c["frame"], "cursor.frame"), Int(path, c["x"], "cursor.x"),
                                Int(path, c["y"], "cursor.y"), nullptr};
                if (c.contains("icon")) {
                    const std::string file = (base / Text(path, c["icon"], "cursor.icon", 4096)).string();
                    auto icon = std::make_shared<CursorIcon>();
                    // LoadIco answers with the reason for a failure, and an empty text means the
                    // icon was loaded.
                    const std::string why = LoadIco(ReadInputFile(file, "the cursor icon"), *icon);
                    if (!why.empty()) throw ManifestError(path, "cursor icon " + file + ": " + why);
                    mark.icon = icon;
                }
                // Frames must strictly increase, so two entries for frame 5 are refused. Pack
                // walks the marks with one index that never goes back, and an entry out of order
                // would be applied late.
                if (!m.cursor.empty() && mark.frame <= m.cursor.back().frame)
                    throw ManifestError(path, "cursor entries must come in frame order");
                m.cursor.push_back(mark);
            }
        } else {
            throw ManifestError(path, "unknown field \"" + key + "\"");
        }
    }
    return m;
}

// Refuses a sound track that the recording could not play: not a WAV, a
// format the player's decoders do not read (or with sizes that do not fit
// it), or data that runs past the file's end. (What its samples hold is for
// the decoders.)
void CheckWav(const std::string& path, const std::vector<uint8_t>& wav) {
    auto refuse = [&](const std::string& why) {
        return Error(ErrorKind::NoInput, "cannot use the sound track " + path + ": " + why);
    };
    // The length is tested first, because the two comparisons read up to byte 11.
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        throw Error(ErrorKind::NoInput, "the sound track " + path + " is not a WAV file");
    // The player reads as much as the header announces: all of it must be there.
    if (const uint64_t announced = uint64_t(LoadU32(wav.data() + 4)) + 8; announced > wav.size())
        throw refuse("its header announces " + std::to_string(announced) + " bytes, the file holds " +
                     std::to_string(wav.size()));
    // Set once a usable format chunk has been seen. The data chunk requires it, and the last line
    // uses it to pick the reason.
    bool format = false;
    // Each chunk starts with 8 bytes, a four-letter id and a size, so the loop ends when fewer
    // than 8 are left.
    for (size_t at = 12; at + 8 <= wav.size();) {
        const std::string id(reinterpret_cast<const char*>(wav.data() + at), 4);
        const uint64_t size = LoadU32(wav.data() + at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            // The fixed part of a format chunk is 16 bytes. Its end is tested before the span is
            // made, so that WavFormatProblem gets only bytes that the file holds.
            if (size < 16 || body + size > wav.size()) throw refuse("its format chunk is cut short");
            if (const std::string why = WavFormatProblem(std::span(wav.data() + body, size_t(size))); !why.empty())
                throw refuse(why);
            format = true;
        } else if (id == "data") {
            if (!format) throw refuse("the WAV's data comes before its format");
            if (body + size > wav.size())
                throw refuse("the WAV's data runs past its end (" + std::to_string(size) + " bytes announced, " +
                             std::to_string(wav.size() - body) + " there)");
            // The first data chunk settles it, and chunks after it are not looked at.
            return;
        }
        // A format chunk at 12 with 16 bytes has its body at 20, so the next chunk is at 36. A
        // body of 5 bytes is followed by one byte of padding, which size & 1 adds.
        at = body + size + (size & 1);  // chunks are padded to even lengths
    }
    throw refuse(format ? "the WAV has no data" : "the WAV has no format chunk");
}

// The player must be a program this system runs: an ELF file.
}  // namespace

// Reads and checks the options, manifest and sound first, then feeds the pictures one by one to a
// SectionWriter. The output is written only at the end, so a bad frame or an excessive length
// throws before WriteRecordingFile is called.
int Pack(const Args& a) {
    const PackOptions o = ParsePackArgs(a.rest);
    std::error_code ec;
    // A path that does not exist is not a regular file either, so it goes to FramePaths, which
    // refuses it.
    const bool fromVideo = fs::is_regular_file(o.dir, ec);
    const std::vector<std::string> frames = fromVideo ? std::vector<std::string>{} : FramePaths(o.dir);
    std::vector<std::string> inputs = frames;
    for (const std::string& input : {fromVideo ? o.dir : std::string(), o.wav, o.manifest, o.player})
        if (!input.empty()) inputs.push_back(input);
    CheckOutputFile(o.output, inputs);

    SectionSpec spec;
    spec.settings.ImageCoding = o.coding;
    spec.settings.SoundCoding = o.soundCoding;
    spec.settings.Sizeable = 1;
    // 0 means not yet known. ApplyManifest runs after this and accepts only 1 or more, so a 0 that
    // remains shows that the manifest gave no interval.
    if (fromVideo) spec.frameInterval = 0;  // the video's own, unless the manifest says
    const Manifest manifest = ApplyManifest(o.manifest, spec);
    spec.hasCursor = !manifest.cursor.empty();
    if (!o.wav.empty()) {
        spec.wav = ReadInputFile(o.wav, "the sound track");
        CheckWav(o.wav, spec.wav);
    }
    const std::vector<uint8_t> player = ReadPlayer(o.player);

    // Copied out now, like withSound below, because `spec` is moved into the writer at the first
    // picture and must not be read after that.
    int32_t interval = spec.frameInterval;  // 0 until a video gives its own
    bool withSound = !spec.wav.empty();
    // Empty until the first picture comes, since only that gives the width and height the writer
    // needs.
    std::optional<SectionWriter> writer;
    int64_t count = 0;
    size_t mark = 0;
    CursorMark cursor;
    auto add = [&](const Bitmap& picture, const std::string& name) {
        if (!writer) writer.emplace(std::move(spec), picture.width, picture.height);
        // Frames of a video all have one size; PNG files may not.
        if (picture.width != writer->width() || picture.height != writer->height())
            throw Error(ErrorKind::Usage, "the frame " + name + " is " + std::to_string(picture.width) + " x " +
                                              std::to_string(picture.height) + ", the first is " +
                                              std::to_string(writer->width()) + " x " +
                                              std::to_string(writer->height()));
        // Local to one call, so an icon is passed only with the frame where its mark takes effect;
        // `cursor` lives outside and keeps the position. With marks at 0 and 10, frames 1 to 9
        // repeat the first position with a null icon.
        std::shared_ptr<const CursorIcon> icon;
        while (mark < manifest.cursor.size() && manifest.cursor[mark].frame <= count) {
            cursor = manifest.cursor[mark++];
            if (cursor.icon) icon = cursor.icon;
        }
        // The first frame must bring a cursor image: the usual arrow unless one is given.
        if (count == 0 && !icon) icon = std::make_shared<CursorIcon>(StandardArrowIcon());
        writer->addFrame(picture, cursor.x, cursor.y, icon);
        ++count;
    };
    if (fromVideo) {
        // ReadVideo hands over the pictures through the callback while it reads. Its third
        // argument is true only without --wav, and the video's sound is used only then.
        VideoRead video = ReadVideo(o.dir, interval, o.wav.empty(),
                                    [&](const Bitmap& picture) { add(picture, o.dir); });
        // The manifest's interval wins. Otherwise the video's own is known only now, after the
        // writer was made with 0, and has to be set on it.
        if (interval == 0) {
            interval = video.interval;
            writer->setFrameInterval(interval);
        }
        if (o.wav.empty() && !video.wav.empty()) {
            withSound = true;
            writer->setSound(std::move(video.wav));
        }
    } else {
        for (const std::string& path : frames) add(ReadFrame(path), path);
    }
    // count is 64 bits wide, so the product is too. 25 frames of 40 ms make 1000 ms. For a video,
    // the count is known only once it has been read.
    if (count * interval > kMaxSectionMs)
        throw Error(ErrorKind::Usage, std::to_string(count) + " frames of " + std::to_string(interval) +
                                          " ms would last longer than " + std::to_string(kMaxSectionMs / 3600000) +
                                          " hours, the most a recording holds");
    std::vector<SectionWriter> sections;
    // The writer is moved from here, so the summary below asks sections[0] for the size.
    sections.push_back(std::move(*writer));
    WriteRecordingFile(o.output, BuildRecordingFile(player, sections), !player.empty());
    std::printf("%s: %lld frames of %d x %d, %d ms each, image coding %d%s\n", Printable(o.output).c_str(),
                static_cast<long long>(count), sections[0].width(), sections[0].height(), interval, o.coding,
                withSound ? ", with sound" : "");
    return 0;
}

}  // namespace capsule
