// The log window: lines appear only while it shows, from any thread, each caller's in
// order; a line from another thread is in before the call returns.
#include "ULogForm.h"
#include "gui_support.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Drives the global Form2 through AddLogLine, from the test's own thread and from std::thread
// workers, and reads Memo1 back as a list of lines. Every test gets a fresh Form2 without the
// program being started. While the window shows, a worker's call finishes only when the test
// thread serves events, so those tests run guitest::WaitUntil before they join; joining first
// would deadlock.
class LogWindow : public ::testing::Test {
protected:
    void SetUp() override { Form2 = new TForm2(); }
    void TearDown() override {
        delete Form2;
        // Form2 is global, so it must not keep pointing at the deleted window.
        Form2 = nullptr;
    }
    static QStringList Lines() {
        const QString text = Form2->Memo1->toPlainText();
        // Splitting an empty text gives one empty string, not an empty list, so an empty memo is
        // mapped to no lines here.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
};

TEST_F(LogWindow, Settings) {
    EXPECT_EQ(Form2->windowTitle(), "Form2");
    EXPECT_EQ(Form2->pos(), QPoint(123, 167));
    EXPECT_EQ(Form2->size(), QSize(672, 447));
    Form2->show();
    guitest::ServeEvents(10);
    EXPECT_EQ(Form2->Memo1->geometry(), Form2->rect()); // fills the window
    EXPECT_FALSE(Form2->Memo1->isReadOnly());
    EXPECT_EQ(Form2->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(Form2->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Form2->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(Form2->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(Form2->font().pixelSize(), 11);
}

TEST_F(LogWindow, LinesWhileHiddenAreLostAndHidingKeepsTheText) {
    AddLogLine("RX:00 ");
    // The join serves no events, so a call that waited for this thread would hang here.
    std::thread([] { AddLogLine("TX:01 "); }).join(); // returns at once: nothing to show
    Form2->show();
    EXPECT_TRUE(Lines().isEmpty());

    AddLogLine("TX:02 ");
    AddLogLine("RX:03 04 ");
    EXPECT_EQ(Lines(), QStringList({"TX:02 ", "RX:03 04 "}));

    Form2->close(); // closing only hides it
    AddLogLine("TX:05 ");
    Form2->show();
    AddLogLine("TX:06 ");
    EXPECT_EQ(Lines(), QStringList({"TX:02 ", "RX:03 04 ", "TX:06 "}));
}

TEST_F(LogWindow, LineFromAnotherThreadIsInWhenTheCallReturns) {
    Form2->show();
    std::atomic<bool> returned{false};
    std::thread worker([&returned] {
        AddLogLine("TX:FF FF 00 80 7F ");
        returned = true;
    });
    // While the user-interface thread serves nothing, the call cannot return.
    QThread::msleep(100);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(Lines().isEmpty());
    // Serving events lets the waiting call put its line in and return.
    EXPECT_TRUE(guitest::WaitUntil([&returned] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(Lines(), QStringList({"TX:FF FF 00 80 7F "}));
}

TEST_F(LogWindow, EachCallersLinesKeepTheirOrder) {
    Form2->show();
    constexpr int Count = 40;
    std::atomic<bool> done{false};
    std::thread worker([&done] {
        for (int i = 0; i < Count; ++i)
            AddLogLine("TX:" + std::to_string(i));
        done = true;
    });
    for (int i = 0; i < Count; ++i) {
        AddLogLine("RX:" + std::to_string(i));
        // Gives the worker's waiting call a chance to finish, so the two callers' lines can mix.
        guitest::ServeEvents(1);
    }
    EXPECT_TRUE(guitest::WaitUntil([&done] { return done.load(); }));
    worker.join();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2 * Count);
    // Each caller has its own counter, so any mixing passes: RX:0, TX:0, RX:1 is fine, but TX:1
    // ahead of TX:0 fails.
    int tx = 0, rx = 0;
    for (const QString &line : lines) {
        if (line.startsWith("TX:"))
            EXPECT_EQ(line, QString("TX:%1").arg(tx++));
        else
            EXPECT_EQ(line, QString("RX:%1").arg(rx++));
    }
    EXPECT_EQ(tx, Count);
    EXPECT_EQ(rx, Count);
}

} // namespace
