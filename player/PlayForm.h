#pragma once
// The player window: a view of the play engine. It shows the engine's
// picture in Image1, sets itself up from the stored settings, answers keys
// and clicks, and closes when the engine is done.

#include "engine/Engine.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace capsule {

class ResumeStore;
class TFindBar;

// What the player window needs from the system: the engine's services, and
// the screen's size for the full-screen display area.
struct PlayerServices {
    TimerService* timers = nullptr;
    MessageBoxes* messages = nullptr;
    // What the boxes say, in English for a terminal (see EngineServices).
    std::function<void(const std::string& line, bool damage)> terminal;
    SoundDevice* sound = nullptr;
    std::function<bool(const std::string&)> signalNamedEvent = SignalNamedEventIfExists;
    std::function<QSize()> screenSize;
    // Where the sound track is extracted to; "" with a reason when there is no place.
    std::function<std::string(std::string*)> soundPath;
    // Called as each frame step starts, with its frame index (for headless progress).
    std::function<void(int32_t frame, int32_t count)> progress;
};

// The engine's services for a player window: `window` is the owner of a
// sound extraction's progress window, `displayArea` the window's layout area.
EngineServices EngineServicesFor(const PlayerServices& s, std::function<QWidget*()> window,
                                 std::function<QSize(int, int, bool)> displayArea);

// Where a window of `outer` size (frame included) placed at `at` goes so that
// it stays in the screen's `available` area: pulled back from the right and
// bottom edges as far as it fits, and never left of or above the area, so
// that its title bar can always be reached.
QPoint KeepOnScreen(QPoint at, QSize outer, const QRect& available);

// The picture control: shows a picture bitmap at its own size.
class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget* parent, const Bitmap& picture);
    QImage view();  // a read-only QImage over the picture without a copy
    // Whether a drag, or Shift with a double or triple click, chooses words
    // (while paused); otherwise they are the clicks they always were.
    std::function<bool()> selects;
signals:
    // A left click that did not become a double click: told once the
    // double-click interval has passed without a second click.
    void clicked();
    void doubleClicked();
    // A drag from where the button went down to the pointer, going on or done.
    void dragged(const QRect& area, bool done);
    // Shift with a double (2) or triple (3) click at `at`.
    void picked(QPoint at, int clicks);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    const Bitmap& picture_;
    QTimer* clickWait_ = nullptr;
    bool secondRelease_ = false;  // the release that ends a double click
    QPoint pressedAt_;
    bool dragging_ = false;
    bool tripleRelease_ = false;  // the release that ends a triple click
    QPoint doubleAt_;             // where the last Shift+double click was
    qint64 doubleTime_ = -1;      // and when (ms since the epoch); -1: none
};

// The client size a window showing a w x h frame gets: the frame's, cut to
// what the screen's `available` area leaves once the window's frame
// (`decoration`: the outer size less the client's) is added.
QSize FittedClientSize(int w, int h, const QRect& available, QSize decoration);

class TPlayForm : public QWidget, private EngineListener {
    Q_OBJECT
public:
    // path: the file holding the recording; engine: the engine it shows,
    // owned by the program and outliving the window.
    TPlayForm(std::string path, Engine& engine, PlayerServices services);
    ~TPlayForm() override;

    Engine& engine() { return engine_; }
    bool closed() const { return closed_; }
    QColor backColor() const { return backColor_; }
    // Whether the window offers its popup menu (not when the settings forbid it).
    bool menuOffered() const { return menuOffered_; }
    // The popup menu, its top left corner at `at` (global); nothing when the
    // window offers none.
    void popupMenu(QPoint at);

    // --- start-up
    void FormCreate();
    void repareplay1();
    void FormShow();
    void FormResize();

    // --- the menu's commands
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

    // Whether the first show goes on from the place remembered for this
    // recording (not when the user asked to start from the beginning). Set
    // before the first show.
    void setResumeAtStart(bool on);
    // Shift+Q and "退出并记住位置": the section and frame on screen are
    // remembered for the next run of this recording, even in a run that
    // started from the beginning, and the window closes. (Every other close
    // remembers them too, see rememberPlace.)
    void rememberAndQuit();

    // A key of the player's keyboard map, pressed in this window or the control
    // window: true when it was one.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // A brief note over the picture's bottom left corner (never in the
    // picture), shown for `ms` milliseconds.
    void showNote(const QString& text, int ms = 1000);
    // Where the picture on screen is saved by the key S, or why not.
    QString savePicture();
    // The area the engine lays the picture out in (EngineServices::displayArea).
    QSize displayArea(int frameWidth, int frameHeight, bool fullScreen);

signals:
    // The window is closing: the program ends.
    void closing();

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
    void readoutsChanged() override;
    // The title: the time of frame `frame` (0-based) on screen, the speed,
    // the recording's title and the section playing.
    void showTitle(int32_t frame);
    void pictureChanged(const QRect& area) override;
    void layoutChanged(const ImageLayout& layout) override;
    void transportChanged(Transport::State state) override;
    void optionsChanged(const MenuChecks& checks) override;
    void closeRequested() override;

    void buildMenu();
    void toggleKeyHelp();
    void buildSectionItems();
    // The menu's last part, after the section items: a separator and the
    // player's own items.
    void buildExtraItems();
    // The first show's start: from the beginning, or from a remembered place.
    void startPlayback();
    ResumeStore& resumeStore();
    // What the recording is known by in the store; empty when it cannot be read.
    const std::string& recordingId();
    void placeNote();
    // Ctrl+F: the find field over the picture's bottom edge.
    void openFind();
    // The find field, made hidden when first asked for: its index is also
    // the one words are chosen from on the picture.
    TFindBar& findBar();
    // Words chosen on the paused picture (TextSelection.cpp): a drag's
    // `area` (clicks 0), or the word (2) or line (3) at `at`.
    bool selects() const;
    void placeSelection();
    void selectOnPicture(const QRect& area, QPoint at, int clicks, bool done);
    // Ctrl+C: the chosen words to the clipboard; false when none are chosen.
    bool copySelection();
    void placeNormalWindow();
    // The window frame's size around the client area, an allowance for a
    // title bar and borders before the window system has framed it.
    QSize decoration() const;
    // The pause symbol over the picture's top right corner, while paused.
    void placePauseMark();
    // Moves the window to `at`, kept on the screen's available area.
    void placeAt(QPoint at);
    void FormClose();
    // The place on screen kept for the next run: not once the recording
    // played to its end or while at its very first frame (the place
    // remembered before is then dropped), nor in a run asked to start from
    // the beginning or to play a range (the place before is kept).
    void rememberPlace();
    // Escape: closes the overlay we added on top (the key list, the find
    // field, the seek bar); false when none was open.
    bool closeOverlay();
    // The seek bar over the picture's bottom edge: shown or hidden by a key;
    // hideSeekBar() is false when it was not shown.
    void toggleSeekBar();
    bool hideSeekBar();

    std::string path_;
    PlayerServices services_;
    Engine& engine_;
    TImage* Image1 = nullptr;
    // The popup menu, in its order (the designer names are the object names).
    QMenu* PopupMenu1 = nullptr;
    QAction *N1 = nullptr, *N10 = nullptr, *N2 = nullptr, *N3 = nullptr, *N9 = nullptr;
    QAction *N4 = nullptr, *N6 = nullptr, *N12 = nullptr, *N5 = nullptr, *N11 = nullptr;
    QAction *N14 = nullptr, *N7 = nullptr, *N8 = nullptr, *N13 = nullptr;
    QAction *NExtra = nullptr, *NSkipIdle = nullptr, *NResume = nullptr;  // the part after the section items
    QLabel* note_ = nullptr;     // the brief note of a key's effect
    QWidget* pauseMark_ = nullptr;
    QRect normalGeometry_;       // the window's before it went full screen
    class TKeyList* keyHelp_ = nullptr;  // the list of keys, while it is asked for
    class TFindBar* find_ = nullptr;  // Ctrl+F, once asked for
    class TSeekBar* seekBar_ = nullptr;
    class TTextSelection* selection_ = nullptr;
    QTimer* noteTimer_ = nullptr;
    QColor backColor_ = Qt::white;
    bool firstShow_ = false;
    bool layoutChanging_ = false;
    bool menuOffered_ = true;
    bool closed_ = false;
    bool resumeAtStart_ = true;
    bool rememberAsked_ = false;  // Shift+Q: remembered even in a run from the beginning
    std::unique_ptr<ResumeStore> resumeStore_;
    std::string recordingId_;
    bool recordingIdTried_ = false;
};

}  // namespace capsule
