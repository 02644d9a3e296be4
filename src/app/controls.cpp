// Painting of the programmer's panels and picture control.
#include "controls.h"

#include <QPainter>

#include <algorithm>
#include <qdrawutil.h>

QFont FormFont(int PixelHeight, bool Bold) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelHeight);
    font.setBold(Bold);
    return font;
}

TPanel::TPanel(QWidget *Parent) : QFrame(Parent) {}

void TPanel::SetCaption(const QString &Value) {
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

void TPanel::paintEvent(QPaintEvent *) {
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

TImage::TImage(QWidget *Parent) : QWidget(Parent) {}

void TImage::SetPicture(const QImage &Value) {
    FPicture = Value.convertToFormat(QImage::Format_RGB32);
    FScaled = QImage();
    update();
}

QRect TImage::PictureRect() const {
    if (FPicture.isNull() || width() <= 0 || height() <= 0)
        return QRect();
    const QSize size = FPicture.size().scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TImage::paintEvent(QPaintEvent *) {
    const QRect target = PictureRect();
    if (target.isEmpty())
        return;
    if (FScaled.size() != target.size())
        FScaled = ScalePicture(FPicture, target.size());
    QPainter p(this);
    p.drawImage(target.topLeft(), FScaled);
}

QImage ScalePicture(const QImage &Source, QSize Size) {
    if (Source.isNull() || Size.isEmpty())
        return QImage();
    const QImage src = Source.convertToFormat(QImage::Format_RGB32);
    QImage out(Size, QImage::Format_RGB32);
    const int sw = src.width(), sh = src.height();
    const double fx = static_cast<double>(sw) / Size.width();
    const double fy = static_cast<double>(sh) / Size.height();
    for (int y = 0; y < Size.height(); ++y) {
        // Sample at the centre of each target pixel, between the four nearest sources.
        const double sy = std::clamp((y + 0.5) * fy - 0.5, 0.0, sh - 1.0);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = sy - y0;
        const auto *row0 = reinterpret_cast<const QRgb *>(src.constScanLine(y0));
        const auto *row1 = reinterpret_cast<const QRgb *>(src.constScanLine(y1));
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < Size.width(); ++x) {
            const double sx = std::clamp((x + 0.5) * fx - 0.5, 0.0, sw - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, sw - 1);
            const double wx = sx - x0;
            const auto mix = [&](int (*channel)(QRgb)) {
                const double top = channel(row0[x0]) * (1 - wx) + channel(row0[x1]) * wx;
                const double bottom = channel(row1[x0]) * (1 - wx) + channel(row1[x1]) * wx;
                return static_cast<int>(top * (1 - wy) + bottom * wy + 0.5);
            };
            dst[x] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
        }
    }
    return out;
}
