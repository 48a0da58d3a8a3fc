#pragma once
// The progress window shown while a sound track is extracted.

#include "audio/ExtractSound.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace capsule {

class TJdForm : public QWidget {
    Q_OBJECT
public:
    explicit TJdForm(QWidget* owner);
    // The bar empty at 0 of `maximum`, under `label`.
    void begin(int maximum, const QString& label);
    void setPosition(int position);
    int position() const;

private:
    QLabel* Label1;              // the object names are the designer's
    QProgressBar* ProgressBar1;
};

// The extraction's progress shown in a TJdForm made for it and destroyed
// when it ends. No messages are processed meanwhile, so every change is
// painted at once.
class JdFormProgress : public ExtractProgress {
public:
    explicit JdFormProgress(QWidget* owner) : owner_(owner) {}
    ~JdFormProgress() override;
    void start(int maximum, const std::string& label) override;
    void setPosition(int position) override;
    int position() const override;
    void close() override;
    TJdForm* form() const { return form_; }

private:
    QWidget* owner_;
    TJdForm* form_ = nullptr;
};

}  // namespace capsule
