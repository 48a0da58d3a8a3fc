/*
 * Searches the words seen on the recording's screen and moves the player to the places found. A
 * background thread builds the word index and leaves each grown copy in latest_ under mutex_, then
 * posts indexGrew to the GUI thread. That adopts the copy as shown_ and runs search, as does each
 * edit of the query. Search refills hits_, the list, the engine's marks and the line of ticks
 * together, so they describe the same result. Enter, F3 and clicks all end in go, which seeks the
 * engine.
 */
#include "player/Find.h"

#include "payload/Errors.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace capsule {

namespace {

// Only the list is cut off here: hits_ keeps every place, and list row i is hits_[i].
constexpr int kMostListed = 200;
constexpr int kListRows = 6;

}  // namespace

// The whole recording as a line, each place found a tick on it, the frame on
// screen a bar.
class TFoundLine : public QWidget {
public:
    TFoundLine(Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine) { setFixedHeight(8); }
    void set(std::shared_ptr<const words::Index> index, std::vector<words::Hit> hits) {
        index_ = std::move(index);
        hits_ = std::move(hits);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(60, 60, 60));
        if (!index_ || index_->sections.empty()) return;
        // Section number size() is one past the last, so its frame 0 stands for the end of the
        // recording.
        const int64_t total = index_->timeOf(int(index_->sections.size()), 0);
        if (total <= 0) return;
        // Scales to width() - 1 so that the end still falls on the last pixel: with 10000 ms and a
        // width of 641, 2500 ms gives x = 160.
        auto x = [&](int64_t ms) { return int(ms * (width() - 1) / total); };
        for (const words::Hit& h : hits_) p.fillRect(x(h.ms) - 1, 0, 3, height(), QColor(255, 140, 0));
        // Drawn after the ticks, so the bar stays visible where it meets one.
        const int64_t now = index_->timeOf(engine_.play().section(), engine_.play().shown());
        p.fillRect(x(now), 0, 2, height(), Qt::white);
    }

private:
    Engine& engine_;
    std::shared_ptr<const words::Index> index_;
    std::vector<words::Hit> hits_;
};

TFindBar::TFindBar(Engine& engine, QWidget* parent) : QFrame(parent), engine_(engine) {
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("findHits"));
    list_->setFocusPolicy(Qt::NoFocus);
    list_->hide();
    column->addWidget(list_);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromUtf8("查找屏幕文字:"), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("findEdit"));
    edit_->setClearButtonEnabled(true);
    edit_->setPlaceholderText(QString::fromUtf8("输入要找的词，回车跳到那里"));
    edit_->setAccessibleName(QString::fromUtf8("查找屏幕文字"));
    label->setBuddy(edit_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("findStatus"));
    row->addWidget(label);
    row->addWidget(edit_, 1);
    row->addWidget(status_);
    column->addLayout(row);
    line_ = new TFoundLine(engine_, this);
    column->addWidget(line_);
    // The filter sees Enter, Escape, the arrows and F3 before the field does.
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, [this] { search(); });
    // A click goes there (the list never has the focus: Enter is the field's).
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int i = list_->row(item);
        // last_ is set before the jump, so a following F3 goes on from the clicked place.
        if (i >= 0 && size_t(i) < hits_.size()) go(hits_[last_ = size_t(i)]);
    });
    // A place's line can be copied, by the menu or by Ctrl+C in the field.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](QPoint at) {
        const int row = list_->indexAt(at).row();
        if (row < 0 || size_t(row) >= hits_.size()) return;
        QMenu menu(this);
        // The menu runs its own event loop, in which hits_ may be replaced; copyLine therefore
        // checks the row again.
        connect(menu.addAction(QString::fromUtf8("复制")), &QAction::triggered, this, [this, row] { copyLine(row); });
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    hide();
}

// False tells the key handler that nothing was copied, and Ctrl+C then goes to the field as usual.
bool TFindBar::copyLine(int row) {
    if (row < 0 || size_t(row) >= hits_.size()) return false;
    QGuiApplication::clipboard()->setText(QString::fromStdString(hits_[size_t(row)].line));
    return true;
}

TFindBar::~TFindBar() {
    // The build stops at its next frame and keeps its place for the next time.
    builder_.request_stop();
    // The thread uses mutex_, latest_, progress_ and failure_ through `this`, so it must end
    // before they are destroyed.
    if (builder_.joinable()) builder_.join();
}

bool TFindBar::indexComplete() const {
    std::lock_guard lock(mutex_);
    return latest_ && latest_->complete;
}

void TFindBar::open() {
    startIndex();
    place();
    show();
    raise();
    edit_->setFocus();
    edit_->selectAll();
}

// Only hides the bar: the build goes on, and the query and hits are there when it opens again.
void TFindBar::close() {
    hide();
    if (parentWidget()) parentWidget()->setFocus();
}

void TFindBar::place() {
    QWidget* p = parentWidget();
    if (!p) return;
    // No white box under "没有找到": the list shows only what was found.
    list_->setVisible(!hits_.empty());
    // An empty list has no row to measure, so the font height stands in.
    const int row = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : list_->fontMetrics().height() + 2;
    list_->setFixedHeight(row * kListRows + 2 * list_->frameWidth());
    // A parent 1000 wide gives a bar of 640 at x = 180; one 500 wide gives 484 at x = 8. The
    // list's visibility and height are settled first because sizeHint depends on them.
    const int w = std::min(p->width() - 16, 640);
    resize(w, sizeHint().height());
    move((p->width() - w) / 2, p->height() - height() - 8);
}

void TFindBar::startIndex() {
    // A thread that has finished but was not joined is still joinable, so opening the bar again
    // starts no second build, not even after a failure.
    if (builder_.joinable() || !engine_.recording()) return;
    std::shared_ptr<const Recording> recording = engine_.recording()->duplicate();
    QPointer<TFindBar> self(this);
    // The folder is copied here; a later change to folder_ does not reach a running build.
    builder_ = std::jthread([this, self, recording, folder = folder_](std::stop_token stop) {
        words::IndexOptions o;
        o.folder = folder;
        o.threads = 1;
        o.stop = stop;
        o.warn = [](const std::string&) {};  // a damaged section: its words are missing, nothing to say here
        // Runs on the build thread. The index is copied because the GUI thread reads it after this
        // call has returned.
        auto hand = [&](const words::Index& index) {
            {
                std::lock_guard lock(mutex_);
                latest_ = std::make_shared<const words::Index>(index);
            }
            // Posted to the application object, not the bar, which may be gone when the call is
            // delivered; `self` is then null.
            QMetaObject::invokeMethod(qApp, [self] {
                if (self) self->indexGrew();
            });
        };
        o.grew = hand;
        // Only stores the numbers. The percentage on screen changes at the next search, not here.
        o.progress = [&](const words::BuildProgress& p) {
            std::lock_guard lock(mutex_);
            progress_ = p;
        };
        try {
            const words::IndexResult result = words::IndexFor(*recording, o);
            hand(result.index);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            // An exception that left the thread function would end the program; its text is kept
            // for the status tooltip instead.
            failure_ = e.what();
        }
        // Needed after a failure, when no index is handed over. After a success indexGrew finds
        // nothing new and returns.
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->indexGrew();
        });
    });
}

void TFindBar::indexGrew() {
    std::shared_ptr<const words::Index> index;
    words::BuildProgress progress;
    std::string failure;
    {
        // Copies out and lets go before the search, which takes mutex_ itself and would otherwise
        // hold up the build.
        std::lock_guard lock(mutex_);
        index = latest_;
        progress = progress_;
        failure = failure_;
    }
    if (!failure.empty()) {
        status_->setText(QString::fromUtf8("无法读取屏幕文字"));
        status_->setToolTip(QString::fromStdString(failure));
    }
    if (!index || index == shown_) return;
    shown_ = index;
    // Worked out once per index, so that typing only repeats the search.
    lines_ = words::Lines(*index);
    search();
}

void TFindBar::search() {
    const std::string query = edit_->text().toStdString();
    hits_ = shown_ ? words::Search(*shown_, lines_, query) : std::vector<words::Hit>{};
    // SIZE_MAX means no place visited yet: it fails the range check in goToNext, which then starts
    // from the frame on screen.
    last_ = SIZE_MAX;
    list_->clear();
    for (const words::Hit& h : hits_) {
        if (list_->count() >= kMostListed) break;
        list_->addItem(placeText(h) + "  " + QString::fromStdString(h.line));
    }
    std::vector<std::pair<int, int32_t>> found;
    for (const words::Hit& h : hits_) found.emplace_back(h.section, h.frame);
    engine_.setFound(std::move(found));
    line_->set(shown_, hits_);
    QString status;
    if (!shown_ || !shown_->complete) {
        std::lock_guard lock(mutex_);
        const int percent = progress_.frames > 0 ? int(progress_.framesDone * 100 / progress_.frames) : 0;
        status = QString::fromUtf8("正在读取屏幕文字 %1%").arg(percent);
        // Three hits at a quarter of the build read "3 处，正在读取屏幕文字 25%".
        if (!query.empty()) status = QString::fromUtf8("%1 处，").arg(hits_.size()) + status;
    } else if (!query.empty()) {
        status = hits_.empty() ? QString::fromUtf8("没有找到") : QString::fromUtf8("%1 处").arg(hits_.size());
    }
    status_->setText(status);
    // The list appears or vanishes with the hits, which changes the bar's height.
    if (isVisible()) place();
}

QString TFindBar::placeText(const words::Hit& hit) const {
    // The section's own time, and in a file of several sections the section
    // as the title names it: "0:02.6 [2. 安静]".
    QString text = QString::fromStdString(words::ClockTime(shown_ ? shown_->sectionTime(hit.section, hit.frame) : hit.ms));
    if (shown_ && shown_->sections.size() > 1) {
        const QStringList captions = SectionCaptions(engine_.recording());
        text += QStringLiteral(" [%1]").arg(hit.section < captions.size() ? captions[hit.section] : QString::number(hit.section + 1));
    }
    return text;
}

// Leaves last_ to the callers. Directly connected receivers of jumped run before the seek.
void TFindBar::go(const words::Hit& hit) {
    emit jumped(hit);
    // The transport stays as it was: a paused recording shows the place paused.
    engine_.seekTo(hit.section, hit.frame);
    line_->update();
}

bool TFindBar::goToNext(bool back) {
    if (hits_.empty()) return false;
    const int s = engine_.play().section();
    const int32_t f = engine_.play().shown();  // the frame on screen
    size_t target = 0;
    // Counts only while the screen still shows that place; after any other move the search starts
    // from the current frame. With three hits, forward from 2 wraps to 0 and back from 0 wraps to
    // 2; adding size() first keeps the unsigned index from underflowing.
    if (last_ < hits_.size() && hits_[last_].section == s && hits_[last_].frame == f) {
        // Still where the last place took us: the place after it in the list
        // (several may share a frame).
        target = back ? (last_ + hits_.size() - 1) % hits_.size() : (last_ + 1) % hits_.size();
    } else {
        // A hit on the frame on screen is neither before nor after it, so it is passed over.
        // Taking the first match as the nearest relies on hits_ being in order of section and
        // frame.
        auto before = [&](const words::Hit& h) { return h.section < s || (h.section == s && h.frame < f); };
        auto after = [&](const words::Hit& h) { return h.section > s || (h.section == s && h.frame > f); };
        if (back) {
            // Stays the target when nothing lies before the screen: going back wraps to the last
            // hit, as going forward falls to hit 0.
            target = hits_.size() - 1;
            for (size_t i = hits_.size(); i-- > 0;)
                if (before(hits_[i])) {
                    target = i;
                    break;
                }
        } else {
            for (size_t i = 0; i < hits_.size(); ++i)
                if (after(hits_[i])) {
                    target = i;
                    break;
                }
        }
    }
    // A hit beyond the listed rows clears the selection but is still visited.
    list_->setCurrentRow(target < size_t(kMostListed) ? int(target) : -1);
    go(hits_[target]);
    last_ = target;
    return true;
}

// Returning true keeps a key from the field.
bool TFindBar::eventFilter(QObject* watched, QEvent* e) {
    if (watched == edit_ && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        switch (key->key()) {
            case Qt::Key_Escape:
                close();
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (!hits_.empty()) {
                    const int row = list_->currentRow();
                    // With no row selected Enter takes the first hit.
                    last_ = row >= 0 && size_t(row) < hits_.size() ? size_t(row) : 0;
                    go(hits_[last_]);
                }
                return true;
            case Qt::Key_Down:
            case Qt::Key_Up:
                // The arrows only move the selection; Enter makes the jump. From no selection (-1)
                // both land on row 0.
                if (list_->count() > 0)
                    list_->setCurrentRow(std::clamp(list_->currentRow() + (key->key() == Qt::Key_Down ? 1 : -1), 0,
                                                    list_->count() - 1));
                return true;
            case Qt::Key_F3:
                goToNext(key->modifiers() & Qt::ShiftModifier);
                return true;
            case Qt::Key_C:
                // The field's own text when some is selected in it; else the place's line.
                if ((key->modifiers() & Qt::ControlModifier) && !edit_->hasSelectedText() && copyLine(list_->currentRow()))
                    return true;
                break;
            default:
                break;
        }
    }
    return QFrame::eventFilter(watched, e);
}

}  // namespace capsule
