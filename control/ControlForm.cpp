// The control window: its controls and their places, the seek over the key
// points, the read-out, and its set-up at every preparation.

#include "control/ControlForm.h"

#include "control/Preview.h"
#include "control/SectionMenu.h"
#include "payload/Text.h"
#include "engine/Canvas.h"
#include "engine/Overlays.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QProxyStyle>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

namespace capsule {

QFont SongFont() {
    QFont f = MakeFont(QStringLiteral("宋体"), 10);
    f.setPixelSize(13);
    return f;
}

namespace {

// A click on the track bar jumps to the place clicked, not a page towards it.
class JumpingSliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QToolButton* ToolButton(QWidget* parent, int left, ToolPicture picture, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setGeometry(left, 2, 23, 22);
    b->setIcon(MakeToolIcon(picture));
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    b->setToolTip(QString::fromUtf8(hint));
    b->setFocusPolicy(Qt::NoFocus);  // tool buttons never take the focus
    return b;
}

QToolButton* SpeedButton(QWidget* parent, int left, const char* text) {
    auto* b = new QToolButton(parent);
    b->setGeometry(left, 2, 45, 22);
    b->setText(QString::fromUtf8(text));
    b->setFont(SongFont());
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

TControlForm::TControlForm(Engine& engine) : QWidget(nullptr), engine_(engine) {
    setWindowTitle(QStringLiteral("控制"));
    // A tool window: a title and a close box, no minimise or maximise box.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Its hints show on hover whichever window is active (the player's, mostly).
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedSize(282, 76);
    QFont windowFont(QStringLiteral("Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));  // the face of a button
    setPalette(pal);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, 281, 28);
    Panel1->setFrameShape(QFrame::StyledPanel);
    ToolBar1 = new QWidget(Panel1);
    ToolBar1->setGeometry(1, 1, 279, 26);
    ToolButton1 = ToolButton(ToolBar1, 8, ToolPicture::Restart, "重新开始");
    ToolButton2 = ToolButton(ToolBar1, 31, ToolPicture::Pause, "暂停");
    ToolButton3 = ToolButton(ToolBar1, 54, ToolPicture::Stop, "停止");
    ToolButton7 = ToolButton(ToolBar1, 85, ToolPicture::Fast, "快放");
    // The pressed look shows the transport state; a click alone does not toggle it.
    ToolButton2->setCheckable(true);
    ToolButton7->setCheckable(true);
    SpeedButton1 = SpeedButton(ToolBar1, 116, "菜单");
    SpeedButton2 = SpeedButton(ToolBar1, 169, "多节");
    SpeedButton4 = SpeedButton(ToolBar1, 222, "定位");
    SpeedButton4->setCheckable(true);

    TrackBar1 = new TTrackBar(this);
    TrackBar1->setGeometry(0, 32, 280, 25);
    TrackBar1->setMinimum(0);
    TrackBar1->setMaximum(0);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setPageStep(1);
    auto* style = new JumpingSliderStyle;
    style->setParent(TrackBar1);
    TrackBar1->setStyle(style);

    Label1 = new QLabel(this);
    Label1->setGeometry(8, 60, 228, 13);
    Label1->setFont(SongFont());
    QPalette blue = Label1->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label1->setPalette(blue);
    Label1->setText(QStringLiteral("帧: 10000:10000 时间: 00:00/30:00"));

    Panel2 = new QFrame(this);
    Panel2->setGeometry(1, 80, 280, 65);
    buildPanel();

    PopupMenu1 = new TSectionMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("缺省"));
    N1->setVisible(false);
    buildSectionItems();
    showSection(engine_.play().section());
    preview_ = new TPreviewPopup(this);

    // The designer names, for whoever looks the controls up (tests, tools).
    const std::pair<QObject*, const char*> names[] = {
        {Panel1, "Panel1"}, {ToolBar1, "ToolBar1"}, {ToolButton1, "ToolButton1"}, {ToolButton2, "ToolButton2"},
        {ToolButton3, "ToolButton3"}, {ToolButton7, "ToolButton7"}, {SpeedButton1, "SpeedButton1"},
        {SpeedButton2, "SpeedButton2"}, {SpeedButton4, "SpeedButton4"}, {TrackBar1, "TrackBar1"},
        {Label1, "Label1"}, {Panel2, "Panel2"}, {Image1, "Image1"}, {SpeedButton5, "SpeedButton5"},
        {SpeedButton6, "SpeedButton6"}, {Label2, "Label2"}, {Edit1, "Edit1"}, {Button10, "Button10"},
        {Edit2, "Edit2"}, {PopupMenu1, "PopupMenu1"}, {N1, "N1"}};
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
    // The player's keys work here too, except in the frame number (and in
    // the sections menu, which has keys of its own).
    for (QWidget* w : findChildren<QWidget*>())
        if (w != Edit1 && !qobject_cast<QMenu*>(w)) w->installEventFilter(this);

    // After each command the buttons show what the engine is doing, not what
    // the click made of them.
    connect(ToolButton1, &QToolButton::clicked, this, [this] {
        engine_.seekToKeyPoint(0);
        syncButtons();
    });
    connect(ToolButton2, &QToolButton::clicked, this, [this] {
        engine_.togglePause();
        syncButtons();
    });
    connect(ToolButton3, &QToolButton::clicked, this, [this] { emit stopRequested(); });
    connect(ToolButton7, &QToolButton::clicked, this, [this] {
        engine_.toggleFastPlay();
        syncButtons();
    });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar1, &TTrackBar::hovered, this, [this](int x) { previewOnTrackBar(x); });
    connect(TrackBar1, &TTrackBar::pointerLeft, this, [this] { endPreview(); });
    engine_.addListener(this);
}

TControlForm::~TControlForm() {
    engine_.removeListener(this);
    previews_.reset();  // its thread ends before the window goes
}

int TControlForm::keyPointCount() const {
    const Section* s = engine_.section();
    return s ? int(s->keys.size()) : 0;
}

int TControlForm::keyFrame(int k) const { return int(engine_.section()->keys[size_t(k)].frame); }

void TControlForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The outer size is known only once the window is shown with its frame.
    if (placePending_) place();
    if (frameGeometry() == geometry()) placeWhenFramed(20);
    FormShow();
}

void TControlForm::hideEvent(QHideEvent* e) {
    endPreview();
    QWidget::hideEvent(e);
}

void TControlForm::placeWhenFramed(int tries) {
    // The window manager frames the window a moment after it is shown, and
    // says so to nobody: until then the window's place was reckoned without
    // its title bar. Once the frame is there the window goes where it belongs,
    // as it will after every section. Without a window manager no frame comes.
    QTimer::singleShot(25, this, [this, tries] {
        if (!isVisible()) return;
        if (frameGeometry() != geometry())
            place();
        else if (tries > 1)
            placeWhenFramed(tries - 1);
    });
}

void TControlForm::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize outer = frameGeometry().size();
    move(screen->size().width() - outer.width() - 50, screen->size().height() - outer.height() - 100);
    placePending_ = !isVisible();
}

void TControlForm::FormShow() {
    ShowGuard = true;
    const int pairs = keyPointCount();
    TrackBar1->setMaximum(std::max(pairs - 1, 0));
    // The key point whose interval holds the frame on screen.
    int i = 1;
    while (i < pairs && keyFrame(i) < engine_.play().counter()) ++i;
    LastTrackPos = std::max(i - 1, 0);
    TrackBar1->setValue(LastTrackPos);
    ShowGuard = false;
}

void TControlForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) return QWidget::keyPressEvent(e);
    emit keyPressed(e->key(), e->modifiers());
}

void TControlForm::closeEvent(QCloseEvent* e) {
    engine_.setCheck(&MenuChecks::control, false);
    e->accept();
}

void TControlForm::TrackBar1Change() {
    const int k = TrackBar1->value();
    if (ShowGuard || k == LastTrackPos) return;
    engine_.seekToKeyPoint(k);  // takes LastTrackPos along when it shows the key frame
    LastTrackPos = k;
}

void TControlForm::keyPointShown(int k) {
    // Every seek, whoever asked for it, leaves the thumb on its key point.
    LastTrackPos = k;
    TrackBar1->setValue(k);
}

QPoint TControlForm::below(QToolButton* button) const {
    return ToolBar1->mapToGlobal(QPoint(button->x(), button->y() + button->height()));
}

void TControlForm::SpeedButton1Click() { emit menuRequested(below(SpeedButton1)); }

void TControlForm::SpeedButton2Click() { PopupMenu1->popup(below(SpeedButton2)); }

void TControlForm::frameStepping(int32_t q) {
    // The thumb follows playback one key point at a time, while it can be seen.
    const int p = TrackBar1->value();
    if (isVisible() && p < TrackBar1->maximum() && p + 1 < keyPointCount() && keyFrame(p + 1) <= q) {
        ++LastTrackPos;
        TrackBar1->setValue(LastTrackPos);
    }
    showReadout(q);
    refreshdingwei(q + 1);
}

void TControlForm::showReadout(int32_t q) {
    const int32_t count = engine_.play().count(), interval = engine_.clock().frameInterval();
    Label1->setText(QString::fromStdString("帧: " + std::to_string(q + 1) + "/" + std::to_string(count) +
                                           " 时间: " + PlayTimeOf(q, count, interval) +
                                           SpeedSuffix(engine_.clock().speed())));
    Label1->repaint();
}

void TControlForm::readoutsChanged() {
    if (engine_.play().counter() > 0) showReadout(engine_.play().shown());
}

void TControlForm::resetTrackBar(int k) {
    ShowGuard = true;  // setting the maximum may move the thumb: that is no seek
    TrackBar1->setMaximum(std::max(keyPointCount() - 1, 0));
    LastTrackPos = k;
    TrackBar1->setValue(k);
    ShowGuard = false;
}

void TControlForm::sectionStarted(int) {
    const PlaySettings& s = engine_.settings();
    SpeedButton1->setEnabled(s.MenuEnabled != 0);
    place();
    // The control item's check mark says whether the window is shown.
    if (s.ControlEnabled == 1 && s.ControlAtStart == 1)
        engine_.setCheck(&MenuChecks::control, true);
    else if (s.ControlEnabled == 0 && isVisible())
        close();
    // A range starts in the interval of the key point that holds its first frame.
    int k = 0;
    if (engine_.play().range().has_value()) {
        const int pairs = keyPointCount();
        k = std::max(pairs - 1, 0);
        for (int i = 0; i + 1 < pairs; ++i)
            if (keyFrame(i) <= engine_.play().range()->start && keyFrame(i + 1) > engine_.play().range()->start) {
                k = i;
                break;
            }
    }
    resetTrackBar(k);
    showMarks();
    if (previews_ && engine_.section()) previews_->setSection(*engine_.section());
}

void TControlForm::buildSectionItems() {
    // One item per section; an item's data is its number. Each shows the
    // section's length after its caption.
    const QStringList captions = SectionCaptions(engine_.recording());
    std::vector<std::optional<int64_t>> lengths;
    if (!captions.isEmpty() && engine_.recording()) lengths = SectionLengthsMs(*engine_.recording());
    for (const QString& caption : captions) {
        QAction* item = PopupMenu1->addAction(caption);
        const int number = int(PopupMenu1->actions().size()) - 1;
        item->setData(number);
        if (size_t(number - 1) < lengths.size() && lengths[size_t(number - 1)])
            PopupMenu1->setLength(item, ClockText(*lengths[size_t(number - 1)]));
        connect(item, &QAction::triggered, this, [this, item] { N1Click(item); });
    }
}

void TControlForm::N1Click(QAction* item) { engine_.playSection(item->data().toInt() - 1); }

void TControlForm::showSection(int i) {
    const Recording* r = engine_.recording();
    if (!r || !r->multi()) {
        SpeedButton2->setEnabled(false);
        SpeedButton2->setText(QStringLiteral("多节"));
        return;
    }
    SpeedButton2->setText(QString::number(i + 1) + "/" + QString::number(r->sectionCount()) + QStringLiteral("节"));
}

void TControlForm::sectionChosen(int section) {
    showSection(section);
    // What was marked and previewed belongs to the section before.
    endPreview();
    marks_ = SectionMarks();
    TrackBar1->setMarks(marks_);
}

void TControlForm::syncButtons() {
    if (!engine_.transport().is(Transport::Ended)) transportChanged(engine_.transport().shown());
}

void TControlForm::transportChanged(Transport::State state) {
    ToolButton2->setChecked(state == Transport::Paused);
    ToolButton2->setEnabled(state != Transport::FastPlay);
    ToolButton7->setChecked(state == Transport::FastPlay);
    ToolButton7->setEnabled(state != Transport::Paused);
    // Without the player's menu this window is the only way back to resume.
    const PlaySettings& s = engine_.settings();
    if (state == Transport::Paused && !isVisible() && s.MenuEnabled == 0 && s.ControlEnabled == 1)
        engine_.setCheck(&MenuChecks::control, true);
}

void TControlForm::optionsChanged(const MenuChecks& checks) {
    if (checks.control && !isVisible())
        show();
    else if (!checks.control && isVisible())
        hide();
}

}  // namespace capsule
