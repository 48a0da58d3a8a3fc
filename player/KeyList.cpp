#include "player/KeyList.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <iterator>

namespace capsule {

namespace {

constexpr KeyAction kKeys[] = {
    {"空格, 单击画面", "暂停 / 继续", "Space, click the picture", "pause / resume"},
    {"← →", "后退 / 前进 5 秒", "Left, Right", "5 seconds back / on"},
    {"↓ ↑", "后退 / 前进 60 秒", "Down, Up", "60 seconds back / on"},
    {", .", "前一帧 / 后一帧", ", (comma), . (period)", "one frame back / on (pauses)"},
    {"0 – 9", "跳到 0% – 90%", "0 to 9", "to 0 % to 90 % of the section"},
    {"Home", "从头", "Home", "the start of the recording"},
    {"PgUp PgDn", "上一节 / 下一节", "Page Up, Page Down", "the section before / after"},
    {"O Tab, 移动鼠标", "进度条", "O, Tab, moving the pointer", "the seek bar over the picture"},
    {"单击 / 拖动进度条", "跳到那一帧", "click or drag on the seek bar", "that exact frame"},
    {"[ ]", "慢一些 / 快一些", "[ ]", "slower / faster (0.25 to 4 times)"},
    {"Backspace", "原速", "Backspace", "normal speed"},
    {"M", "静音", "M", "mute / sound"},
    {"F, 双击画面", "全屏幕", "F, double-click the picture", "full screen on / off"},
    {"T", "显示时间", "T", "the time on the picture"},
    {"I", "跳过空闲", "I", "skip idle stretches"},
    {"C", "控制窗体", "C", "the control window"},
    {"S", "保存画面", "S", "save the picture as PNG in ~/Pictures"},
    {"Ctrl+F", "查找屏幕文字", "Ctrl+F", "find words on screen"},
    {"F3 Shift+F3", "下一处 / 上一处", "F3, Shift+F3", "the next / previous place found"},
    {"? F1", "按键一览", "?, F1", "this list of keys"},
    {"右键", "菜单", "right click", "the menu"},
    {"Esc", "关闭提示 / 退出", "Escape", "close the list, the find field or the seek bar; else quit"},
    {"Q", "退出", "Q", "quit (the place is remembered)"},
    {"Shift+Q", "退出并记住位置", "Shift+Q", "quit and remember the place, also after --no-resume"},
};

// The spaces grow with the font: inside the list's edge, between the keys
// and their description, between two blocks of rows.
int Pad(int px) { return px * 2 / 3; }
int ColumnGap(int px) { return px; }
int BlockGap(int px) { return px * 3 / 2; }
constexpr int kMargin = 8;  // between the list and the window's edge
constexpr int kLargest = 15, kSmallest = 8;

}  // namespace

std::span<const KeyAction> PlayerKeys() { return kKeys; }

TKeyList::TKeyList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keys"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QString text;
    for (const KeyAction& k : kKeys) text += QString::fromUtf8(k.keys) + "\t" + QString::fromUtf8(k.what) + "\n";
    setAccessibleName(QString::fromUtf8("按键一览"));
    setAccessibleDescription(text);
    hide();
}

TKeyList::Layout TKeyList::LayoutFor(QSize area, const QFont& base) {
    const QSize room(area.width() - 2 * kMargin, area.height() - 2 * kMargin);
    const int n = int(std::size(kKeys));
    Layout l;
    for (int px = kLargest; px >= kSmallest; --px) {
        l.font = base;
        l.font.setPixelSize(px);
        l.bold = l.font;
        l.bold.setBold(true);
        const QFontMetrics plain(l.font), bold(l.bold);
        int keysWidth = 0, whatWidth = 0;
        for (const KeyAction& k : kKeys) {
            keysWidth = std::max(keysWidth, bold.horizontalAdvance(QString::fromUtf8(k.keys)));
            whatWidth = std::max(whatWidth, plain.horizontalAdvance(QString::fromUtf8(k.what)));
        }
        const int rowHeight = std::max(plain.height(), bold.height()) + 2;
        const int kPad = Pad(px), kColumnGap = ColumnGap(px), kBlockGap = BlockGap(px);
        const int blockWidth = keysWidth + kColumnGap + whatWidth;
        for (int blocks = 1; blocks <= 2; ++blocks) {
            const int perBlock = (n + blocks - 1) / blocks;
            l.blocks = blocks;
            l.size = QSize(2 * kPad + blocks * blockWidth + (blocks - 1) * kBlockGap, 2 * kPad + perBlock * rowHeight);
            if (l.size.width() > room.width() || l.size.height() > room.height()) {
                if (px > kSmallest || blocks < 2) continue;
            }
            l.rows.clear();
            for (int i = 0; i < n; ++i) {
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
    for (size_t i = 0; i < layout_.rows.size() && i < std::size(kKeys); ++i) {
        const Placed& r = layout_.rows[i];
        p.setFont(layout_.bold);
        p.drawText(r.keys, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kKeys[i].keys));
        p.setFont(layout_.font);
        p.drawText(r.what, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kKeys[i].what));
    }
}

}  // namespace capsule
