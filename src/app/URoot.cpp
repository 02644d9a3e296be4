// The main window's start-up (FormCreate), captions, port chooser, progress bar and the
// run's steps as its panels show them.
#include "URoot.h"

#include "program.h"

#include "UAbout.h"
#include "ULog.h"
#include "ULogForm.h"
#include "app.h"
#include "controls.h"
#include "devicepicture.h"
#include "dialogs.h"
#include "handover.h"
#include "portchooser.h"
#include "resources.h"
#include "texts.h"
#include "ui_URoot.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

TForm1 *Form1 = nullptr;

namespace {

constexpr int TimerInterval = 300; // ms
constexpr const char *BuiltInImageResource = "RC_DANE";

QString Text(const char *Utf8) {
    return QString::fromUtf8(Utf8);
}

} // namespace

// ---- Main window ---------------------------------------------------------------------

TForm1::TForm1(QWidget *Parent) : QWidget(Parent), Ui(std::make_unique<Ui::TForm1>()) {
    Form1 = this;
    Ui->setupUi(this);
    Image1 = Ui->Image1;
    Panel1 = Ui->Panel1;
    PanelDolny = Ui->PanelDolny;
    PanelDipSwitch = Ui->PanelDipSwitch;
    PanelRS232 = Ui->PanelRS232;
    PanelClrMemory = Ui->PanelClrMemory;
    PanelFndTAV = Ui->PanelFndTAV;
    PanelKoniecProg = Ui->PanelKoniecProg;
    PanelProg = Ui->PanelProg;
    ButDalej = Ui->ButDalej;
    ButInfo = Ui->ButInfo;
    ComboBox1 = Ui->ComboBox1;
    Bar = Ui->Bar;
    Button1 = Ui->Button1;
    ButStop = Ui->ButStop;

    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, platform::ColorValue(clBtnFace));
    setPalette(face);
    setAutoFillBackground(true);
    Panel1->SetBevel(false);
    Bar->hide();
    Image1->SetPicture(DevicePicture());

    connect(ButDalej, &QPushButton::clicked, this, [this] { ButDalejClick(); });
    connect(ButStop, &QPushButton::clicked, this, [this] { ButStopClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(ButInfo, &QPushButton::clicked, this, [this] { ButInfoClick(); });
    // A port is tried when the operator picks an item or leaves the edit (focus out,
    // Enter), never while typing: a name typed on the way to another (COM1 on the way to
    // COM12) would be opened, moving the modem lines of whatever sits there. Setting the
    // text from the program tries nothing.
    ComboBox1->setItemDelegate(new TPortItemDelegate(ComboBox1));
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(ComboBox1->lineEdit(), &QLineEdit::editingFinished, this, [this] { ComboBox1Exit(); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(TimerInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    FormCreate();
}

TForm1::~TForm1() {
    Watch.reset();      // nothing is told to the window once it goes
    Programmer.reset(); // its worker's last steps are served while the controls exist
}

void TForm1::FormCreate() {
    platform::SetIdleHandler(this, [this] { AppIdle(); });
    SetTexts();
    PortName.clear();
    ComboBox1->setEditText(QStringLiteral("---"));
    ActivePanel = nullptr;
    if (!StartFromCommandLine(ProgramArguments(),
                              [] { return platform::ReadResource(BuiltInImageResource); })) {
        platform::RequestEnd(); // once the message loop starts
        return;
    }
    PortsDue = true;
    StartPortWatch();
}

void TForm1::SetTexts() {
    PanelDipSwitch->SetCaption(Text(texts::StepDipSwitch));
    PanelRS232->SetCaption(Text(texts::StepPort));
    PanelFndTAV->SetCaption(Text(texts::StepIdentify));
    PanelClrMemory->SetCaption(Text(texts::StepErase));
    PanelProg->SetCaption(Text(texts::StepProgram));
    PanelKoniecProg->SetCaption(Text(texts::StepFinish));
    ButDalej->setText(Text("Dalej"));
    ButInfo->setText(Text("Info"));
    Button1->setText(Text("Log"));
    ButStop->setText(Text("Przerwij"));
}

void TForm1::Button1Click() {
    Form2->show();
    Form2->raise();
}

void TForm1::AppIdle() {
    if (!Programmer)
        return;
    if (PortsDue && windowHandle() != nullptr && windowHandle()->isExposed()) {
        PortsDue = false;
        QTimer::singleShot(0, this, [this] { RefreshPorts(); });
    }
    const int32_t index = Programmer->RecordIndex();
    if (index < 0) {
        if (!Bar->isHidden())
            Bar->hide();
        return;
    }
    if (Bar->isHidden())
        Bar->show();
    Bar->setValue(std::clamp(ProgressPosition(index, Programmer->RecordList.size()), Bar->minimum(),
                             Bar->maximum()));
}

void TForm1::closeEvent(QCloseEvent *Event) {
    platform::RequestEnd(); // the main window: closing it ends the program
    Event->accept();
}

// ---- The run's steps as the window draws them -------------------------------------------

void TForm1::DrawLook(const TMainWindowLook &Look) {
    TPanel *const panels[StepPanelCount] = {PanelDipSwitch, PanelRS232, PanelFndTAV,
                                            PanelClrMemory, PanelProg,  PanelKoniecProg};
    for (size_t i = 0; i < StepPanelCount; ++i)
        panels[i]->SetColor(Look.Colours[i]);
    PanelKoniecProg->SetCaption(Text(Look.FinishCaption));
    ButDalej->setEnabled(Look.NextEnabled);
    ButStop->setEnabled(Look.StopEnabled);
    ComboBox1->setEnabled(Look.ChooserEnabled);
    ActivePanel = Look.ActivePanel ? panels[static_cast<size_t>(*Look.ActivePanel)] : nullptr;
}

bool TForm1::LoadPortChoice() {
    if (!RefreshPorts())
        return false;
    Bar->setValue(0);
    Bar->setMaximum(ProgressMaximum(Programmer->RecordList.size()));
    return true;
}

void TForm1::ShowTitle(const std::string &Title) {
    setWindowTitle(QString::fromStdString(Title));
}

std::string TForm1::ChosenPort() {
    return ComboBox1->currentText().toStdString();
}

void TForm1::Log(const std::string &Line) {
    AddLogLine(Line);
}

bool TForm1::LogShown() {
    const TForm2 *log = Form2;
    return log != nullptr && log->IsShowing();
}
