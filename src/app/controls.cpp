// Painting of the programmer's panels and picture control.
#include "controls.h"

#include <QPainter>
#include <qdrawutil.h>

QFont FormFont(int PixelHeight, bool Bold) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelHeight);
    font.setBold(Bold);
    return font;
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {}

void TPanel::SetCaption(const QString& Value) {
    if (Value == FCaption)
        return;
    FCaption = Value;
    update();
}

void TPanel::SetColor(TColor Value) {
    FColor = Value;
    update();
}

void TPanel::SetBevel(bool Raised) {
    FRaised = Raised;
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), platform::ColorValue(FColor));
    if (FRaised)
        qDrawShadePanel(&p, rect(), palette(), false, 1);
    if (!FCaption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, FCaption);
    }
}

TImage::TImage(QWidget* Parent) : QWidget(Parent) {}

void TImage::SetPicture(const QImage& Value) {
    FPicture = Value;
    update();
}

QRect TImage::PictureRect() const {
    if (FPicture.isNull() || width() <= 0 || height() <= 0)
        return QRect();
    const QSize size = FPicture.size().scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TImage::paintEvent(QPaintEvent*) {
    const QRect target = PictureRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, FPicture);
}
