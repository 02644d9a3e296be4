// The about window FAbout: the image's version, build date and source, its file, and the
// loader's version line. At most one exists; the Info button opens it.
#pragma once

#include "firmware.h"
#include "stamp.h" // SecondsToDateTime

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QListWidget;
namespace Ui {
class TFAbout;
}

class TFAbout : public QWidget {
    Q_OBJECT
public:
    // Image: the description of the image the program writes (it never changes).
    explicit TFAbout(FirmwareInfo Image, QWidget *Parent = nullptr);
    ~TFAbout() override; // FormDestroy: FAbout becomes none

    QListWidget *ListBox1 = nullptr;

    void FormShow();
    // Shows the window in the middle of the screen.
    void ShowCentred();
    void ListBox1MouseDown(Qt::MouseButton Button);

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override; // FormClose: freed once closed
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    std::unique_ptr<Ui::TFAbout> Ui;
    const FirmwareInfo Image;
};

extern TFAbout *FAbout;

// The build date as the about window shows it: Stamp read as a signed 64-bit decimal
// number (0 when it is not one), its calendar date in the operator's short date format.
QString StampDateText(const std::string &Stamp);
