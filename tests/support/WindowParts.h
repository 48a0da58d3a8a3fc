/*
 * Collects typed pointers to the named child objects of a control window or a play window in one
 * step, when a ControlParts or PlayerParts is built from that window. Every lookup goes through
 * Part, so a renamed or missing control throws from the constructor instead of leaving a null
 * pointer for a test to trip over. The arrow operator leads to the window itself, so one variable
 * serves for both its methods and its controls.
 */
#pragma once
// The controls of the player's windows, looked up by their designer names:
// the windows keep them private, the tests press and read them as a user would.

#include "control/ControlForm.h"
#include "player/PlayForm.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <stdexcept>

namespace capsule {

// findChild matches the object name and the type T together, at any depth below the window, so a
// child with the right name but another class also ends in the throw. The window keeps ownership
// of the result.
template <class T>
T* Part(QObject& window, const char* name) {
    T* part = window.findChild<T*>(QString::fromLatin1(name));
    if (!part) throw std::logic_error(std::string("no control named ") + name);
    return part;
}

// The pointers are borrowed: the window has to outlive this struct.
struct ControlParts {
    explicit ControlParts(TControlForm& w);
    TControlForm* operator->() const { return window; }
    TControlForm& operator*() const { return *window; }

    TControlForm* window;
    QFrame *Panel1, *Panel2;
    QWidget* ToolBar1;
    QToolButton *ToolButton1, *ToolButton2, *ToolButton3, *ToolButton7;
    QToolButton *SpeedButton1, *SpeedButton2, *SpeedButton4, *SpeedButton5, *SpeedButton6;
    QSlider* TrackBar1;
    QLabel *Label1, *Label2;
    TStrip* Image1;
    QLineEdit *Edit1, *Edit2;
    QPushButton* Button10;
    QMenu* PopupMenu1;
};

struct PlayerParts {
    explicit PlayerParts(TPlayForm& w);
    TPlayForm* operator->() const { return window; }

    TPlayForm* window;
    TImage* Image1;
    QMenu* PopupMenu1;
    QAction *N1, *N2, *N3, *N4, *N6, *N7, *N8, *N10, *N11, *N12;
};

inline ControlParts::ControlParts(TControlForm& w)
    : window(&w), Panel1(Part<QFrame>(w, "Panel1")), Panel2(Part<QFrame>(w, "Panel2")),
      ToolBar1(Part<QWidget>(w, "ToolBar1")), ToolButton1(Part<QToolButton>(w, "ToolButton1")),
      ToolButton2(Part<QToolButton>(w, "ToolButton2")), ToolButton3(Part<QToolButton>(w, "ToolButton3")),
      ToolButton7(Part<QToolButton>(w, "ToolButton7")), SpeedButton1(Part<QToolButton>(w, "SpeedButton1")),
      SpeedButton2(Part<QToolButton>(w, "SpeedButton2")), SpeedButton4(Part<QToolButton>(w, "SpeedButton4")),
      SpeedButton5(Part<QToolButton>(w, "SpeedButton5")), SpeedButton6(Part<QToolButton>(w, "SpeedButton6")),
      TrackBar1(Part<QSlider>(w, "TrackBar1")), Label1(Part<QLabel>(w, "Label1")), Label2(Part<QLabel>(w, "Label2")),
      Image1(Part<TStrip>(w, "Image1")), Edit1(Part<QLineEdit>(w, "Edit1")), Edit2(Part<QLineEdit>(w, "Edit2")),
      Button10(Part<QPushButton>(w, "Button10")), PopupMenu1(Part<QMenu>(w, "PopupMenu1")) {}

// The actions are looked up from the window, not from PopupMenu1, so it does not matter how deep
// below the window they hang.
inline PlayerParts::PlayerParts(TPlayForm& w)
    : window(&w), Image1(Part<TImage>(w, "Image1")), PopupMenu1(Part<QMenu>(w, "PopupMenu1")),
      N1(Part<QAction>(w, "N1")), N2(Part<QAction>(w, "N2")), N3(Part<QAction>(w, "N3")), N4(Part<QAction>(w, "N4")),
      N6(Part<QAction>(w, "N6")), N7(Part<QAction>(w, "N7")), N8(Part<QAction>(w, "N8")),
      N10(Part<QAction>(w, "N10")), N11(Part<QAction>(w, "N11")), N12(Part<QAction>(w, "N12")) {}

}  // namespace capsule
