// Draws the device picture of the main window, device.jpg: the TAV-100's circuit board,
// 300 x 203 pixels, and writes it as a JPEG with libjpeg. Run once when the picture is to
// change (target tav100-drawboard); the JPEG it made is kept in the repository.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include <jpeglib.h>

namespace {

// Paints a circuit board into an image in memory and saves it as a JPEG at the path given as the
// one argument. DrawBoard sets out the parts at fixed pixel positions, with a helper for each
// repeated kind, and WriteJpeg passes the finished image to libjpeg row by row. All drawing shares
// one QPainter, whose pen, brush and font stay as the last step left them: each helper sets what
// it needs, and so must the code after a helper call.
constexpr int Width = 300;
constexpr int Height = 203;
constexpr int Quality = 92;

const QColor Board(18, 92, 52);
const QColor BoardEdge(10, 60, 32);
const QColor Copper(196, 160, 72);
const QColor Silk(235, 238, 230);
const QColor Chip(30, 30, 34);
const QColor Pin(200, 200, 205);

// Body is the package without its pins, which stick out 4 pixels beyond it. PinsPerSide counts one
// side's pins; the left and right sides get theirs only with FourSides.
void DrawChip(QPainter &P, QRect Body, int PinsPerSide, bool FourSides, const QString &Label) {
    P.setPen(Qt::NoPen);
    P.setBrush(Pin);
    // Whole pixels: a width of 62 with 10 pins gives 62 / 11 = 5, so the pins stand 5 to 50 pixels
    // from the left edge and the remainder widens the gap at the right.
    const int pitchX = Body.width() / (PinsPerSide + 1);
    const int pitchY = Body.height() / (PinsPerSide + 1);
    for (int i = 1; i <= PinsPerSide; ++i) {
        const int x = Body.left() + i * pitchX;
        P.drawRect(x - 1, Body.top() - 4, 3, 4);
        P.drawRect(x - 1, Body.bottom() + 1, 3, 4);
        if (FourSides) {
            const int y = Body.top() + i * pitchY;
            P.drawRect(Body.left() - 4, y - 1, 4, 3);
            P.drawRect(Body.right() + 1, y - 1, 4, 3);
        }
    }
    P.setBrush(Chip);
    P.drawRoundedRect(Body, 2, 2);
    P.setBrush(QColor(70, 70, 76));
    P.drawEllipse(Body.left() + 4, Body.top() + 4, 4, 4);
    P.setPen(QColor(150, 150, 155));
    QFont f = P.font();
    f.setPixelSize(7);
    P.setFont(f);
    P.drawText(Body, Qt::AlignCenter, Label);
}

void DrawDipSwitch(QPainter &P, QRect Body, int Positions) {
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(200, 30, 30));
    P.drawRect(Body);
    const int step = Body.width() / Positions;
    for (int i = 0; i < Positions; ++i) {
        // 72 pixels for 8 positions make step 9: slots 5 wide with gaps of 4. A step of 4 or less
        // would leave a slot no width.
        const QRect slot(Body.left() + i * step + 2, Body.top() + 4, step - 4, Body.height() - 8);
        P.setBrush(QColor(90, 10, 10));
        P.drawRect(slot);
        P.setBrush(Qt::white); // every lever in the OFF position
        // In a body 22 high the slot is 14 high, and the lever fills its lower 7 rows, on the side
        // of the OFF caption.
        P.drawRect(slot.left(), slot.bottom() - slot.height() / 2 + 1, slot.width(),
                   slot.height() / 2);
    }
    P.setPen(Silk);
    QFont f = P.font();
    f.setPixelSize(7);
    P.setFont(f);
    P.drawText(QRect(Body.left(), Body.top() - 10, Body.width(), 9), Qt::AlignLeft, "ON");
    P.drawText(QRect(Body.left(), Body.bottom() + 2, Body.width(), 9), Qt::AlignRight, "OFF");
}

void DrawSubD(QPainter &P, QRect Shell) {
    P.setPen(QColor(90, 90, 95));
    P.setBrush(QColor(175, 178, 185));
    P.drawRoundedRect(Shell, 3, 3);
    QPainterPath trapezoid;
    const QRect in = Shell.adjusted(6, 6, -6, -6);
    trapezoid.moveTo(in.left(), in.top());
    trapezoid.lineTo(in.right(), in.top() + 5);
    trapezoid.lineTo(in.right(), in.bottom() - 5);
    trapezoid.lineTo(in.left(), in.bottom());
    trapezoid.closeSubpath();
    P.setBrush(QColor(40, 40, 45));
    P.drawPath(trapezoid);
    P.setBrush(Copper);
    P.setPen(Qt::NoPen);
    // The contacts sit at fixed offsets, not derived from the height of Shell: five dots 9 pixels
    // apart, then four set 4 pixels lower, about half that spacing. A shell much lower than the 60
    // pixels used here would not hold them.
    for (int i = 0; i < 5; ++i)
        P.drawEllipse(in.left() + 3, in.top() + 4 + i * 9, 4, 4);
    for (int i = 0; i < 4; ++i)
        P.drawEllipse(in.left() + 10, in.top() + 8 + i * 9, 4, 4);
    P.setBrush(QColor(140, 140, 145));
    P.drawEllipse(Shell.center().x() - 3, Shell.top() - 9, 7, 7);
    P.drawEllipse(Shell.center().x() - 3, Shell.bottom() + 3, 7, 7);
}

void DrawCapacitor(QPainter &P, QPoint Centre, int Radius) {
    P.setPen(QColor(20, 20, 60));
    P.setBrush(QColor(40, 60, 150));
    P.drawEllipse(Centre, Radius, Radius);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(200, 205, 215));
    // drawPie counts in sixteenths of a degree, anticlockwise from three o'clock: the highlight
    // spans 60 to 120 degrees, at the top.
    P.drawPie(QRect(Centre.x() - Radius, Centre.y() - Radius, 2 * Radius, 2 * Radius), 60 * 16,
              60 * 16);
}

// At is the top left corner of the body, 12 pixels long; the lead is 18 long and shows 3 pixels
// beyond each end.
void DrawResistor(QPainter &P, QPoint At, bool Vertical) {
    const QRect body = Vertical ? QRect(At.x(), At.y(), 5, 12) : QRect(At.x(), At.y(), 12, 5);
    P.setPen(Qt::NoPen);
    P.setBrush(Pin);
    if (Vertical)
        P.drawRect(At.x() + 1, At.y() - 3, 3, 18);
    else
        P.drawRect(At.x() - 3, At.y() + 1, 18, 3);
    P.setBrush(QColor(215, 190, 140));
    P.drawRoundedRect(body, 2, 2);
    P.setBrush(QColor(150, 60, 20));
    if (Vertical)
        P.drawRect(At.x(), At.y() + 3, 5, 2);
    else
        P.drawRect(At.x() + 3, At.y(), 2, 5);
}

QImage DrawBoard() {
    // WriteJpeg relies on this format: three bytes per pixel, red first, as its JCS_RGB setting
    // tells libjpeg.
    QImage img(Width, Height, QImage::Format_RGB888);
    img.fill(QColor(236, 236, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRect board(6, 6, Width - 12, Height - 12);
    p.setPen(QPen(BoardEdge, 2));
    p.setBrush(Board);
    p.drawRoundedRect(board, 8, 8);

    // Copper traces first, so that the parts sit on top of them.
    p.setPen(QPen(Copper, 1.6));
    for (int i = 0; i < 6; ++i) {
        p.drawLine(48, 60 + i * 8, 100, 60 + i * 8);
        p.drawLine(100, 60 + i * 8, 112 + i * 4, 48 + i * 4);
    }
    for (int i = 0; i < 8; ++i) {
        const int x = 150 + i * 6;
        p.drawLine(x, 130, x, 150);
        p.drawLine(x, 150, x + 20, 165);
    }
    for (int i = 0; i < 5; ++i)
        p.drawLine(200, 70 + i * 7, 240, 70 + i * 7);
    p.drawLine(30, 170, 270, 170);
    p.drawLine(270, 170, 270, 30);

    // Mounting holes.
    p.setPen(QPen(Copper, 2));
    // The same grey as the image's background, so that the holes look cut through the board;
    // change both together.
    p.setBrush(QColor(236, 236, 236));
    for (QPoint c : {QPoint(18, 18), QPoint(Width - 18, 18), QPoint(18, Height - 18),
                     QPoint(Width - 18, Height - 18)})
        p.drawEllipse(c, 5, 5);

    DrawSubD(p, QRect(12, 55, 34, 60));
    DrawChip(p, QRect(118, 52, 62, 62), 10, true, "TAV\nMCU");
    DrawChip(p, QRect(200, 60, 50, 22), 7, false, "EEPROM");
    DrawChip(p, QRect(60, 130, 48, 20), 7, false, "MAX232");
    DrawChip(p, QRect(200, 100, 50, 22), 7, false, "RAM");
    DrawDipSwitch(p, QRect(140, 150, 72, 22), 8);
    DrawCapacitor(p, QPoint(72, 30), 9);
    DrawCapacitor(p, QPoint(96, 30), 7);
    DrawCapacitor(p, QPoint(248, 150), 10);
    for (int i = 0; i < 5; ++i)
        DrawResistor(p, QPoint(60 + i * 10, 95), true);
    for (int i = 0; i < 3; ++i)
        DrawResistor(p, QPoint(225, 25 + i * 9), false);

    // Crystal.
    p.setPen(QColor(120, 120, 125));
    p.setBrush(QColor(210, 212, 218));
    p.drawRoundedRect(QRect(120, 20, 30, 14), 6, 6);

    // Silkscreen.
    p.setPen(Silk);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(13);
    p.setFont(f);
    p.drawText(QRect(32, 176, 140, 16), Qt::AlignLeft | Qt::AlignVCenter, "TAV-100");
    f.setBold(false);
    f.setPixelSize(8);
    p.setFont(f);
    p.drawText(QRect(12, 118, 40, 10), Qt::AlignCenter, "RS 232");
    p.drawText(QRect(140, 176, 72, 10), Qt::AlignCenter, "SW1");
    // Locals are destroyed only after the return value is made, so the painter must let go of the
    // image here.
    p.end();
    return img;
}

bool WriteJpeg(const QImage &Img, const char *Path) {
    std::FILE *out = std::fopen(Path, "wb");
    if (out == nullptr) {
        std::perror(Path);
        return false;
    }
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err); // a failure here ends this one-off tool with a message
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(Img.width());
    info.image_height = static_cast<JDIMENSION>(Img.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, which must be set by now, and they reset the quality,
    // so jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uchar *>(Img.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    // Qt chooses its platform plugin while the application object is constructed, so this must
    // come first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the font database needs it
    return WriteJpeg(DrawBoard(), argv[1]) ? 0 : 1;
}
