#include "app/play/PlayerWindows.h"

namespace capsule {

PlayerWindows::PlayerWindows(std::string path, std::string commandLine, PlayerServices services)
    : player_(std::move(path), std::move(commandLine), std::move(services)), control_(player_.engine()) {
    QObject::connect(&control_, &TControlForm::menuRequested, &player_, &TPlayForm::popupMenu);
    QObject::connect(&control_, &TControlForm::stopRequested, &player_, [this] { player_.close(); });
    QObject::connect(&player_, &TPlayForm::closing, &control_, &QWidget::hide);
    QObject::connect(&control_, &TControlForm::keyPressed, &player_,
                     [this](int key, Qt::KeyboardModifiers modifiers) { player_.handleKey(key, modifiers); });
}

}  // namespace capsule
