// The GUI test helpers: program start and end, event serving, message box answering.
#include "gui_support.h"

#include "URoot.h"
#include "firmware.h"
#include "program.h"
#include "texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>

namespace guitest {

bool StartProgram(const std::vector<std::string> &Args) {
    std::vector<std::string> all{ApplicationName};
    all.insert(all.end(), Args.begin(), Args.end());
    return ProgramStart(all);
}

void EndProgram() {
    ProgramEnd();
}

bool WaitUntil(const std::function<bool()> &Condition, int TimeoutMs, int CheckMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Windows closed with "delete on close" go here: called from the test's own level,
        // outside any loop, this runs deletions that the nested loops below would keep
        // for the (absent) outer loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (Condition())
            return true;
        if (clock.elapsed() >= TimeoutMs)
            return false;
        // A real event loop (not processEvents): it waits when the queue is empty, which
        // is the moment the application's idle handler runs.
        QEventLoop loop;
        QTimer::singleShot(CheckMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void ServeEvents(int Milliseconds) {
    WaitUntil([] { return false; }, Milliseconds);
}

bool WaitForReset(int TimeoutMs) {
    return WaitUntil(
        [] {
            return Form1 != nullptr && Form1->Programmer &&
                   Form1->Programmer->GetState() == stDipSwitch;
        },
        TimeoutMs);
}

TBoxAnswerer::TBoxAnswerer(QMessageBox::StandardButton Fallback) : Fallback(Fallback) {
    Timer.setInterval(5);
    connect(&Timer, &QTimer::timeout, this, [this] { Poll(); });
    Timer.start();
}

void TBoxAnswerer::Poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    TBoxSeen seen;
    seen.Caption = box->windowTitle();
    seen.Text = box->text();
    seen.Icon = box->icon();
    seen.Buttons = box->standardButtons();
    if (box->defaultButton() != nullptr)
        seen.Default = box->standardButton(box->defaultButton());
    for (QAbstractButton *button : box->buttons())
        seen.ButtonTexts[box->standardButton(button)] = button->text();
    QMessageBox::StandardButton wanted = Fallback;
    if (!Answers.empty()) {
        wanted = Answers.front();
        Answers.erase(Answers.begin());
    }
    QAbstractButton *press = box->button(wanted);
    if (press == nullptr)
        press = box->defaultButton();
    if (press == nullptr && !box->buttons().isEmpty())
        press = box->buttons().front();
    seen.Answer = press != nullptr ? box->standardButton(press) : QMessageBox::NoButton;
    Boxes.push_back(seen);
    if (OnBox)
        OnBox(Boxes.back());
    if (press != nullptr)
        press->click();
}

} // namespace guitest
