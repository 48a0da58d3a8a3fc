// Links the play engine with nothing but Qt Gui and Core: a widget used
// anywhere in engine/ fails this program's link. Given a recording, it opens it
// and closes it again.

#include "engine/Engine.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    capsule::EngineServices services;
    capsule::Engine engine(capsule::PlayRequest{}, services);
    if (argc < 2) return 0;
    if (!engine.open(argv[1])) return 66;
    engine.close();
    return 0;
}
