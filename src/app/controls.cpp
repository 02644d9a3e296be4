// Painting of the programmer's panels and picture control.
#include "controls.h"

#include <QPainter>

#include <algorithm>
#include <qdrawutil.h>
#include <vector>

// Paints the captioned panels and the picture of the programmer's windows, and makes their font.
// The setters store a value and call update(), so the drawing itself happens later, when Qt calls
// paintEvent. The picture control works out its target rectangle, has ScalePicture fit the picture
// to it and keeps the result, so that repaints at an unchanged size only copy pixels.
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
    // The fill covers the whole panel, so the bevel and the caption must come after it.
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
    // paintEvent compares sizes alone, and a new picture can need the same size as the old one:
    // the old scaled copy must be dropped here.
    FScaled = QImage();
    update();
}

QRect TImage::PictureRect() const {
    if (FPicture.isNull() || width() <= 0 || height() <= 0)
        return QRect();
    // A 300 x 203 picture in a 200 x 200 control becomes 200 x 135, placed at (0, 32).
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
    // Each target pixel is sampled at its centre, between the four nearest sources, with
    // weights in 1/256ths: a column's sources and weights are worked out once for all rows.
    struct TTap {
        int Near, Far;
        uint32_t FarWeight; // 0..256
    };
    const auto taps = [](int Target, int Source) {
        std::vector<TTap> t(static_cast<size_t>(Target));
        const double f = static_cast<double>(Source) / Target;
        for (int i = 0; i < Target; ++i) {
            // Shrinking 4 pixels to 2 gives f = 2 and, for i = 0, s = 0.5: sources 0 and 1, weight
            // 128. Enlarging 2 to 4 gives -0.25 for i = 0 and 1.25 for i = 3; the clamp makes them
            // 0 and 1, so that no source outside the image is read.
            const double s = std::clamp((i + 0.5) * f - 0.5, 0.0, Source - 1.0);
            const int near = static_cast<int>(s);
            t[static_cast<size_t>(i)] = {near, std::min(near + 1, Source - 1),
                                         static_cast<uint32_t>((s - near) * 256 + 0.5)};
        }
        return t;
    };
    const std::vector<TTap> columns = taps(Size.width(), src.width());
    const std::vector<TTap> rows = taps(Size.height(), src.height());
    // Blue and red move together in the 0x00ff00ff lanes, green alone; a lane's rounded
    // blend of two 8-bit values with 8-bit weights fits in 16 bits.
    const auto blend = [](uint32_t A, uint32_t B, uint32_t W) {
        // A lane peaks at 255 * 256 + 128 = 65408, so nothing carries into the next one; the added
        // 128 rounds to nearest.
        const uint32_t rb = ((A & 0xff00ffu) * (256 - W) + (B & 0xff00ffu) * W + 0x800080u) >> 8;
        const uint32_t g = ((A & 0x00ff00u) * (256 - W) + (B & 0x00ff00u) * W + 0x008000u) >> 8;
        return (rb & 0xff00ffu) | (g & 0x00ff00u);
    };
    for (int y = 0; y < Size.height(); ++y) {
        const TTap &row = rows[static_cast<size_t>(y)];
        const auto *row0 = reinterpret_cast<const QRgb *>(src.constScanLine(row.Near));
        const auto *row1 = reinterpret_cast<const QRgb *>(src.constScanLine(row.Far));
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < Size.width(); ++x) {
            const TTap &c = columns[static_cast<size_t>(x)];
            const uint32_t top = blend(row0[c.Near], row0[c.Far], c.FarWeight);
            const uint32_t bottom = blend(row1[c.Near], row1[c.Far], c.FarWeight);
            // blend leaves the top byte zero; Format_RGB32 expects FF there.
            dst[x] = 0xff000000u | blend(top, bottom, row.FarWeight);
        }
    }
    return out;
}
