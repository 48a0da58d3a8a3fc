// capsule-media: the `capsule` commands that need Qt, SDL or FFmpeg (play,
// export, pack). `capsule` starts it in its own place; it takes the same words.
#include "app/tool/Tool.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

// Qt's notes (a picture library's "libpng error: Read Error" while pack reads
// a damaged frame, the session's missing runtime directory) reach nobody: the
// commands say what went wrong in their own words. Qt's errors are passed on.
void KeepQtErrorsOnly(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "capsule: %s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(KeepQtErrorsOnly);
    return capsule::RunTool(argc, argv, &capsule::kMediaCommands);
}
