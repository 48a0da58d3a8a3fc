#pragma once
// Ctrl+F: a find field over the picture's bottom edge. Typing lists the
// places where the words appear on screen, with their times; Enter or a click
// goes to the first frame they are seen in (an exact jump, across sections),
// F3 and Shift+F3 to the next and previous place. The places are marked on
// the track bar and the strip (through the engine) and on a line of the whole
// recording under the field. Without an index of the recording's words yet,
// it is built in the background while the recording plays (one reader, to
// leave the cores to playback), and the places appear as it grows; closing
// the player keeps what was read for the next time.

#include "engine/Engine.h"
#include "words/Index.h"
#include "words/Search.h"

#include <QFrame>

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

class QLabel;
class QLineEdit;
class QListWidget;

namespace capsule {

class TFoundLine;

class TFindBar : public QFrame {
    Q_OBJECT
public:
    TFindBar(Engine& engine, QWidget* parent);
    ~TFindBar() override;

    // Shows the bar with the focus in its field (starting the index).
    void open();
    void close();
    // The next place after the frame on screen (back: the one before), round
    // the end; false when there is none.
    bool goToNext(bool back);
    // Lays the bar out along the bottom of its parent.
    void place();

    // For the tests: the places listed, and whether the index is complete.
    const std::vector<words::Hit>& hits() const { return hits_; }
    bool indexComplete() const;
    // Starts the background build of the index, once.
    void startIndex();
    // The index as far as it is built; null before any of it is.
    std::shared_ptr<const words::Index> index() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    // The folder the index is kept in (the user's cache by default).
    void setIndexFolder(std::string folder) { folder_ = std::move(folder); }

    // The line of the place in row `row` of the list to the clipboard; false
    // when there is no such row.
    bool copyLine(int row);

    // Where a place is, as the list and the note write it: the section's
    // own time, and the section in a file of several.
    QString placeText(const words::Hit& hit) const;

signals:
    void jumped(const words::Hit& hit);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void indexGrew();
    void search();
    void go(const words::Hit& hit);


    Engine& engine_;
    QLineEdit* edit_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* list_ = nullptr;
    TFoundLine* line_ = nullptr;
    std::string folder_;

    // The index as the background build last handed it over.
    mutable std::mutex mutex_;
    std::shared_ptr<const words::Index> latest_;
    words::BuildProgress progress_;
    std::string failure_;
    std::jthread builder_;

    std::shared_ptr<const words::Index> shown_;  // the one the list was made from
    std::vector<words::TextLine> lines_;
    std::vector<words::Hit> hits_;
    size_t last_ = SIZE_MAX;             // the place gone to last, in hits_
};

}  // namespace capsule
