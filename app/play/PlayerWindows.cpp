/*
 * Builds the engine, then the two windows over it, and wires the windows' signals together.
 */
#include "app/play/PlayerWindows.h"

namespace capsule {

PlayerWindows::PlayerWindows(std::string path, PlayRequest request, PlayerServices services)
    : engine_(request, EngineServicesFor(
                           services, [this]() -> QWidget* { return &player_; },
                           [this](int w, int h, bool full) { return player_.displayArea(w, h, full); })),
      player_(std::move(path), engine_, std::move(services)),
      control_(engine_) {
    player_.setResumeAtStart(request.resume);
    QObject::connect(&control_, &TControlForm::menuRequested, &player_, &TPlayForm::popupMenu);
    QObject::connect(&control_, &TControlForm::stopRequested, &player_, [this] { player_.close(); });
    QObject::connect(&player_, &TPlayForm::closing, &control_, &QWidget::hide);
    QObject::connect(&control_, &TControlForm::keyPressed, &player_,
                     [this](int key, Qt::KeyboardModifiers modifiers) { player_.handleKey(key, modifiers); });
}

}  // namespace capsule
