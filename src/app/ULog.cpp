// The log window: shows each line of traffic while it is open, whichever thread sends
// it. Lines sent while it is hidden are lost by design: there is no log file.
#include "ULogForm.h"

#include "colours.h"
#include "controls.h"
#include "handover.h"
#include "ui_ULog.h"

#include <QPlainTextEdit>

TForm2 *Form2 = nullptr;

namespace {
constexpr int FormLeft = 123, FormTop = 167;
} // namespace

TForm2::TForm2(QWidget *Parent) : QWidget(Parent), Ui(std::make_unique<Ui::TForm2>()) {
    Ui->setupUi(this);
    Memo1 = Ui->Memo1;
    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, platform::ColorValue(clBtnFace));
    setPalette(face);
    move(FormLeft, FormTop);
}

TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent *Event) {
    QWidget::showEvent(Event);
    Showing = isVisible();
}

void TForm2::hideEvent(QHideEvent *Event) {
    QWidget::hideEvent(Event);
    Showing = isVisible(); // still true when only minimised
}

void AddLogLine(const std::string &Text) {
    const TForm2 *form = Form2;
    if (form == nullptr || !form->IsShowing())
        return;
    // The window may be hidden before the line arrives; the user-interface thread asks
    // again, and only it touches the text box.
    platform::RunOnUiThread([&Text] {
        if (Form2 != nullptr && Form2->isVisible())
            Form2->Memo1->appendPlainText(QString::fromStdString(Text));
    });
}
