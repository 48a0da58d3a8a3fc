// Capsule as the desktop meets it: the menu entry a file manager offers for
// Windows programs, and what happens when the file holds no recording.

#include "support/Fixtures.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

const std::string kPackaging = std::string(CAPSULE_SOURCE_DIR) + "/packaging/";

// The keys of one group of a desktop-style key file.
std::map<std::string, std::string> ReadKeyFile(const std::string& path, const std::string& group) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::map<std::string, std::string> keys;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
        } else if (current == group) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

const char* const kWindowsProgramTypes[] = {"application/x-ms-dos-executable", "application/x-msdownload",
                                            "application/vnd.microsoft.portable-executable"};

TEST(DesktopEntry, IsValidAndOffersToOpenWindowsPrograms) {
    TempDir dir;
    const ProcessResult v = RunProgram("desktop-file-validate", {kPackaging + "capsule.desktop"}, dir.file("err"));
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out + v.err, "") << "warnings count too";

    auto entry = ReadKeyFile(kPackaging + "capsule.desktop", "Desktop Entry");
    EXPECT_EQ(entry["Exec"], "capsule play %f");
    auto thumbnailer = ReadKeyFile(kPackaging + "capsule.thumbnailer", "Thumbnailer Entry");
    EXPECT_EQ(thumbnailer["Exec"], "capsule-thumbnailer %i %o %s");
    for (const char* type : kWindowsProgramTypes) {
        EXPECT_NE(entry["MimeType"].find(std::string(type) + ";"), std::string::npos) << type;
        EXPECT_NE(thumbnailer["MimeType"].find(std::string(type) + ";"), std::string::npos) << type;
    }
    // Our own recordings are opened and thumbnailed too.
    EXPECT_NE(entry["MimeType"].find("application/x-capsule-recording;"), std::string::npos);
    EXPECT_EQ(entry["MimeType"], thumbnailer["MimeType"]);
    std::ifstream mime(kPackaging + "capsule-mime.xml");
    std::stringstream text;
    text << mime.rdbuf();
    EXPECT_NE(text.str().find("type=\"application/x-capsule-recording\""), std::string::npos);
    // Offered under "Open with", never made the default for programs.
    EXPECT_FALSE(std::filesystem::exists(kPackaging + "mimeapps.list"));
}

// Files a file manager may hand us that hold no recording.
struct NotARecording {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<NotARecording> FilesWithoutARecording() {
    std::vector<NotARecording> files;
    files.push_back({"program", FakeProgram(8192)});
    files.push_back({"tiny", {'M', 'Z', 0x90, 0}});
    files.push_back({"empty", {}});
    std::string text = "just some notes, nothing to play\n";
    for (int i = 0; i < 6; ++i) text += text;
    files.push_back({"notes", std::vector<uint8_t>(text.begin(), text.end())});
    files.push_back({"player", ReadFile(CAPSULE_PLAYER_PATH)});  // a player with nothing behind it
    return files;
}

TEST(DesktopNoRecording, PlayShowsOneMessageAndEnds66) {
    TempDir dir;
    for (const NotARecording& f : FilesWithoutARecording()) {
        WriteFile(dir.file(f.name), f.bytes);
        const ProcessResult r = RunProgram(CAPSULE_TOOL_PATH, {"play", dir.file(f.name)}, dir.file("stderr"),
                                           "QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy");
        EXPECT_EQ(r.status, 66) << f.name << ": " << r.err;
        const size_t at = r.err.find("this file holds no recording");
        EXPECT_NE(at, std::string::npos) << f.name << ": " << r.err;
        EXPECT_EQ(r.err.find("this file holds no recording", at + 1), std::string::npos) << "said once";
        EXPECT_EQ(r.out, "") << f.name;
    }
    // The bare player, started by itself, finds nothing behind its own file.
    const ProcessResult r = RunProgram(CAPSULE_PLAYER_PATH, {}, dir.file("stderr"), "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.status, 66) << r.err;
    EXPECT_NE(r.err.find("this file holds no recording"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace capsule::testing
