// Ctrl+F in the player: the find field lists the places where words appear on
// screen as the index grows in the background, Enter and F3 / Shift+F3 go
// there (across sections), and the places are marked on the track bar.

#include "control/Marks.h"
#include "player/Find.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"
#include "support/TextScreens.h"
#include "support/WindowParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

void Press(QWidget* into, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(into, &e);
}

TEST(Find, CtrlFListsThePlacesAndGoesThereAcrossSections) {
    TempDir dir;
    ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    // "deploy" appears at frame 6 of the first section and frame 12 of the second.
    WriteFile(dir.file("r"), RecordSections({{20, [](int i, TextScreen& s) {
                                                  s.line(0, "first part");
                                                  if (i == 6) s.line(2, "deploy now");
                                              }},
                                             {30, [](int i, TextScreen& s) {
                                                  s.line(0, "second part");
                                                  if (i == 12) s.line(3, "then deploy again");
                                              }}}));
    PlayerRig rig;
    TPlayForm& form = rig.open(dir.file("r"));
    rig.tick(2);
    Engine& engine = form.engine();

    Press(&form, Qt::Key_F, Qt::ControlModifier);
    auto* bar = form.findChild<TFindBar*>(QStringLiteral("findBar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    auto* edit = bar->findChild<QLineEdit*>(QStringLiteral("findEdit"));
    auto* list = bar->findChild<QListWidget*>(QStringLiteral("findHits"));
    EXPECT_EQ(form.focusWidget(), edit);  // typing goes into the field
    edit->setText(QStringLiteral("deploy"));
    // The index is built in the background; the places come as it grows.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(bar->indexComplete() && bar->hits().size() == 2) && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(bar->hits().size(), 2u);
    ASSERT_EQ(list->count(), 2);
    // Each at its own section's time (frames of 100 ms), the section named as the title names it.
    EXPECT_EQ(list->item(0)->text().toStdString(), "0:00.6 [1. part 1]  deploy now");
    EXPECT_EQ(list->item(1)->text().toStdString(), "0:01.2 [2. part 2]  then deploy again");
    EXPECT_EQ(engine.foundIn(0), std::vector<int64_t>{6});
    EXPECT_EQ(engine.foundIn(1), std::vector<int64_t>{12});
    auto marked = [&] { return static_cast<TTrackBar*>(ControlParts(rig.control()).TrackBar1)->marks().found; };
    EXPECT_EQ(marked(), std::vector<int64_t>{6});

    auto shown = [&] { return std::make_pair(engine.play().section(), engine.play().counter() - 1); };
    auto settle = [&] {
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    };
    Press(edit, Qt::Key_Return);  // the first place
    settle();
    EXPECT_EQ(shown(), std::make_pair(0, 6));
    Press(edit, Qt::Key_F3);  // the next, in the second section
    settle();
    EXPECT_EQ(shown(), std::make_pair(1, 12));
    EXPECT_EQ(marked(), std::vector<int64_t>{12});
    Press(&form, Qt::Key_F3);  // round the end, from the window too
    settle();
    EXPECT_EQ(shown(), std::make_pair(0, 6));
    Press(&form, Qt::Key_F3, Qt::ShiftModifier);  // back, round the start
    settle();
    EXPECT_EQ(shown(), std::make_pair(1, 12));

    Press(edit, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    edit->setText(QStringLiteral("nowhere"));
    EXPECT_TRUE(engine.foundIn(1).empty());
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace capsule::testing
