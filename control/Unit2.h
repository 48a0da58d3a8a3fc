#pragma once
// The control window: a small tool window above the player with the
// transport buttons, the menus, a track bar over the key points and a
// read-out of the frame and the time. A view of the play engine; its
// buttons call the player window's commands.

#include "player/Engine.h"

#include <QWidget>

#include <cstdint>

class QFrame;
class QLabel;
class QMenu;
class QAction;
class QSlider;
class QToolButton;

namespace capsule {

class TPlayForm;

// The four pictures of the tool buttons, drawn by us for any screen density.
enum class ToolPicture { Restart, Pause, Stop, Fast };
QIcon MakeToolIcon(ToolPicture picture);

class TControlForm : public QWidget, private EngineListener {
    Q_OBJECT
public:
    TControlForm(TPlayForm& player, Engine& engine);
    ~TControlForm() override;

    // Controls, by their designer names.
    QFrame* Panel1 = nullptr;
    QWidget* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;  // restart
    QToolButton* ToolButton2 = nullptr;  // pause
    QToolButton* ToolButton3 = nullptr;  // stop
    QToolButton* ToolButton7 = nullptr;  // fast
    QToolButton* SpeedButton1 = nullptr;  // "菜单"
    QToolButton* SpeedButton2 = nullptr;  // "多节"
    QToolButton* SpeedButton4 = nullptr;  // "定位"
    QSlider* TrackBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* Panel2 = nullptr;
    QMenu* PopupMenu1 = nullptr;  // the sections
    QAction* N1 = nullptr;        // "缺省", hidden

    bool ShowGuard = false;
    int32_t LastTrackPos = 0;

    // The seek to the track bar's position (also called by the restart).
    void TrackBar1Change();
    // Restart: a seek to key point 0 that happens even when the thumb is there.
    void restartThroughTrackBar();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void FormShow();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // EngineListener
    void sectionStarted(int section) override;
    void frameStepping(int32_t frame) override;
    void keyPointShown(int k) override;
    void transportChanged(Transport state) override;

    int keyFrame(int k) const;
    int keyPointCount() const;
    void popUp(QMenu* menu, QToolButton* button);
    void resetTrackBar(int k);
    // Bottom right of the screen, 50 and 100 pixels in from its edges.
    void place();

    TPlayForm& player_;
    Engine& engine_;
    bool placePending_ = false;
};

}  // namespace capsule
