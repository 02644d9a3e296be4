// The operator's steps: Next, Stop and the 300 ms timer, forwarded to the programmer, and
// the Info button that opens the about window.
#include "URoot.h"

#include "UAbout.h"
#include "trace.h"

#include <QTimer>

void TForm1::ButDalejClick() {
    if (Programmer)
        Programmer->Next();
}

void TForm1::ButInfoClick() {
    if (FAbout != nullptr || !Programmer)
        return; // the open window is not even brought forward
    FAbout = new TFAbout(Programmer->ImageInfo);
    FAbout->ShowCentred();
}

void TForm1::ButStopClick() {
    if (Programmer)
        Programmer->Stop(true);
}

void TForm1::Timer1Timer() {
    Timer1->stop(); // a message box shown here holds further ticks until it is closed
    try {
        if (Programmer)
            Programmer->Tick();
    } catch (...) {
        // A failing step of one tick must not stop the timer; the next tick tries again.
        platform::Trace("timer", platform::CurrentExceptionText());
    }
    Timer1->start();
}
