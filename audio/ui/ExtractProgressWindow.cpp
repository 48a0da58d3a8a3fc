/*
 * Shows extraction progress in a small frameless window. The progress object creates the form on
 * start, passes positions on to its bar with an immediate repaint, and deletes it on close. Its
 * form pointer is null outside that span, so a position set then is ignored and one read is 0.
 */
#include "audio/ui/ExtractProgressWindow.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace capsule {

TJdForm::TJdForm(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("进度"));
    setFixedSize(386, 64);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    Label1 = new QLabel(QStringLiteral("正在打开"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font(QStringLiteral("Noto Serif CJK SC"));  // the song face of the recording's desktop
    font.setPixelSize(13);
    font.setBold(true);
    Label1->setFont(font);
    QPalette labelPal = Label1->palette();
    labelPal.setColor(QPalette::WindowText, Qt::blue);
    Label1->setPalette(labelPal);
    Label1->move(8, 8);
    Label1->resize(57, 13);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 32, 377, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Centres the window by stepping back half its fixed size: on a free 1024 x 768 area the
    // centre is (511, 383) and the corner lands at (318, 351).
    if (screen) move(screen->availableGeometry().center() - QPoint(386 / 2, 64 / 2));
}

// Takes the window down when the extraction ends without a call to close, for example through an
// exception.
JdFormProgress::~JdFormProgress() { close(); }

void JdFormProgress::start(int maximum, const std::string& label) {
    form_ = new TJdForm(owner_);
    form_->begin(maximum, QString::fromStdString(label));
    form_->show();
    form_->repaint();
}

void JdFormProgress::setPosition(int position) {
    if (!form_) return;
    form_->setPosition(position);
    form_->repaint();
}

int JdFormProgress::position() const { return form_ ? form_->position() : 0; }

void TJdForm::begin(int maximum, const QString& label) {
    ProgressBar1->setMaximum(maximum);
    ProgressBar1->setValue(0);
    Label1->setText(label);
    Label1->adjustSize();  // "正在打开第12节" is wider than the designed label
}

// QProgressBar ignores a value outside its range, so a position past the maximum leaves the bar
// where it was.
void TJdForm::setPosition(int position) { ProgressBar1->setValue(position); }

int TJdForm::position() const { return ProgressBar1->value(); }

void JdFormProgress::close() {
    if (!form_) return;
    form_->close();
    delete form_;
    // Cleared so that a second close, such as the destructor's, returns early instead of deleting
    // twice.
    form_ = nullptr;
}

}  // namespace capsule
