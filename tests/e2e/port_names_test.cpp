// Names that are no serial port are never opened, whichever way the operator gives them:
// typed into the chooser (which tries the port), chosen with Next, or given to
// tav100-cli --port. Each is refused with its reason, and inotify shows no open.
#include "e2e_support.h"
#include "open_watch.h"

#include <QComboBox>
#include <QProcess>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class PortNames : public TProgramRun {};

TEST_F(PortNames, NoSerialPortIsOpenedFromTheChooserNextOrTheCommandLine) {
    ASSERT_FALSE(ImageFile({}).empty()); // the test's temporary folder
    const fs::path dir = TempDir;
    struct TNode {
        const char *What;
        std::string Path;
        const char *Says; // in the reason
    };
    std::vector<TNode> nodes;
    // A character device that is no terminal (1:3 is /dev/null's number): "watchdog"
    // or "sr0" would be opened the same way.
    const std::string device = (dir / "watchdog").string();
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        nodes.push_back({"device 1:3", device, "not a serial port"});
    else
        std::printf("mknod is not permitted here: the device node row is left out\n");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    nodes.push_back({"FIFO", fifo, "FIFO"});
    const std::string file = (dir / "file").string();
    std::ofstream(file) << "x";
    nodes.push_back({"regular file", file, "not a serial port"});
    const std::string folder = (dir / "folder").string();
    fs::create_directory(folder);
    nodes.push_back({"directory", folder, "not a serial port"});

    testsupport::OpenWatch watch;
    ASSERT_TRUE(watch.Ready());
    for (const TNode &n : nodes)
        ASSERT_TRUE(watch.Add(n.Path)) << n.Path;
    Start(QuickDevice());
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
    for (const TNode &n : nodes) {
        SCOPED_TRACE(n.What);
        TypePort(n.Path); // the chooser tries the typed name
        PressNext();
        EXPECT_EQ(Form1->Programmer->GetState(), stSelectPort);
        EXPECT_NE(LogTail(2).find(n.Says), std::string::npos) << LogTail(2);

        QProcess cli;
        cli.start(QStringLiteral(TAV_CLI_PATH),
                  {"program", "--port", QString::fromStdString(n.Path), "--yes"});
        ASSERT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 4);
        const std::string err = cli.readAllStandardError().toStdString();
        EXPECT_NE(err.find(n.Says), std::string::npos) << err;

        EXPECT_EQ(watch.Opened(), std::vector<std::string>{}) << "the name was opened";
    }
    // Every refusal was told with the chooser's notice, and the emulator's port opens.
    EXPECT_EQ(BoxTexts().size(), nodes.size());
    TypePort(Emu->PortPath());
    PressNext();
    EXPECT_EQ(Form1->Programmer->GetState(), stIdentify);
}

} // namespace
