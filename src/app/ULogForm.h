// The log window class TForm2: one editable text box, Memo1, that shows the protocol
// traffic line by line (see ULog.h for AddLogLine).
#pragma once

#include "ULog.h"

#include <QWidget>

#include <atomic>
#include <memory>

class QPlainTextEdit;
namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *Parent = nullptr);
    ~TForm2() override;

    QPlainTextEdit *Memo1 = nullptr;

    // Whether the window is showing, readable from any thread: a line from another
    // thread is handed over only while it is.
    bool IsShowing() const { return Showing; }

protected:
    void showEvent(QShowEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;

private:
    std::unique_ptr<Ui::TForm2> Ui;
    std::atomic<bool> Showing{false};
};
