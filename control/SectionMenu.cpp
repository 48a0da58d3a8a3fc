// The sections menu with each section's length after its caption.

#include "control/SectionMenu.h"

#include <QAction>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace capsule {

namespace {

constexpr const char* kLength = "sectionLength";

}  // namespace

std::vector<std::optional<int64_t>> SectionLengthsMs(const Recording& recording) {
    std::vector<std::optional<int64_t>> lengths(size_t(std::max(recording.sectionCount(), 0)));
    std::unique_ptr<Recording> own;
    try {
        own = recording.duplicate();
    } catch (const std::exception&) {
        return lengths;
    }
    for (int i = 0; i < own->sectionCount(); ++i) {
        try {
            // Its tail and stream header; the frames stay unread.
            const Section s = own->section(i, KeyPoints::Lenient);
            const int64_t frames = s.header.FrameCount(), interval = s.header.FrameInterval();
            if (frames >= 0 && interval >= 0) lengths[size_t(i)] = frames * interval;
        } catch (const std::exception&) {
            // A damaged section shows its caption alone.
        }
    }
    return lengths;
}

TSectionMenu::TSectionMenu(QWidget* parent) : QMenu(parent) {}

void TSectionMenu::setLength(QAction* item, const QString& length) {
    item->setProperty(kLength, length);
    fitWidth();
}

QString TSectionMenu::shownText(const QAction* item) const {
    const QString length = item->property(kLength).toString();
    return length.isEmpty() ? item->text() : item->text() + QStringLiteral("  ") + length;
}

void TSectionMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!action) return;
    const QString length = action->property(kLength).toString();
    if (length.isEmpty()) return;
    // Before a shortcut's column, if the item ever has one.
    const qsizetype tab = option->text.indexOf(QLatin1Char('\t'));
    option->text.insert(tab < 0 ? option->text.size() : tab, QStringLiteral("  ") + length);
}

void TSectionMenu::changeEvent(QEvent* e) {
    QMenu::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) fitWidth();
}

void TSectionMenu::fitWidth() {
    // The menu measures its items by their captions alone; the length after
    // each needs the room a minimum width gives, reckoned the way the menu
    // reckons an item's width and its own margins.
    int widest = 0;
    for (QAction* a : actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        QStyleOptionMenuItem opt;
        initStyleOption(&opt, a);
        const QSize text(opt.fontMetrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, opt.text).width(),
                         opt.fontMetrics.height());
        widest = std::max(widest, style()->sizeFromContents(QStyle::CT_MenuItem, &opt, text, this).width());
    }
    QStyleOption opt;
    opt.initFrom(this);
    const int frame = style()->pixelMetric(QStyle::PM_MenuPanelWidth, &opt, this);
    const int margin = style()->pixelMetric(QStyle::PM_MenuHMargin, &opt, this);
    const int around = style()->sizeFromContents(QStyle::CT_Menu, &opt, QSize(0, 0), this).width();
    const QMargins contents = contentsMargins();
    setMinimumWidth(widest + around + contents.left() + contents.right() + 2 * (frame + margin));
}

}  // namespace capsule
