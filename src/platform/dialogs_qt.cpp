// Qt backend of the message boxes: QMessageBox without a parent window, like the
// system's message boxes owned by the application.
#include "dialogs.h"

#include "app.h"

#include <QMessageBox>
#include <QString>

namespace platform {

namespace {
QString BoxText(const std::string &Text) {
    QString text = QString::fromStdString(Text);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
} // namespace

bool AskQuestion(const std::string &Text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(QuestionCaption), BoxText(Text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ShowMessage(const std::string &Text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(ApplicationTitle()), BoxText(Text),
                    QMessageBox::Ok);
    box.exec();
}

} // namespace platform
