#pragma once
// The key list over the picture. It fits the list to any window from 320 x 240 up: one or
// two blocks of rows, the font as large as fits, the descriptions of a block
// starting at one x.

#include "player/KeyActions.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <span>
#include <vector>

namespace capsule {

// Every key and mouse action of the player window, in the key list's order.
inline std::span<const KeyAction> PlayerKeys() { return kPlayerKeys; }

class TKeyList : public QWidget {
public:
    explicit TKeyList(QWidget* parent);

    // Where each row's keys and description go in a widget of the size
    // fitTo() chose, and the font they are written in.
    struct Placed {
        QRect keys, what;
    };
    struct Layout {
        QFont font, bold;
        QSize size;                // the widget's
        int blocks = 1;
        std::vector<Placed> rows;  // in PlayerKeys() order
    };
    // The largest layout that fits `area` (the window's client area, less a
    // margin); at the smallest font, two blocks even when they overflow.
    static Layout LayoutFor(QSize area, const QFont& base);
    // Lays the list out for its parent's size and centres it there.
    void fitToParent();
    const Layout& layout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Layout layout_;
};

}  // namespace capsule
