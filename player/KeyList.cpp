/*
 * Draws the player's key list in a translucent box over the picture. fitToParent asks LayoutFor
 * for the largest type at which the rows fit the parent, keeps the answer in layout_, and sizes
 * and centres the widget by it. paintEvent measures no widths and only follows layout_, so
 * fitToParent must run before the list is shown, and again when the parent's size changes. Rows
 * are matched to kPlayerKeys by index in both places.
 */
#include "player/KeyList.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <iterator>

namespace capsule {

namespace {


// The spaces grow with the font: inside the list's edge, between the keys
// and their description, between two blocks of rows.
int Pad(int px) { return px * 2 / 3; }
int ColumnGap(int px) { return px; }
int BlockGap(int px) { return px * 3 / 2; }
constexpr int kMargin = 8;  // between the list and the window's edge
constexpr int kLargest = 15, kSmallest = 8;

}  // namespace

TKeyList::TKeyList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keys"));
    // Clicks go through the list to the widget under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QString text;
    for (const KeyAction& k : kPlayerKeys) text += QString::fromUtf8(k.keys) + "\t" + QString::fromUtf8(k.what) + "\n";
    setAccessibleName(QString::fromUtf8("按键一览"));
    // The rows are painted, not child widgets, so a screen reader gets their text from here.
    setAccessibleDescription(text);
    hide();
}

TKeyList::Layout TKeyList::LayoutFor(QSize area, const QFont& base) {
    const QSize room(area.width() - 2 * kMargin, area.height() - 2 * kMargin);
    const int n = int(std::size(kPlayerKeys));
    Layout l;
    // Tries larger type first and one block before two, so the first layout that fits is the one
    // wanted.
    for (int px = kLargest; px >= kSmallest; --px) {
        l.font = base;
        l.font.setPixelSize(px);
        l.bold = l.font;
        l.bold.setBold(true);
        const QFontMetrics plain(l.font), bold(l.bold);
        int keysWidth = 0, whatWidth = 0;
        for (const KeyAction& k : kPlayerKeys) {
            keysWidth = std::max(keysWidth, bold.horizontalAdvance(QString::fromUtf8(k.keys)));
            whatWidth = std::max(whatWidth, plain.horizontalAdvance(QString::fromUtf8(k.what)));
        }
        // Two spare pixels a row; paintEvent puts one of them above the text.
        const int rowHeight = std::max(plain.height(), bold.height()) + 2;
        const int kPad = Pad(px), kColumnGap = ColumnGap(px), kBlockGap = BlockGap(px);
        const int blockWidth = keysWidth + kColumnGap + whatWidth;
        for (int blocks = 1; blocks <= 2; ++blocks) {
            // Rounds up, so the first block takes the odd row: 27 rows in two blocks give 14 and
            // 13.
            const int perBlock = (n + blocks - 1) / blocks;
            l.blocks = blocks;
            l.size = QSize(2 * kPad + blocks * blockWidth + (blocks - 1) * kBlockGap, 2 * kPad + perBlock * rowHeight);
            if (l.size.width() > room.width() || l.size.height() > room.height()) {
                // Two blocks at the smallest size get past this even when too large, so there is
                // always a layout to return.
                if (px > kSmallest || blocks < 2) continue;
            }
            l.rows.clear();
            for (int i = 0; i < n; ++i) {
                // With 14 rows to a block, row 14 starts the second block at the top and row 15
                // lies one row below it.
                const int x = kPad + (i / perBlock) * (blockWidth + kBlockGap);
                const int y = kPad + (i % perBlock) * rowHeight;
                l.rows.push_back({QRect(x, y, keysWidth, rowHeight), QRect(x + keysWidth + kColumnGap, y, whatWidth, rowHeight)});
            }
            return l;
        }
    }
    return l;  // not reached: the smallest font's two blocks are always taken
}

void TKeyList::fitToParent() {
    const QWidget* p = parentWidget();
    if (!p) return;
    layout_ = LayoutFor(p->size(), font());
    resize(layout_.size);
    // A list larger than its parent keeps its top left corner in view.
    move(std::max(0, (p->width() - width()) / 2), std::max(0, (p->height() - height()) / 2));
    update();
}

void TKeyList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 190));
    p.drawRoundedRect(rect(), 6, 6);
    p.setPen(Qt::white);
    // Both columns on one baseline, whichever font each glyph comes from.
    const int ascent = std::max(QFontMetrics(layout_.font).ascent(), QFontMetrics(layout_.bold).ascent()) + 1;
    // Before the first fitToParent there are no rows, and just the box is drawn.
    for (size_t i = 0; i < layout_.rows.size() && i < std::size(kPlayerKeys); ++i) {
        const Placed& r = layout_.rows[i];
        p.setFont(layout_.bold);
        p.drawText(QPoint(r.keys.left(), r.keys.top() + ascent), QString::fromUtf8(kPlayerKeys[i].keys));
        p.setFont(layout_.font);
        p.drawText(QPoint(r.what.left(), r.what.top() + ascent), QString::fromUtf8(kPlayerKeys[i].what));
    }
}

}  // namespace capsule
