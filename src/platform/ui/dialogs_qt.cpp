// Qt backend of the message boxes: QMessageBox without a parent window, like the
// system's message boxes owned by the application.
#include "dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

namespace platform {

namespace {

QString BoxText(const std::string &Text) {
    QString text = QString::fromStdString(Text);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The buttons read Polish like every other text the operator sees, whatever the
// system's language and whether or not the toolkit's translations are installed: the
// captions are set here rather than left to a translation file that may be missing.
// The letters after "&" are the keys that press the buttons, as on the system's boxes.
void PolishButtons(QMessageBox &Box) {
    const struct {
        QMessageBox::StandardButton Button;
        const char *Caption;
    } captions[] = {
        {QMessageBox::Yes, "&Tak"},
        {QMessageBox::No, "&Nie"},
        {QMessageBox::Ok, "OK"},
    };
    for (const auto &c : captions)
        if (QAbstractButton *button = Box.button(c.Button))
            button->setText(QString::fromUtf8(c.Caption));
}

} // namespace

bool AskQuestion(const std::string &Text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(QuestionCaption), BoxText(Text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    PolishButtons(box);
    return box.exec() == QMessageBox::Yes;
}

void ShowMessage(const std::string &Text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), BoxText(Text),
                    QMessageBox::Ok);
    PolishButtons(box);
    box.exec();
}

} // namespace platform
