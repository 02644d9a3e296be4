// The operator's steps: Next, Stop, the 300 ms timer, and the receive path's entry
// points for the identification replies. For now only the frame of each handler; the
// programming sequence fills them in.
#include "URoot.h"

#include <QTimer>

void TForm1::ButDalejClick() {
    Attempts = 0;
}

void TForm1::ButStopClick() {}

void TForm1::Timer1Timer() {
    Timer1->stop(); // no tick while this one is busy
    Timer1->start();
}

void TForm1::CheckVersion(const uint8_t *, int32_t) {}

void TForm1::LoaderAnswered(const uint8_t *, int32_t) {
    SetState(stLoaderFound);
}
