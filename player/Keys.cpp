// The player's keyboard: transport, seeking, speed, sound, display options,
// saving the picture, and the notes and key list shown over the picture.

#include "player/PlayForm.h"

#include "payload/Text.h"
#include "player/Find.h"
#include "player/KeyList.h"
#include "player/SeekBar.h"
#include "player/TextSelection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>

namespace capsule {

namespace {

// The sign is in the text, so the number is made positive: -60000 gives "−60 秒".
QString Seconds(int64_t ms) { return QString::fromUtf8(ms > 0 ? "+%1 秒" : "−%1 秒").arg(std::abs(ms) / 1000); }

QLabel* OverlayLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 170); color: white; "
                                        "padding: 6px 10px; border-radius: 4px; }"));
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}

}  // namespace

// The label and its timer are made on first use and kept. Starting a running timer begins it anew,
// so a note that replaces another still gets its full time.
void TPlayForm::showNote(const QString& text, int ms) {
    if (!note_) {
        note_ = OverlayLabel(this);
        note_->setObjectName(QStringLiteral("note"));
        noteTimer_ = new QTimer(this);
        noteTimer_->setSingleShot(true);
        connect(noteTimer_, &QTimer::timeout, note_, &QWidget::hide);
    }
    note_->setText(text);
    // The size must be settled first, since placeNote works from the label's height.
    note_->adjustSize();
    placeNote();
    note_->raise();
    note_->show();
    noteTimer_->start(ms);
}

void TPlayForm::placeNote() {
    if (!note_) return;
    // Above the find field and the seek bar while they are shown, never
    // over the field's label or the bar.
    int bottom = height();
    for (const QWidget* below : {static_cast<QWidget*>(find_), static_cast<QWidget*>(seekBar_)})
        if (below && below->isVisible()) bottom = std::min(bottom, below->y());
    // With the seek bar's top at 560 and a note 30 high, the note goes to 518, leaving 12 pixels
    // between them. In a very low window it stays at the top edge.
    note_->move(12, std::max(0, bottom - note_->height() - 12));
}

void TPlayForm::toggleKeyHelp() {
    if (!keyHelp_) keyHelp_ = new TKeyList(this);
    if (keyHelp_->isVisible()) {
        keyHelp_->hide();
        return;
    }
    // Fitted at each opening, so the list suits the window's present size.
    keyHelp_->fitToParent();
    keyHelp_->raise();
    keyHelp_->show();
}

// Returns the path written, or an empty string when the save failed; the S key picks its note by
// that.
QString TPlayForm::savePicture() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Falls back to the home folder when the pictures folder is unknown or doesn't exist.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = folder + "/capsule-" + stamp + ".png";
    // The stamp is only exact to the second, so a second picture within it gets "-2", the next
    // "-3", and an existing file is not overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n) path = folder + "/capsule-" + stamp + "-" + QString::number(n) + ".png";
    return Image1->view().save(path, "PNG") ? path : QString();
}

void TPlayForm::openFind() {
    activateWindow();
    findBar().open();
}

// Closes one thing a call, in this order: chosen words, key list, find field, seek bar. False
// means nothing was open, and Escape then closes the player.
bool TPlayForm::closeOverlay() {
    if (selection_ && !selection_->empty()) {
        selection_->clear();
        return true;
    }
    if (keyHelp_ && keyHelp_->isVisible()) {
        keyHelp_->hide();
        return true;
    }
    if (find_ && find_->isVisible()) {
        find_->close();
        return true;
    }
    return hideSeekBar();
}

// True means the key was taken, even where it had nothing to do; false leaves it to the caller.
// After the transport has ended no key is taken.
bool TPlayForm::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (engine_.transport().is(Transport::Ended)) return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Other keys put the key list away before they act. Escape is left out because closeOverlay
    // must still find the list open, or the same press would go on to close something else or the
    // player. The two list keys are left out because hiding it here would make toggleKeyHelp show
    // it again.
    if (key != Qt::Key_Question && key != Qt::Key_F1 && key != Qt::Key_Escape && keyHelp_) keyHelp_->hide();
    // The Ctrl combinations come before the switch, which looks at the key alone and would take
    // them for plain F and C.
    if (key == Qt::Key_F && (modifiers & Qt::ControlModifier)) {
        openFind();
        return true;
    }
    if (key == Qt::Key_C && (modifiers & Qt::ControlModifier)) {
        // Never the control window's key: with nothing chosen it does nothing.
        copySelection();
        return true;
    }
    if (key == Qt::Key_F3) {
        // Without a find field, or with no place to go to, F3 opens the field instead.
        if (!find_ || !find_->goToNext(shift)) openFind();
        return true;
    }
    switch (key) {
    case Qt::Key_Escape:
        // Our own overlays go first; with none open the player closes.
        if (!closeOverlay()) close();
        return true;
    case Qt::Key_Q:
        // Every close remembers the place; Shift+Q also in a run that was
        // asked to start from the beginning.
        if (shift)
            rememberAndQuit();
        else
            close();
        return true;
    case Qt::Key_O:
    case Qt::Key_Tab:
        toggleSeekBar();
        return true;
    case Qt::Key_Space:
        N6Click();
        // Read after the click, so the note names the state just reached. The speed, mute, time
        // and idle notes below work the same way.
        showNote(QString::fromUtf8(engine_.transport().shown() == Transport::Paused ? "暂停" : "播放"));
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Up: {
        // Left and Down go back, Left and Right take the short step: Down gives -60000, Right
        // 5000.
        const int64_t ms = (key == Qt::Key_Left || key == Qt::Key_Down ? -1 : 1) *
                           (key == Qt::Key_Left || key == Qt::Key_Right ? 5000 : 60000);
        engine_.seekBy(ms);
        showNote(Seconds(ms));
        return true;
    }
    case Qt::Key_Comma:
        engine_.stepBack();
        showNote(QString::fromUtf8("前一帧"));
        return true;
    case Qt::Key_Period:
        engine_.stepForward();
        showNote(QString::fromUtf8("后一帧"));
        return true;
    case Qt::Key_Home:
        // The start of the recording, whichever section plays.
        engine_.seekTo(0, 0);
        showNote(QString::fromUtf8("从头"));
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const Recording* r = engine_.recording();
        const int next = engine_.play().section() + (key == Qt::Key_PageUp ? -1 : 1);
        // At the first or last section, or in a recording of one, the key does nothing but still
        // counts as taken.
        if (r && r->multi() && next >= 0 && next < r->sectionCount()) {
            engine_.seekTo(next, 0);
            showNote(SectionCaptions(engine_.recording()).value(next));
        }
        return true;
    }
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_Backspace:
        engine_.setSpeed(key == Qt::Key_Backspace ? 1.0 : engine_.clock().nextSpeed(key == Qt::Key_BracketLeft ? -1 : 1));
        showNote(QString::fromUtf8("速度 ") + QString::number(engine_.clock().speed()) + QString::fromUtf8("×"));
        return true;
    case Qt::Key_M:
        engine_.toggleMute();
        showNote(QString::fromUtf8(engine_.clock().muted() ? "静音" : "有声"));
        return true;
    case Qt::Key_F:
        N1Click();
        return true;
    case Qt::Key_T:
        N10Click();
        showNote(QString::fromUtf8(engine_.checks().showTime ? "显示时间" : "不显示时间"));
        return true;
    case Qt::Key_C:
        // With the control window disabled in the settings, the key is taken without effect.
        if (engine_.settings().ControlEnabled != 0) N11Click();
        return true;
    case Qt::Key_S: {
        const QString path = savePicture();
        showNote(path.isEmpty() ? QString::fromUtf8("画面未能保存") : QString::fromUtf8("已保存 ") + path);
        return true;
    }
    case Qt::Key_I:
        engine_.setCheck(&MenuChecks::skipIdle, !engine_.checks().skipIdle);
        showNote(QString::fromUtf8(engine_.checks().skipIdle ? "跳过空闲" : "不跳过空闲"));
        return true;
    case Qt::Key_Question:
    case Qt::Key_F1:
        toggleKeyHelp();
        return true;
    default:
        // The digit is the part in tenths: 7 calls goToPart(7) and shows "70%".
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            engine_.goToPart(key - Qt::Key_0);
            showNote(QString::number((key - Qt::Key_0) * 10) + "%");
            return true;
        }
        return false;
    }
}

}  // namespace capsule
