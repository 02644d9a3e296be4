// The log lines of the protocol as the open log window shows them: each frame sent, each
// awaited reply where its command writes it, and each received batch alone. Runs with a
// QApplication; the commands and the receive handler run on its thread, as a hand-over
// would run them.
#include "ULog.h"
#include "ULogForm.h"
#include "protocol_fixture.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QStringList>

namespace {

using namespace protocol_test;

class ProtocolLog : public ProtocolPty {
protected:
    void SetUp() override {
        // With an application running, the port's thread would hand its batches to this
        // thread, which runs no event loop during a test; it is given nothing to report.
        Events = 0;
        ProtocolPty::SetUp();
        Form2 = &Window;
        LogTo = AddLogLine;
        Window.show();
        ASSERT_TRUE(Window.IsShowing());
    }
    void TearDown() override {
        Form2 = nullptr;
        ProtocolPty::TearDown();
        QCoreApplication::processEvents();
    }
    QStringList Lines() { return Window.Memo1->toPlainText().split('\n', Qt::SkipEmptyParts); }

    TForm2 Window;
};

TEST_F(ProtocolLog, CommandsLogTheirFramesAndAwaitedReplies) {
    // Frame and awaited bytes at key 0000 and record key 1234, worked out in
    // protocol_test.cpp.
    Records = {TLDane{0x0100, 0x1234, 6, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}}};
    Data.Keys = {0x0000, 0x0000, 0x0000};
    Data.IdentifyDevice();
    Data.SwitchToLoader();
    Data.EraseMemory(1);
    SendRecord(0);
    const QStringList expected{
        "TX:FF FF 00 80 7E ",          "fndTav --- wOczek 87 8E 1B ",
        "TX:EE EE 00 00 00 B0 FE AC ", "TX:FF FF 02 0E 0E ",
        "TX:EE EE 00 00 00 B0 FE AC ", " --- wOczek 87 8E 1B ",
        "TX:EE EE 00 00 00 5D ",       "TX:EE EE 00 12 34 01 02 03 04 05 06 ",
        "0 --- wOczek 99 F8 ",
    };
    EXPECT_EQ(Lines(), expected);
}

// Each batch shows only its own new bytes; an event too large for the buffer shows as
// parts, and a short read shows only the bytes that came.
TEST_F(ProtocolLog, EachBatchLogsItsNewBytes) {
    Feed({0x12, 0x34});
    Feed({0xEE, 0xEE});
    Feed({0x0A}, 3);
    Feed(Bytes(1030, 0x00));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "RX:12 34 ");
    EXPECT_EQ(lines[1], "RX:EE EE ");
    EXPECT_EQ(lines[2], "RX:0A ");
    EXPECT_EQ(lines[3], "RX:" + QString("00 ").repeated(1024));
    EXPECT_EQ(lines[4], "RX:" + QString("00 ").repeated(6));
}

} // namespace
