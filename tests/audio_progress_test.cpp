// The progress window of a sound extraction: its label, maximum and positions.

#include "audio/ExtractSound.h"
#include "audio/ui/ExtractProgressWindow.h"
#include "payload/SoundBlock.h"
#include "support/Fixtures.h"
#include "support/PlayerDoubles.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// The real window, with what it was asked to show written down.
class WatchedProgress : public JdFormProgress {
public:
    // Filled in by the window while it lives and read by the test after ExtractSound has returned,
    // by which time the window should be gone. That is why it is kept outside the window.
    struct Seen {
        std::string label;
        // No case expects -1, so a window that was never started fails the comparison.
        int maximum = -1;
        std::vector<int> positions;
        bool shown = false, frameless = false, onTop = false;
        QSize size;
    };
    WatchedProgress(QWidget* owner, Seen& seen) : JdFormProgress(owner), seen_(seen) {}
    // The base runs first because the label, maximum, flags and size are then read back from the
    // real widgets. Recording the arguments instead would miss a window that shows something else.
    void start(int maximum, const std::string& label) override {
        JdFormProgress::start(maximum, label);
        seen_.label = form()->findChild<QLabel*>("Label1")->text().toStdString();
        seen_.maximum = form()->findChild<QProgressBar*>("ProgressBar1")->maximum();
        seen_.shown = form()->isVisible();
        seen_.frameless = form()->windowFlags() & Qt::FramelessWindowHint;
        seen_.onTop = form()->windowFlags() & Qt::WindowStaysOnTopHint;
        seen_.size = form()->size();
    }
    void setPosition(int position) override {
        JdFormProgress::setPosition(position);
        // The bar's own value is noted, not the argument, so a position the bar did not take shows
        // up as a difference.
        seen_.positions.push_back(form()->findChild<QProgressBar*>("ProgressBar1")->value());
    }

private:
    Seen& seen_;
};

TEST(ExtractProgressWindow, ShowsLabelMaximumAndPositionsForEachForm) {
    // Qt needs its application object before a QWidget such as owner below can be constructed.
    EnsureQtApp();
    TempDir dir;
    std::vector<uint8_t> wav(35000);
    // Byte 100 is the low byte of 700 ^ 3, which is 191. The shifted term stretches the pattern's
    // period from 256 bytes to 8192, so misplaced data is more likely to show in the comparison.
    for (size_t i = 0; i < wav.size(); ++i) wav[i] = uint8_t((i * 7) ^ (i >> 5));
    const struct {
        int coding;
        bool multi;
        int section;
        std::string label;
        int maximum;
        std::vector<int> positions;
    } cases[] = {
        {kSoundStored, false, 1, "正在打开", 4, {0, 1, 2}},
        {kSoundZlibChunks, true, 2, "正在打开第2节", 2, {0}},
        {kSoundHuffman, true, 12, "正在打开第12节", 4, {1, 2, 3}},
    };
    QWidget owner;
    for (const auto& c : cases) {
        const auto block = EncodeSoundBlock(wav, c.coding);
        WriteFile(dir.file("block"), block);
        auto file = RecordingFile::Open(dir.file("block"));
        StreamReader source(*file, 0, file->size(), "sound block");
        // A new record for each case, since positions are only ever appended.
        WatchedProgress::Seen seen;
        ExtractContext context;
        context.showExtractProgress = 1;
        context.multiSection = c.multi;
        context.sectionNumber = c.section;
        context.makeProgress = [&]() -> std::unique_ptr<ExtractProgress> {
            return std::make_unique<WatchedProgress>(&owner, seen);
        };
        ASSERT_EQ(ExtractSound(context, dir.file("out.wav"), source, c.coding), 1);
        EXPECT_EQ(ReadFile(dir.file("out.wav")), wav);
        EXPECT_EQ(seen.label, c.label) << c.coding;
        EXPECT_EQ(seen.maximum, c.maximum) << c.coding;
        EXPECT_EQ(seen.positions, c.positions) << c.coding;
        EXPECT_TRUE(seen.shown && seen.frameless && seen.onTop);
        EXPECT_EQ(seen.size, QSize(386, 64));
        // findChildren searches at every depth, so a form still parented anywhere under owner is
        // found.
        EXPECT_TRUE(owner.findChildren<TJdForm*>().isEmpty()) << "the window outlived its extraction";
    }
}

}  // namespace
}  // namespace capsule::testing
