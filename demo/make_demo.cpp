// capsule-demo OUT [--program PATH]: writes the demo recording, behind a copy
// of the program at PATH when one is given. --bench-coding N writes the
// benchmark recording in image coding N instead.

#include "demo/DemoRecording.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

// Returns 64 for bad arguments, 66 when the program cannot be read, 73 when the output cannot be
// written and 0 on success.
int main(int argc, char** argv) {
    std::string out, program;
    int benchCoding = -1;
    double soundSeconds = 0;
    bool fullScreen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails the i + 1 test and falls through to the usage
        // message, as does a second output name.
        if (arg == "--program" && i + 1 < argc) program = argv[++i];
        else if (arg == "--bench-coding" && i + 1 < argc) benchCoding = std::atoi(argv[++i]);
        else if (arg == "--bench-sound-seconds" && i + 1 < argc) soundSeconds = std::atof(argv[++i]);
        else if (arg == "--full-screen") fullScreen = true;
        else if (out.empty() && arg[0] != '-') out = arg;
        else {
            std::fprintf(stderr, "usage: capsule-demo OUT [--program PATH] [--full-screen] [--bench-coding N [--bench-sound-seconds S]]\n");
            return 64;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: capsule-demo OUT [--program PATH] [--full-screen] [--bench-coding N [--bench-sound-seconds S]]\n");
        return 64;
    }
    std::vector<uint8_t> image;
    if (!program.empty()) {
        std::ifstream in(program, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "capsule-demo: cannot read %s\n", program.c_str());
            return 66;
        }
        image.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The demo's screens are drawn with Qt's fonts; no display is needed, and
    // Qt's notes about the session (no runtime directory) mean nothing here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "capsule-demo: %s\n", qPrintable(text));
    });
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come first;
    // a platform already set in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A count of 1 shows Qt the program name alone, not the options parsed above. Qt keeps a
    // reference to this variable, so it must outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // The sound length counts only for a benchmark, and fullScreen only for the demo.
    const std::vector<uint8_t> file = benchCoding >= 0
                                          ? capsule::demo::MakeBenchmarkRecording(
                                                benchCoding, 2354, image,
                                                soundSeconds > 0 ? capsule::demo::MakeToneWav(soundSeconds, 44100, 2)
                                                                 : std::vector<uint8_t>{})
                                          : capsule::demo::MakeDemoRecording(image, fullScreen);
    // The bytes go to a neighbouring file that is renamed when complete, so a failed write leaves
    // an existing output untouched.
    const std::string temp = out + ".part";
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    o.close();
    // Closing flushes the last bytes and can itself fail, so the stream is tested after it; the
    // rename is tried only if all was written.
    if (!o || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "capsule-demo: cannot write %s\n", out.c_str());
        return 73;
    }
    ::chmod(out.c_str(), 0755);
    std::printf("wrote %s (%zu bytes)\n", out.c_str(), file.size());
    return 0;
}
