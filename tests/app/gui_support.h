// Helpers for tests that drive the programmer in-process on Qt's offscreen platform:
// start and end the program as main() does, serve events until something holds, answer
// message boxes as an operator would, and write image files.
#pragma once

#include "test_image.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace guitest {

// ProgramStart with the program's own name followed by Args (raw bytes, as main()
// receives them); its result (false: the program ends without its message loop).
bool StartProgram(const std::vector<std::string> &Args = {});
// ProgramEnd: the worker stops, everything start-up made is destroyed.
void EndProgram();

// Serves events, idle included (each wait lets the queue empty), until Condition holds
// or TimeoutMs passes. Returns whether Condition held.
// CheckMs: how often Condition is tested (and the idle handler runs) while nothing
// happens; a benchmark that measures the program's own CPU tests seldom.
bool WaitUntil(const std::function<bool()> &Condition, int TimeoutMs = 5000, int CheckMs = 2);
// Serves events for Milliseconds.
void ServeEvents(int Milliseconds);
// Waits for the worker's first reset of the window (state stDipSwitch).
bool WaitForReset(int TimeoutMs = 5000);

// One message box as the operator saw it.
struct TBoxSeen {
    QString Caption;
    QString Text; // line breaks as "\n"
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
    QMessageBox::StandardButton Answer = QMessageBox::NoButton; // what was pressed
    std::map<QMessageBox::StandardButton, QString> ButtonTexts; // as shown, "&" included
};

// While it lives, answers every modal message box that opens, from a 5 ms poll on the
// user-interface thread (so also while the program sits in the box's own loop, or in
// start-up). Answers are taken from the queue in order, then the fallback; a box
// without the wanted button gets its default button (or its first).
class TBoxAnswerer : public QObject {
public:
    explicit TBoxAnswerer(QMessageBox::StandardButton Fallback = QMessageBox::Ok);
    void Queue(QMessageBox::StandardButton Answer) { Answers.push_back(Answer); }
    const std::vector<TBoxSeen> &Seen() const { return Boxes; }
    // Runs when a box has appeared, before it is answered: to look at the program at
    // that very moment.
    std::function<void(const TBoxSeen &)> OnBox;

private:
    void Poll();

    QTimer Timer;
    QMessageBox::StandardButton Fallback;
    std::vector<QMessageBox::StandardButton> Answers;
    std::vector<TBoxSeen> Boxes;
};

// The test images of the support library (test_image.h).
using testsupport::MakeImage;
using testsupport::TTestImage;
using testsupport::WriteImage;

} // namespace guitest
