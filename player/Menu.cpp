// The player window's popup menu and its commands: the display options, the
// end-of-recording choice, the transport items, the control window and exit.

#include "player/PlayForm.h"
#include "player/TextSelection.h"


#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace capsule {

void TPlayForm::buildMenu() {
    PopupMenu1 = new QMenu(this);
    auto item = [this](const char* caption, void (TPlayForm::*handler)(), bool checkable) {
        QAction* a = PopupMenu1->addAction(QString::fromUtf8(caption));
        a->setCheckable(checkable);
        connect(a, &QAction::triggered, this, [this, handler] {
            (this->*handler)();
            // The marks show the state, whatever the click made of them.
            if (!engine_.transport().is(Transport::Ended)) {
                optionsChanged(engine_.checks());
                transportChanged(engine_.transport().shown());
            }
        });
        return a;
    };
    N1 = item("全屏幕", &TPlayForm::N1Click, true);
    N10 = item("显示时间", &TPlayForm::N10Click, true);
    N2 = item("自动缩放", &TPlayForm::N2Click, true);
    N3 = item("循环播放", &TPlayForm::N3Click, true);
    N9 = PopupMenu1->addSeparator();
    N4 = item("重新开始", &TPlayForm::N4Click, false);
    N6 = item("暂停", &TPlayForm::N6Click, true);
    N12 = item("快速播放", &TPlayForm::N12Click, true);
    N5 = PopupMenu1->addSeparator();
    N11 = item("控制窗体", &TPlayForm::N11Click, true);
    N14 = PopupMenu1->addSeparator();
    N7 = item("结束自动退出", &TPlayForm::N7Click, true);
    N8 = item("退出", &TPlayForm::N8Click, false);
    N13 = PopupMenu1->addSeparator();
    const std::pair<QObject*, const char*> names[] = {
        {PopupMenu1, "PopupMenu1"}, {N1, "N1"}, {N10, "N10"}, {N2, "N2"}, {N3, "N3"}, {N9, "N9"},
        {N4, "N4"}, {N6, "N6"}, {N12, "N12"}, {N5, "N5"}, {N11, "N11"}, {N14, "N14"},
        {N7, "N7"}, {N8, "N8"}, {N13, "N13"}};
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
}

void TPlayForm::buildSectionItems() {
    // One item per section after the last separator; an item's data is its number.
    const QStringList captions = SectionCaptions(engine_.recording());
    for (int i = 0; i < captions.size(); ++i) {
        QAction* item = PopupMenu1->addAction(captions[i]);
        item->setData(i + 1);
        connect(item, &QAction::triggered, this, [this, i] { engine_.playSection(i); });
    }
}

void TPlayForm::buildExtraItems() {
    NExtra = PopupMenu1->addSeparator();
    NExtra->setObjectName(QStringLiteral("NExtra"));
    NSkipIdle = PopupMenu1->addAction(QString::fromUtf8("跳过空闲"));
    NSkipIdle->setObjectName(QStringLiteral("NSkipIdle"));
    NSkipIdle->setCheckable(true);
    connect(NSkipIdle, &QAction::triggered, this, [this] {
        engine_.setCheck(&MenuChecks::skipIdle, !engine_.checks().skipIdle);
        optionsChanged(engine_.checks());
    });
    NResume = PopupMenu1->addAction(QString::fromUtf8("退出并记住位置"));
    NResume->setObjectName(QStringLiteral("NResume"));
    connect(NResume, &QAction::triggered, this, [this] { rememberAndQuit(); });
}

void TPlayForm::popupMenu(QPoint at) {
    if (menuOffered_) PopupMenu1->popup(at);
}

void TPlayForm::contextMenuEvent(QContextMenuEvent* e) {
    if (menuOffered_) PopupMenu1->popup(e->globalPos());
    e->accept();
}

void TPlayForm::optionsChanged(const MenuChecks& c) {
    N1->setChecked(c.fullScreen);
    N10->setChecked(c.showTime);
    N2->setChecked(c.autoScale);
    N3->setChecked(c.loop);
    N7->setChecked(c.autoExit);
    N11->setChecked(c.control);
    if (NSkipIdle) NSkipIdle->setChecked(c.skipIdle);
}

void TPlayForm::transportChanged(Transport::State state) {
    if (pauseMark_) {
        pauseMark_->setVisible(state == Transport::Paused);
        placePauseMark();
    }
    // A choice of words belongs to the paused picture.
    if (state != Transport::Paused && selection_) selection_->clear();
    N6->setChecked(state == Transport::Paused);
    N6->setEnabled(state != Transport::FastPlay);
    N12->setChecked(state == Transport::FastPlay);
    N12->setEnabled(state != Transport::Paused);
}

void TPlayForm::placeNormalWindow() {
    const PlaySettings& s = engine_.settings();
    const Section* section = engine_.section();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (section)
        resize(FittedClientSize(section->header.FrameWidth(), section->header.FrameHeight(),
                                screen->availableGeometry(), decoration()));
    if (s.UseWindowPos == 1) {
        placeAt(QPoint(s.WindowLeft, s.WindowTop));
    } else {
        const QSize outer = frameGeometry().size();
        placeAt(screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
}

void TPlayForm::N1Click() {
    layoutChanging_ = true;
    engine_.suspendSteps();
    if (engine_.checks().fullScreen) {
        // Leaving: the state first, then the border, then the frame's size and place.
        engine_.setCheck(&MenuChecks::fullScreen, false);
        setWindowState(Qt::WindowNoState);
        setWindowFlag(Qt::FramelessWindowHint, false);
        show();
        // Where the window was before full screen, when it was a window;
        // else the frame's size and its written place.
        if (normalGeometry_.isValid()) {
            setGeometry(normalGeometry_);
            // The window manager frames the window again some time later and
            // may shift it by the frame: once it has, the place is set again.
            QTimer::singleShot(300, this, [this, want = normalGeometry_] {
                if (!engine_.checks().fullScreen && geometry() != want) setGeometry(want);
            });
        }
        else
            placeNormalWindow();
    } else {
        // Entering: the border first, then the state.
        if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) && isVisible())
            normalGeometry_ = geometry();
        engine_.setCheck(&MenuChecks::fullScreen, true);
        setWindowFlag(Qt::FramelessWindowHint, true);
        show();
        setWindowState(Qt::WindowMaximized);
    }
    engine_.resumeSteps();
    layoutChanging_ = false;
    FormResize();  // the client area the window now has
}

void TPlayForm::N2Click() { engine_.setAutoScale(!engine_.checks().autoScale, size()); }

void TPlayForm::N3Click() { engine_.setCheck(&MenuChecks::loop, !engine_.checks().loop); }

void TPlayForm::N7Click() { engine_.setCheck(&MenuChecks::loop, engine_.checks().autoExit); }

void TPlayForm::N10Click() { engine_.setCheck(&MenuChecks::showTime, !engine_.checks().showTime); }

// The control window shows itself while the item is checked.
void TPlayForm::N11Click() { engine_.setCheck(&MenuChecks::control, !engine_.checks().control); }

void TPlayForm::N4Click() { engine_.seekToKeyPoint(0); }

void TPlayForm::N6Click() { engine_.togglePause(); }

void TPlayForm::N12Click() { engine_.toggleFastPlay(); }

void TPlayForm::N8Click() { close(); }

void TPlayForm::sectionStarted(int) {
    const PlaySettings& s = engine_.settings();
    menuOffered_ = s.MenuEnabled != 0;
    N11->setEnabled(s.ControlEnabled != 0);
    optionsChanged(engine_.checks());
}

}  // namespace capsule
