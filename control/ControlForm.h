#pragma once
// The control window: a small tool window above the player with the
// transport buttons, the menus, a track bar over the key points and a
// read-out of the frame and the time. A view of the play engine: its buttons
// call the engine; what belongs to the player window (its menu, the end of
// the program) it asks for by a signal.

#include "control/Marks.h"
#include "engine/Engine.h"
#include "engine/Previews.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QMenu;
class QAction;
class QSlider;
class QToolButton;

namespace capsule {

class TPreviewPopup;
class TSectionMenu;

// The positioning strip's size.
inline constexpr int kStripWidth = 276, kStripHeight = 25;

// The positioning strip's geometry: W pixels stand for N frames.
// The pixel of frame f (frame 0 at 0, frame N - 1 at W; 0 for a one-frame recording).
int StripX(int32_t f, int32_t frameCount, int width);
// The frame under pixel X, limited to 0 .. N - 1.
int32_t StripFrame(int x, int32_t frameCount, int width);

// The strip of the positioning panel: a drawing surface that reports the
// pointer, with or without a button held. What it shows is drawn by the panel.
class TStrip : public QWidget {
    Q_OBJECT
public:
    explicit TStrip(QWidget* parent);
    QImage canvas;  // what the strip shows
signals:
    void pressed(int x);
    void moved(int x, bool leftHeld);
    void released(int x);
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// The text face of the buttons and labels: 宋体, 13 pixels.
QFont SongFont();

// The four pictures of the tool buttons, drawn by us for any screen density.
enum class ToolPicture { Restart, Pause, Stop, Fast };
QIcon MakeToolIcon(ToolPicture picture);

class TControlForm : public QWidget, private EngineListener {
    Q_OBJECT
public:
    explicit TControlForm(Engine& engine);
    ~TControlForm() override;

    // The seek to the track bar's position.
    void TrackBar1Change();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void FormShow();

    // --- the positioning panel
    void SpeedButton4Click();
    void refreshdingwei(int32_t number);
    void DrawStrip(int32_t current, int32_t other);
    void DrawSeekProgress(int64_t applied, int64_t key, int64_t target);
    void Image1MouseDown();
    void Image1MouseMove(int x, bool leftHeld);
    void Image1MouseUp(int x);
    void SpeedButton5Click();
    void SpeedButton6Click();
    void Edit1Click();
    void Button10Click();
    // A section item of the sections menu: plays the section it names.
    void N1Click(QAction* item);
    // The sections button's caption for section i: "i+1/n节", or disabled "多节".
    void showSection(int i);
    // What makes the previews, once the pointer asked for one (for tests and tools).
    const Previews* previewMaker() const { return previews_.get(); }

signals:
    // The stop button: the program ends.
    void stopRequested();
    // The menu button: the player's menu, its top left corner at `at` (global).
    void menuRequested(QPoint at);
    // A key pressed here that belongs to the player's keyboard (any key but
    // Tab, and none while the frame number is being typed).
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // EngineListener
    void sectionStarted(int section) override;
    void sectionChosen(int section) override;
    void frameStepping(int32_t frame) override;
    void readoutsChanged() override;
    // The read-out of frame q (0-based) on screen.
    void showReadout(int32_t q);
    void keyPointShown(int k) override;
    void transportChanged(Transport::State state) override;
    void optionsChanged(const MenuChecks& checks) override;
    void idleSpansFound(const std::vector<FrameRange>& spans) override;
    void foundChanged() override;
    // The track bar and the strip, after marks_ changed.
    void redrawMarks();

    int keyFrame(int k) const;
    int keyPointCount() const;
    QPoint below(QToolButton* button) const;
    void resetTrackBar(int k);
    // Bottom right of the screen, 50 and 100 pixels in from its edges.
    void place();
    // Places the window again once the window manager has framed it.
    void placeWhenFramed(int tries);
    void buildSectionItems();
    void syncButtons();
    void buildPanel();
    void jumpTo(int32_t n);
    void placeThumbAt(int32_t n);
    void pauseFirst();
    void focusEdit1();
    // --- the marks and the previews
    void showMarks();
    void previewOnStrip(int x);
    void previewOnTrackBar(int x);
    // Asks for frame n's preview unless it is the one already asked for;
    // the preview goes above `pointer` (global).
    void wantPreview(int64_t n, QPoint pointer, bool numbered);
    void previewArrived(const Preview& preview);
    void endPreview();

    // Controls, by their designer names (also their object names).
    QFrame* Panel1 = nullptr;
    QWidget* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;   // restart
    QToolButton* ToolButton2 = nullptr;   // pause
    QToolButton* ToolButton3 = nullptr;   // stop
    QToolButton* ToolButton7 = nullptr;   // fast
    QToolButton* SpeedButton1 = nullptr;  // "菜单"
    QToolButton* SpeedButton2 = nullptr;  // "多节"
    QToolButton* SpeedButton4 = nullptr;  // "定位"
    TTrackBar* TrackBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* Panel2 = nullptr;
    // The positioning panel in Panel2.
    TStrip* Image1 = nullptr;
    QToolButton* SpeedButton5 = nullptr;  // "前一帧"
    QToolButton* SpeedButton6 = nullptr;  // "后一帧"
    QLabel* Label2 = nullptr;             // "当前帧:"
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button10 = nullptr;      // "定位"
    QLineEdit* Edit2 = nullptr;           // out of sight: takes the focus from Edit1
    TSectionMenu* PopupMenu1 = nullptr;   // the sections
    QAction* N1 = nullptr;                // "缺省", hidden

    bool ShowGuard = false;
    int32_t LastTrackPos = 0;
    bool edit1HadFocus_ = false;
    bool edit1FocusArrived_ = false;  // since the last press on it
    QColor pen_ = Qt::black;  // the strip's pen keeps its last colour
    Engine& engine_;
    bool placePending_ = false;

    SectionMarks marks_;  // the section's, as the track bar and the strip show them
    int32_t stripCurrent_ = 0, stripOther_ = 0;  // the markers the strip shows
    // Made the first time the pointer asks for a preview.
    std::unique_ptr<Previews> previews_;
    TPreviewPopup* preview_ = nullptr;
    int64_t previewFrame_ = -1;  // the frame asked for or shown; -1: none
    bool previewNumbered_ = false;
    QPoint previewPointer_;
};

}  // namespace capsule
