#pragma once
// The control window's sections menu: each item keeps the section's caption
// as its text ("2. B", as the player's menu and title say it) and shows the
// section's length after it ("2. B  0:12").

#include "payload/Recording.h"

#include <QMenu>
#include <QString>

#include <optional>
#include <vector>

namespace capsule {

// Each section's length, FrameCount x FrameInterval ms, from its stream
// header (no image is decoded); none for a section that cannot be read.
std::vector<std::optional<int64_t>> SectionLengthsMs(const Recording& recording);

class TSectionMenu : public QMenu {
    Q_OBJECT
public:
    explicit TSectionMenu(QWidget* parent);
    // What the item shows after its caption ("0:12"); empty: nothing.
    void setLength(QAction* item, const QString& length);
    // What the item shows: its caption, two spaces and the length when it has one.
    QString shownText(const QAction* item) const;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    void changeEvent(QEvent* e) override;

private:
    // Wide enough for every item with its length.
    void fitWidth();
};

}  // namespace capsule
