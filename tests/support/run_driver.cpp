// The operator's steps of one run, the wait for its end, and the memory the device must
// hold afterwards.
#include "run_driver.h"

#include "URoot.h"
#include "controls.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace rundriver {

// Takes the program through one run and judges its end from the programmer's state, the last
// panel's text and the message boxes seen. The calls go in order: Start, ChoosePort, WaitForEnd;
// the first two refuse a wrong starting point with a text in Error. ChoosePort leaves the moment
// of its second Next in NextPressed, from which WaitForEnd measures. The free functions at the end
// type the port's path and compute the memory to compare with the device's.
const char *const SuccessText = "TAV 100 zostało prawidłowo zaprogramowane!";

const char *EndName(TEnd End) {
    switch (End) {
    case TEnd::Success:
        return "success";
    case TEnd::Failure:
        return "failure";
    case TEnd::Other:
        break;
    }
    return "other";
}

TOperator::TOperator(QMessageBox::StandardButton Answer)
    : Answerer(std::make_unique<guitest::TBoxAnswerer>(Answer)) {}

TOperator::~TOperator() {
    End();
}

bool TOperator::Start(const std::vector<std::string> &Args, std::string &Error) {
    if (Started) {
        Error = "the program runs already";
        return false;
    }
    if (!guitest::StartProgram(Args)) {
        Error = "the program refused to start";
        guitest::EndProgram();
        return false;
    }
    // Set before the wait for the reset, so that End still shuts the program down when that reset
    // never comes.
    Started = true;
    if (!guitest::WaitForReset()) {
        Error = "the worker never reset the window";
        return false;
    }
    return true;
}

bool TOperator::ChoosePort(const std::string &Path, std::string &Error) {
    if (!Started || Form1->Programmer->GetState() != stDipSwitch) {
        Error = "not at the DIP switch step";
        return false;
    }
    Form1->ButDalej->click();
    if (Form1->Programmer->GetState() != stSelectPort || Path.empty()) {
        Error = "Next did not lead to the port selection";
        return false;
    }
    // Whether the chooser took the path shows in what Next does with it.
    (void)TypePort(Path);
    // Taken before the click, so the time spent opening the port counts in Elapsed.
    NextPressed = Clock::now();
    Form1->ButDalej->click();
    if (Form1->Programmer->GetState() != stIdentify) {
        Error = "the port " + Path + " did not open";
        return false;
    }
    return true;
}

TOutcome TOperator::WaitForEnd(int TimeoutMs, int CheckMs) {
    const QString success = QString::fromUtf8(SuccessText);
    TOutcome out;
    // Both tests for an end and records which one it was. stDone with another caption is not an
    // end yet, so the wait goes on until the success text shows; after a timeout End keeps its
    // default, Other.
    const auto ended = [&] {
        const TState s = Form1->Programmer->GetState();
        if (s == stDone && Form1->PanelKoniecProg->Caption() == success) {
            out.End = TEnd::Success;
            return true;
        }
        if (s == stHalted) {
            out.End = TEnd::Failure;
            return true;
        }
        return false;
    };
    if (CheckMs > 0) {
        guitest::WaitUntil(ended, TimeoutMs, CheckMs);
    } else {
        // The loop is the context of both the timer and the connection, so neither can fire after
        // this block, when the captured locals are gone.
        QEventLoop loop;
        QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
                             if (ended())
                                 loop.quit();
                         });
        // An end already reached must be caught before exec(): a quit() sent to a loop not yet
        // running has no effect.
        if (!ended())
            loop.exec();
    }
    // On a timeout this is the time waited, not the length of a finished run.
    out.Elapsed = Clock::now() - NextPressed;
    out.State = Form1->Programmer->GetState();
    if (!Boxes().empty())
        out.Message = Boxes().back().Text;
    // A failure is shown by its message box; a halt without one is no proper end.
    if (out.End == TEnd::Failure && Boxes().empty())
        out.End = TEnd::Other;
    return out;
}

void TOperator::End() {
    if (Started)
        guitest::EndProgram();
    Started = false;
}

bool TypePort(const std::string &Path) {
    if (Path.empty())
        return false;
    QLineEdit *edit = Form1->ComboBox1->lineEdit();
    // For "/dev/pts/5" this sets "/dev/pts/" and the key adds the "5". setText leaves the cursor
    // at the end and does not count as a user's edit; the key press does.
    edit->setText(QString::fromStdString(Path.substr(0, Path.size() - 1)));
    QTest::keyClick(edit, Path.back());
    return Form1->ComboBox1->currentText().toStdString() == Path;
}

// Chunks are applied in order, so where two overlap the later one wins. The cast wraps the
// address: 16 bytes from 0xFFF8 fill 0xFFF8..0xFFFF and then 0x0000..0x0007.
tavemu::TMemory ExpectedMemory(const std::vector<TChunk> &Chunks) {
    tavemu::TMemory memory;
    memory.fill(tavemu::ErasedByte);
    for (const TChunk &c : Chunks)
        for (size_t i = 0; i < c.Data.size(); ++i)
            memory[static_cast<uint16_t>(c.Address + i)] = c.Data[i];
    return memory;
}

std::vector<TChunk> TestImageChunks(int Records) {
    // As guitest::MakeImage writes them: record i holds i*16 .. i*16+15 at 0x100 * i.
    std::vector<TChunk> chunks;
    // Record 2 gives address 0x200 and bytes 32..47. The byte values repeat from record 16 on, the
    // addresses from record 256 on.
    for (int i = 0; i < Records; ++i) {
        TChunk c;
        c.Address = static_cast<uint16_t>(0x100 * i);
        for (int j = 0; j < 16; ++j)
            c.Data.push_back(static_cast<uint8_t>(i * 16 + j));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

} // namespace rundriver
