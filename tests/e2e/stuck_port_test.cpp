// A port whose other end never reads: the program's first send never leaves. Stop
// answered Yes and the program's end must both free the worker from that send at once,
// not leave it (and the program) hanging.
#include "ULogForm.h"
#include "URoot.h"
#include "e2e_support.h"
#include "gui_support.h"
#include "program.h"
#include "programmer_probe.h"
#include "pty_pair.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A hang would exceed this by far; an end that takes longer fails the test. Generous for
// sanitizer builds on a busy machine, where the end normally takes milliseconds.
constexpr qint64 EndBoundMs = 5000;

// Ends the whole test program with a message if it is not dismissed in time: a worker
// that never leaves its send would otherwise hang the suite without saying why.
class Watchdog {
public:
    Watchdog(std::chrono::seconds Limit, const char *What)
        : Thread([this, Limit, What] {
              std::unique_lock<std::mutex> hold(Lock);
              if (!Done.wait_for(hold, Limit, [this] { return Dismissed; })) {
                  std::fprintf(stderr, "hung: %s\n", What);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Dismissed = true;
        }
        Done.notify_all();
        Thread.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Done;
    bool Dismissed = false;
    std::thread Thread; // last: starts once the fields above exist
};

class StuckPort : public e2e::TProgramRun {
protected:
    void TearDown() override {
        e2e::TProgramRun::TearDown();
        Pty = {};
    }

    // A pseudo-terminal whose master side nobody reads, its output suspended (as a
    // device that holds the line back would): the program's first write finds no room and
    // never will. A buffer filled up instead may still take a few bytes later, when the
    // kernel moves it along.
    void MakeStuckLine() {
        ASSERT_TRUE(Pty.Open());
        Path = Pty.SlavePath;
        const int slave = Pty.Slave.get();
        ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
        ASSERT_EQ(::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK), 0);
        ASSERT_EQ(::write(slave, "x", 1), -1) << "the line still takes bytes";
        ASSERT_EQ(errno, EAGAIN);
    }

    // The operator's way to the first send: Next, the stuck line's path typed, Next. The
    // worker logs each frame just before it writes it; once the identification frame is
    // in the log, the write that follows is stuck.
    void RunIntoTheStuckSend() {
        ASSERT_EQ(Form1->Programmer->GetState(), stDipSwitch);
        PressNext();
        ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
        TypePort(Path);
        PressNext();
        ASSERT_EQ(Form1->Programmer->GetState(), stIdentify) << LogTail(5);
        ASSERT_TRUE(guitest::WaitUntil(
            [] { return Form2->Memo1->toPlainText().contains(QStringLiteral("TX:")); },
            e2e::StepTimeoutMs))
            << "no send was made";
        ASSERT_TRUE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
    }

    testsupport::PtyPair Pty;
    std::string Path;
};

} // namespace

TEST_F(StuckPort, StopAnsweredYesFreesTheWorkerFromAStuckSend) {
    Start(e2e::QuickDevice()); // the emulator stands by; the stuck line is the port
    MakeStuckLine();
    RunIntoTheStuckSend();

    Watchdog watchdog(60s, "Stop did not free the worker from its send");
    Boxes->Queue(QMessageBox::Yes);
    QElapsedTimer clock;
    clock.start();
    PressStop();
    ASSERT_EQ(Boxes->Seen().size(), 1u) << "the question of Stop";
    EXPECT_EQ(Form1->Programmer->GetState(), stReset);
    EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
    // The worker, free of its send, acts on the reset: the window is back at the start.
    ASSERT_TRUE(guitest::WaitForReset(e2e::StepTimeoutMs)) << LogTail(5);
    const qint64 resetMs = clock.elapsed();
    std::printf("stuck send: Stop to the worker's reset %lld ms\n",
                static_cast<long long>(resetMs));
    EXPECT_LT(resetMs, EndBoundMs);
    EXPECT_TRUE(Form1->ButDalej->isEnabled());
}

TEST_F(StuckPort, ClosingTheMainWindowEndsAtOnceDuringAStuckSend) {
    Start(e2e::QuickDevice());
    MakeStuckLine();
    RunIntoTheStuckSend();

    Watchdog watchdog(60s, "the program's end waited for a worker stuck in its send");
    Form1->close(); // what the operator's click on the window's close button does
    QElapsedTimer clock;
    clock.start();
    guitest::EndProgram(); // ProgramEnd, as after the message loop
    const qint64 endMs = clock.elapsed();
    std::printf("stuck send: the program's end took %lld ms\n", static_cast<long long>(endMs));
    EXPECT_EQ(Form1, nullptr);
    EXPECT_LT(endMs, EndBoundMs) << "the end waited for the send";
}
