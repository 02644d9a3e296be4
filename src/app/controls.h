// The window controls that Qt lacks in the form the programmer's windows use: a panel
// with a centred caption and a colour (TPanel), a picture that scales itself keeping its
// proportions (TImage), and the windows' font.
#pragma once

#include "colours.h"

#include <QFont>
#include <QFrame>
#include <QImage>
#include <QString>
#include <QWidget>

// The windows' font: "MS Sans Serif" of the given character height in pixels, or the
// system's sans-serif font where that family is missing.
QFont FormFont(int PixelHeight = 11, bool Bold = false);

class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *Parent = nullptr);

    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // A raised one-pixel bevel (the default) or none.
    void SetBevel(bool Raised);

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    QString FCaption;
    TColor FColor = clBtnFace;
    bool FRaised = true;
};

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *Parent = nullptr);

    const QImage &Picture() const { return FPicture; }
    void SetPicture(const QImage &Value);
    // Where the picture is drawn: the largest rectangle of its proportions that fits the
    // control, centred (empty without a picture).
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    QImage FPicture;
    QImage FScaled; // FPicture at the size last drawn
};

// Source scaled to Size by bilinear sampling, as an opaque image in the windows' pixel
// format. Done here, on the calling thread: Qt's own smooth scaling hands large images
// to worker threads of its own.
QImage ScalePicture(const QImage &Source, QSize Size);
