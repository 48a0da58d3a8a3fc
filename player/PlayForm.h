#pragma once
// The player window: a view of the play engine. It shows the engine's
// picture in Image1, sets itself up from the stored settings, answers keys
// and clicks, and closes when the engine is done.

#include "player/Engine.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;

namespace capsule {

class TControlForm;

// What the player window needs from the system: the engine's services, and
// the screen's size for the full-screen display area.
struct PlayerServices {
    TimerService* timers = nullptr;
    MessageBoxes* messages = nullptr;
    SoundDevice* sound = nullptr;
    std::function<bool(const std::string&)> signalNamedEvent = SignalNamedEventIfExists;
    std::function<QSize()> screenSize;
    // Where the sound track is extracted to; "" with a reason when there is no place.
    std::function<std::string(std::string*)> soundPath;
    // Called as each frame step starts, with its frame index (for headless progress).
    std::function<void(int32_t frame, int32_t count)> progress;
};

// The picture control: shows a picture bitmap at its own size.
class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget* parent, Bitmap& picture);
    QImage view();  // a QImage over the picture without a copy
signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    Bitmap& picture_;
};

class TPlayForm : public QWidget, private EngineListener {
    Q_OBJECT
public:
    // path: the file holding the recording; commandLine: the player's command
    // line as one text (already checked against the buffer's length).
    TPlayForm(std::string path, std::string commandLine, PlayerServices services);
    ~TPlayForm() override;

    Engine& engine() { return engine_; }
    TControlForm* ControlForm() { return controlForm_.get(); }
    bool closed() const { return closed_; }
    // A modal message box with one of the program's texts.
    void message(const std::string& text) {
        if (services_.messages) services_.messages->show(text);
    }
    QColor backColor() const { return backColor_; }
    TImage* Image1 = nullptr;

    // The popup menu, in its order.
    QMenu* PopupMenu1 = nullptr;
    QAction *N1 = nullptr, *N10 = nullptr, *N2 = nullptr, *N3 = nullptr, *N9 = nullptr;
    QAction *N4 = nullptr, *N6 = nullptr, *N12 = nullptr, *N5 = nullptr, *N11 = nullptr;
    QAction *N14 = nullptr, *N7 = nullptr, *N8 = nullptr, *N13 = nullptr;
    // Whether the window offers its popup menu (not when the settings forbid it).
    bool menuOffered() const { return menuOffered_; }

    // --- start-up
    void FormCreate();
    void repareplay1();
    void FormShow();
    void FormResize();

    // --- the menu's commands (the control window's buttons call them too)
    void N1Click();   // full screen on or off
    void N2Click();   // auto scale
    void N3Click();   // loop
    void N4Click();   // restart
    void N6Click();   // pause or resume
    void N7Click();   // exit at the end
    void N8Click();   // exit
    void N10Click();  // show time
    void N11Click();  // the control window
    void N12Click();  // fast play

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // EngineListener
    void sectionStarted(int section) override;
    void frameStepping(int32_t frame) override;
    void pictureChanged(const QRect& area) override;
    void layoutChanged(const ImageLayout& layout) override;
    void transportChanged(Transport state) override;
    void optionsChanged(const MenuChecks& checks) override;
    void closeRequested() override;

    void buildMenu();
    QSize displayArea(int frameWidth, int frameHeight, bool fullScreen);
    void placeNormalWindow();
    void FormClose();

    std::string path_;
    PlayerServices services_;
    Engine engine_;
    std::unique_ptr<TControlForm> controlForm_;
    QColor backColor_ = Qt::white;
    bool firstShow_ = false;
    bool layoutChanging_ = false;
    bool menuOffered_ = true;
    bool closed_ = false;
};

// Runs the player on `path` with the command line `commandLine` until its window
// closes; returns the exit status. Without a display it plays offscreen, says
// so, prints its progress and writes its messages to stderr; a recording that
// stops for good ends it with status 65.
int RunPlayer(const char* argv0, const std::string& path, const std::string& commandLine);

}  // namespace capsule
