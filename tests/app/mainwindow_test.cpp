// The main window: captions and colours after the worker's reset, the layout at the
// designed size and after a resize, the port chooser, the progress bar and the Log
// button.
#include "ULogForm.h"
#include "URoot.h"
#include "app.h"
#include "controls.h"
#include "gui_support.h"
#include "open_watch.h"
#include "portchooser.h"
#include "programmer_probe.h"
#include "pty_pair.h"
#include "temp_dir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

QString U(const char *Text) {
    return QString::fromUtf8(Text);
}

// The text a tooltip shows: rich text as the tool tip draws it, else the text itself;
// nothing for no tooltip.
QVariant Shown(const QVariant &ToolTip) {
    if (!ToolTip.isValid())
        return ToolTip;
    const QString text = ToolTip.toString();
    if (!Qt::mightBeRichText(text))
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

namespace fs = std::filesystem;

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SavedSource = TForm1::PortsSource;
        SavedWatchSource = TForm1::PortWatchSource;
        TForm1::PortsSource = [this](std::vector<platform::PortEntry> &List) {
            List.clear();
            for (const std::string &name : Ports) {
                platform::PortEntry entry;
                entry.Name = name;
                if (const auto it = Described.find(name); it != Described.end())
                    entry = it->second;
                List.push_back(entry);
            }
        };
        // The watch looks at a device folder of the test's own.
        TForm1::PortWatchSource.DevDir = DevDir.string();
        TForm1::PortWatchSource.ByIdDir = (DevDir / "serial" / "by-id").string();
        TForm1::PortWatchSource.ByPathDir = (DevDir / "serial" / "by-path").string();
        ASSERT_TRUE(guitest::StartProgram());
        ASSERT_TRUE(guitest::WaitForReset());
        guitest::ServeEvents(20); // the layout settles
    }
    void TearDown() override {
        guitest::EndProgram();
        TForm1::PortsSource = SavedSource;
        TForm1::PortWatchSource = SavedWatchSource;
    }
    QStringList Items() const {
        QStringList items;
        for (int i = 0; i < Form1->ComboBox1->count(); ++i)
            items << Form1->ComboBox1->itemText(i);
        return items;
    }
    // The lines the chooser's list shows.
    QStringList Lines() const {
        QStringList lines;
        for (int i = 0; i < Form1->ComboBox1->count(); ++i)
            lines << TPortItemDelegate::ShownText(Form1->ComboBox1->model()->index(i, 0));
        return lines;
    }
    // A port described as the system would, by its entry.
    void Describe(const platform::PortEntry &Entry) { Described[Entry.Name] = Entry; }

    std::vector<std::string> Ports{"COM2", "COM10", "COM1"};
    std::map<std::string, platform::PortEntry> Described; // by port name
    testsupport::TTempDir Temp{"tav-form-dev"};
    const fs::path DevDir = Temp.Path();
    std::function<void(std::vector<platform::PortEntry> &)> SavedSource;
    platform::PortListSource SavedWatchSource;
};

platform::PortEntry Entry(const std::string &Name, const std::string &FriendlyName,
                          std::optional<platform::UsbPortInfo> Usb = std::nullopt,
                          const std::string &Location = "") {
    platform::PortEntry entry;
    entry.Name = Name;
    entry.FriendlyName = FriendlyName;
    entry.Usb = std::move(Usb);
    entry.Location = Location;
    return entry;
}

TEST_F(MainWindow, CaptionsAndColoursAfterTheReset) {
    const struct {
        TPanel *Panel;
        const char *Caption;
        TColor Color;
    } panels[] = {
        {Form1->PanelDipSwitch, "Ustaw wszystki przełaczniki w pozycję OFF", clLime},
        {Form1->PanelRS232, "Podłącz przewód RS 232 i wybierz port", clBtnFace},
        {Form1->PanelFndTAV, "Identyfikacja urządzenia", clBtnFace},
        {Form1->PanelClrMemory, "Czyszczenie pamięci", clBtnFace},
        {Form1->PanelProg, "Programowanie", clBtnFace},
        {Form1->PanelKoniecProg, "Zakończnie programowania", clBtnFace},
    };
    for (const auto &p : panels) {
        EXPECT_EQ(p.Panel->Caption(), U(p.Caption));
        EXPECT_EQ(p.Panel->Color(), p.Color) << p.Caption;
        EXPECT_TRUE(p.Panel->font().bold()) << p.Caption;
        EXPECT_EQ(p.Panel->font().pixelSize(), 11);
    }
    const struct {
        QPushButton *Button;
        const char *Caption;
        bool Enabled;
    } buttons[] = {
        {Form1->ButDalej, "Dalej", true},
        {Form1->ButStop, "Przerwij", false},
        {Form1->Button1, "Log", true},
        {Form1->ButInfo, "Info", true},
    };
    for (const auto &b : buttons) {
        EXPECT_EQ(b.Button->text(), U(b.Caption));
        EXPECT_EQ(b.Button->isEnabled(), b.Enabled) << b.Caption;
    }
    EXPECT_FALSE(Form1->ComboBox1->isEnabled());
    EXPECT_TRUE(Form1->ComboBox1->isEditable());
    EXPECT_EQ(Form1->ComboBox1->currentText(), "---");
    EXPECT_FALSE(Form1->Bar->isVisible());
    EXPECT_EQ(Form1->Programmer->RecordIndex(), -1);
    EXPECT_EQ(Form1->Timer1->interval(), 300);
    EXPECT_TRUE(Form1->Timer1->isActive());
    EXPECT_EQ(Form1->font().pixelSize(), 11);
    EXPECT_FALSE(Form1->font().bold());
    EXPECT_EQ(Form1->palette().color(QPalette::Window), platform::ColorValue(clBtnFace));
}

TEST_F(MainWindow, WindowStepsPaintThePanels) {
    Form1->ShowErasing();
    EXPECT_EQ(Form1->PanelFndTAV->Color(), clBtnFace);
    EXPECT_EQ(Form1->PanelClrMemory->Color(), clLime);
    Form1->ShowProgramming();
    EXPECT_EQ(Form1->PanelClrMemory->Color(), clBtnFace);
    EXPECT_EQ(Form1->PanelProg->Color(), clLime);
    Form1->ButDalej->setEnabled(false);
    Form1->ButStop->setEnabled(true);
    Form1->ShowSuccess();
    EXPECT_EQ(Form1->PanelProg->Color(), clBtnFace);
    EXPECT_EQ(Form1->PanelKoniecProg->Color(), clLime);
    EXPECT_EQ(Form1->PanelKoniecProg->Caption(), U("TAV 100 zostało prawidłowo zaprogramowane!"));
    EXPECT_TRUE(Form1->ButDalej->isEnabled());
    EXPECT_FALSE(Form1->ButStop->isEnabled());

    Form1->PanelRS232->SetColor(clRed);
    Form1->ResetView();
    EXPECT_EQ(Form1->PanelKoniecProg->Caption(), U("Zakończnie programowania"));
    EXPECT_EQ(Form1->PanelDipSwitch->Color(), clLime);
    for (TPanel *p : {Form1->PanelRS232, Form1->PanelClrMemory, Form1->PanelFndTAV,
                      Form1->PanelKoniecProg, Form1->PanelProg})
        EXPECT_EQ(p->Color(), clBtnFace);
}

TEST_F(MainWindow, LayoutAtTheDesignedSizeAndAfterAResize) {
    ASSERT_EQ(Form1->size(), QSize(426, 457));
    EXPECT_EQ(Form1->Panel1->geometry(), QRect(0, 0, 426, 209));
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 209, 426, 216));
    EXPECT_EQ(Form1->PanelDolny->geometry(), QRect(0, 425, 426, 32));
    const TPanel *steps[] = {Form1->PanelDipSwitch, Form1->PanelRS232, Form1->PanelFndTAV,
                             Form1->PanelClrMemory, Form1->PanelProg,  Form1->PanelKoniecProg};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(steps[i]->geometry(), QRect(0, 33 * i, 426, 33)) << i;
    EXPECT_EQ(Form1->ComboBox1->geometry(), QRect(354, 6, 70, 21));
    EXPECT_EQ(Form1->ButDalej->geometry(), QRect(2, 4, 75, 25));
    EXPECT_EQ(Form1->ButStop->geometry(), QRect(82, 4, 75, 25));
    EXPECT_EQ(Form1->Button1->geometry(), QRect(210, 4, 75, 25));
    EXPECT_EQ(Form1->ButInfo->geometry(), QRect(349, 4, 75, 25));

    // The picture: 300 x 203 scaled to fill 216 pixels of height, centred across.
    const QRect picture = Form1->Image1->PictureRect();
    EXPECT_EQ(picture.height(), 216);
    EXPECT_NEAR(picture.width(), 300.0 * 216 / 203, 1.0);
    EXPECT_NEAR(picture.center().x(), 426 / 2.0, 1.0);

    // Anchored to the top and right: the chooser, Log and Info keep their distance
    // from the right edge; Next and Stop stay put.
    Form1->resize(526, 600);
    guitest::ServeEvents(20);
    EXPECT_EQ(Form1->ComboBox1->geometry(), QRect(454, 6, 70, 21));
    EXPECT_EQ(Form1->ButDalej->geometry(), QRect(2, 4, 75, 25));
    EXPECT_EQ(Form1->ButStop->geometry(), QRect(82, 4, 75, 25));
    EXPECT_EQ(Form1->Button1->geometry(), QRect(310, 4, 75, 25));
    EXPECT_EQ(Form1->ButInfo->geometry(), QRect(449, 4, 75, 25));
    EXPECT_EQ(Form1->Panel1->height(), 209);
    EXPECT_EQ(Form1->PanelDolny->geometry(), QRect(0, 568, 526, 32));
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 209, 526, 359));
    // Now the width limits the picture: 526 across, centred down.
    const QRect wide = Form1->Image1->PictureRect();
    EXPECT_EQ(wide.width(), 526);
    EXPECT_NEAR(wide.height(), 203.0 * 526 / 300, 1.0);
    EXPECT_NEAR(wide.center().y(), 359 / 2.0, 1.0);

    // The progress bar sits at the bottom of its panel, inside the bevel.
    testsupport::Probe(*Form1->Programmer).Run().RecordIndex = 0;
    ASSERT_TRUE(guitest::WaitUntil([] { return Form1->Bar->isVisible(); }));
    guitest::ServeEvents(20);
    EXPECT_EQ(Form1->Bar->geometry(), QRect(1, 24, 524, 8));
}

TEST_F(MainWindow, TabOrderIsNextInfoLogStop) {
    std::vector<QWidget *> order;
    QWidget *w = Form1->ButDalej;
    for (int i = 0; i < 50 && order.size() < 4; ++i, w = w->nextInFocusChain()) {
        for (QWidget *b :
             {static_cast<QWidget *>(Form1->ButDalej), static_cast<QWidget *>(Form1->ButInfo),
              static_cast<QWidget *>(Form1->Button1), static_cast<QWidget *>(Form1->ButStop)})
            if (w == b)
                order.push_back(w);
    }
    const std::vector<QWidget *> expected{Form1->ButDalej, Form1->ButInfo, Form1->Button1,
                                          Form1->ButStop};
    EXPECT_EQ(order, expected);
}

TEST_F(MainWindow, PortChooserIsSortedAndKeepsTheChosenName) {
    // The chooser is filled once the window is up.
    ASSERT_TRUE(guitest::WaitUntil([this] { return !Items().isEmpty(); }, 10000));
    EXPECT_EQ(Items(), QStringList({"COM1", "COM10", "COM2"}));
    EXPECT_EQ(Form1->ComboBox1->currentText(), "---"); // refreshing keeps the text

    // The operator types a port that is not listed and leaves the edit with Enter: it
    // counts as typed.
    guitest::TBoxAnswerer boxes;
    Form1->ComboBox1->setEnabled(true);
    Form1->ComboBox1->lineEdit()->clear();
    QTest::keyClicks(Form1->ComboBox1->lineEdit(), "/nonexistent/ttyX");
    QTest::keyClick(Form1->ComboBox1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(Form1->PortName, "/nonexistent/ttyX");
    EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Comm().DeviceName(), "/nonexistent/ttyX");
    EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());

    // A refresh with another list: the chosen name shows again though it is not listed.
    Ports = {"COM4", "COM3"};
    ASSERT_TRUE(Form1->RefreshPorts());
    EXPECT_EQ(Items(), QStringList({"COM3", "COM4"}));
    EXPECT_EQ(Form1->ComboBox1->currentText(), "/nonexistent/ttyX");

    // The operator picks an item from the list.
    Form1->ComboBox1->setCurrentIndex(1);
    emit Form1->ComboBox1->activated(1);
    EXPECT_EQ(Form1->PortName, "COM4");
    EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Comm().DeviceName(), "COM4");
    EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
    guitest::ServeEvents(20);
    EXPECT_TRUE(boxes.Seen().empty()); // a port that does not open is not reported here

    // Setting the text from the program is no change by the operator.
    Form1->ComboBox1->setEditText("COM9");
    EXPECT_EQ(Form1->PortName, "COM4");
}

TEST_F(MainWindow, EmptyPortListAndAFailingOne) {
    Ports.clear();
    ASSERT_TRUE(Form1->RefreshPorts());
    EXPECT_EQ(Form1->ComboBox1->count(), 0);
    EXPECT_EQ(Form1->ComboBox1->currentText(), "---");

    Ports = {"COM1"};
    ASSERT_TRUE(Form1->RefreshPorts());
    TForm1::PortsSource = [](std::vector<platform::PortEntry> &) {
        throw std::runtime_error("the port list cannot be read");
    };
    guitest::TBoxAnswerer boxes;
    EXPECT_FALSE(Form1->RefreshPorts());
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Text, "the port list cannot be read");
    EXPECT_EQ(Items(), QStringList({"COM1"})); // the chooser keeps what it had
}

TEST_F(MainWindow, PortChooserListsEachPortWithItsDescription) {
    const platform::UsbPortInfo ftdi{"FTDI", "FT232R USB UART", "A12345", "0403", "6001", ""};
    const std::string socket = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    const std::string ftdiText = "FTDI FT232R USB UART (0403:6001, serial A12345, " + socket + ")";
    Ports = {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"};
    Describe(Entry("/dev/ttyUSB0", "", ftdi, socket));
    Describe(Entry("/dev/ttyACM0", "",
                   platform::UsbPortInfo{"", "Arduino Uno", "", "2341", "0043", ""}));
    ASSERT_TRUE(Form1->RefreshPorts());
    // The items stay the names that open the ports, in the chooser's order; the list shows
    // each with its description, which is also its tooltip.
    EXPECT_EQ(Items(), QStringList({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
    EXPECT_EQ(Lines(), QStringList({"/dev/ttyACM0  Arduino Uno (2341:0043)", "/dev/ttyS0",
                                    QString::fromStdString("/dev/ttyUSB0  " + ftdiText)}));
    EXPECT_NE(dynamic_cast<TPortItemDelegate *>(Form1->ComboBox1->itemDelegate()), nullptr)
        << "the list draws the lines";
    const QVariant none;
    const QVariant expected[] = {QString("Arduino Uno (2341:0043)"), none,
                                 QString::fromStdString(ftdiText)};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Shown(Form1->ComboBox1->itemData(i, Qt::ToolTipRole)), expected[i]) << i;
    // The list opens wide enough for its longest line; the box keeps its designed width.
    const QFontMetrics metrics(Form1->ComboBox1->view()->font());
    EXPECT_GE(Form1->ComboBox1->view()->minimumWidth(), metrics.horizontalAdvance(Lines()[2]));
    EXPECT_EQ(Form1->ComboBox1->width(), 70);

    // What a system or a device says of itself is shown as it stands, never as markup.
    for (const std::string &says :
         {std::string("<b>FTDI</b> <img src=\"x\">"), std::string("A & B <br> C"),
          std::string("<a href=\"http://x\">UART</a>")}) {
        Ports = {"COM3"};
        Describe(Entry("COM3", says));
        ASSERT_TRUE(Form1->RefreshPorts());
        EXPECT_EQ(Shown(Form1->ComboBox1->itemData(0, Qt::ToolTipRole)),
                  QVariant(QString::fromStdString(says)));
        EXPECT_EQ(Lines(), QStringList({QString::fromStdString("COM3  " + says)}));
    }
    Ports = {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"};
    ASSERT_TRUE(Form1->RefreshPorts());

    // Picking the adapter takes its name, not its line: the edit holds the name alone.
    Form1->ComboBox1->setEnabled(true);
    Form1->ComboBox1->setCurrentIndex(2);
    emit Form1->ComboBox1->activated(2);
    EXPECT_EQ(Form1->PortName, "/dev/ttyUSB0");
    EXPECT_EQ(Form1->ComboBox1->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(Form1->ChosenPort(), "/dev/ttyUSB0");

    // The adapter unplugged and another port in its place: no description is left behind.
    Ports = {"/dev/ttyUSB0", "/dev/ttyS0"};
    Described.clear();
    ASSERT_TRUE(Form1->RefreshPorts());
    EXPECT_EQ(Items(), QStringList({"/dev/ttyS0", "/dev/ttyUSB0"}));
    EXPECT_EQ(Lines(), Items());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Form1->ComboBox1->itemData(i, Qt::ToolTipRole), none) << i;
}

// Typing a name on the way to another (COM1 on the way to COM12) tries nothing: the port
// is tried once the edit is left, by Enter or by focus moving on, and once only.
TEST_F(MainWindow, TypingTriesNoPortBeforeTheEditIsLeft) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    Form1->ComboBox1->setEnabled(true);
    QLineEdit *edit = Form1->ComboBox1->lineEdit();
    // The text the program put there ("---") is no name the operator gave: leaving the
    // edit untouched tries nothing.
    {
        const std::string before = testsupport::Probe(*Form1->Programmer).Comm().DeviceName();
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(Form1->PortName, "");
        EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Comm().DeviceName(), before);
    }
    const std::function<void()> leaves[] = {
        [edit] { QTest::keyClick(edit, Qt::Key_Return); },
        [edit] {
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(edit, &out);
        },
    };
    for (const auto &leave : leaves) {
        testsupport::OpenWatch opens;
        ASSERT_TRUE(opens.Ready() && opens.Add(pty.SlavePath));
        Form1->PortName.clear();
        edit->clear();
        const std::string before = testsupport::Probe(*Form1->Programmer).Comm().DeviceName();
        QTest::keyClicks(edit, QString::fromStdString(pty.SlavePath));
        EXPECT_EQ(Form1->ComboBox1->currentText().toStdString(), pty.SlavePath);
        EXPECT_EQ(opens.Opened(), std::vector<std::string>{}) << "typing opened the port";
        EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Comm().DeviceName(), before);
        EXPECT_EQ(Form1->PortName, "");
        leave();
        EXPECT_EQ(opens.Opened(), std::vector<std::string>{pty.SlavePath});
        EXPECT_EQ(Form1->PortName, pty.SlavePath);
        EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected())
            << "opened and closed";
        // Leaving again with the name unchanged tries nothing more.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(opens.Opened(), std::vector<std::string>{});
    }
    // A name picked from the list is tried at once.
    Ports = {pty.SlavePath};
    ASSERT_TRUE(Form1->RefreshPorts());
    Form1->PortName.clear();
    testsupport::OpenWatch opens;
    ASSERT_TRUE(opens.Ready() && opens.Add(pty.SlavePath));
    Form1->ComboBox1->setCurrentIndex(0);
    emit Form1->ComboBox1->activated(0);
    EXPECT_EQ(opens.Opened(), std::vector<std::string>{pty.SlavePath});
}

// While the port step is shown, a port plugged in or pulled out (a node made or removed in
// the watched device folder) reloads the chooser, and what the operator chose or is typing
// stays as it was.
TEST_F(MainWindow, ArrivalAndRemovalReloadTheChooserAtThePortStep) {
    Form1->ButDalej->click();
    ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
    ASSERT_EQ(Items(), QStringList({"COM1", "COM10", "COM2"}));
    Form1->ComboBox1->setCurrentIndex(1);
    emit Form1->ComboBox1->activated(1);
    ASSERT_EQ(Form1->PortName, "COM10");

    // Plugged in: the list grows, the choice stays.
    Ports = {"COM2", "COM10", "COM1", "/dev/ttyUSB0"};
    Describe(Entry("/dev/ttyUSB0", "",
                   platform::UsbPortInfo{"FTDI", "FT232R USB UART", "A1", "0403", "6001", ""}));
    std::ofstream(DevDir / "ttyUSB0").close();
    ASSERT_TRUE(guitest::WaitUntil([this] { return Items().size() == 4; }, 20000));
    EXPECT_EQ(Items(), QStringList({"/dev/ttyUSB0", "COM1", "COM10", "COM2"}));
    EXPECT_EQ(Lines()[0], "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001, serial A1)");
    EXPECT_EQ(Form1->ComboBox1->currentText(), "COM10");

    // The operator is typing another name, the cursor in its middle, when it is pulled out.
    QLineEdit *edit = Form1->ComboBox1->lineEdit();
    edit->setText("/dev/ttyUSB0");
    edit->setCursorPosition(5);
    Ports = {"COM2", "COM10", "COM1"};
    fs::remove(DevDir / "ttyUSB0");
    ASSERT_TRUE(guitest::WaitUntil([this] { return Items().size() == 3; }, 20000));
    EXPECT_EQ(Items(), QStringList({"COM1", "COM10", "COM2"}));
    EXPECT_EQ(edit->text(), "/dev/ttyUSB0");
    EXPECT_EQ(edit->cursorPosition(), 5);
    EXPECT_EQ(Form1->PortName, "COM10") << "nothing tried or chosen by the reload";
}

TEST_F(MainWindow, ProgressBarFollowsTheRecordIndexWhenIdle) {
    Form1->Bar->setMaximum(10);
    EXPECT_FALSE(Form1->Bar->isVisible());
    for (int index : {0, 3, 10}) {
        testsupport::Probe(*Form1->Programmer).Run().RecordIndex = index;
        EXPECT_TRUE(guitest::WaitUntil([index] {
            return Form1->Bar->isVisible() && Form1->Bar->value() == index;
        })) << index;
    }
    testsupport::Probe(*Form1->Programmer).Run().RecordIndex = -1;
    EXPECT_TRUE(guitest::WaitUntil([] { return !Form1->Bar->isVisible(); }));
}

TEST_F(MainWindow, LogButtonShowsTheLogWindowWithoutBlocking) {
    EXPECT_FALSE(Form2->isVisible());
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(platform::EndRequested());
}

} // namespace
