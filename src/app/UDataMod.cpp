// The data module: the serial port and the device protocol.
#include "UDataMod.h"

#include <chrono>

TDataMod* DataMod = nullptr;

TDataMod::TDataMod(TRunControl& R) : Run(R) {
    // The line to the device: 9600 bit/s, 8 data bits, no parity, 1 stop bit.
    Comm.SetDeviceName("COM2");
    Comm.SetBaudRate(cbr9600);
    Comm.SetParity(paNone);
    Comm.SetStopbits(sb1_0);
    Comm.SetDatabits(da8);
    Comm.SetMonitorEvents(AllEvents);
    Comm.SetReadBufferSize(1024);
    Comm.SetWriteBufferSize(1024);
    Comm.OnRxCharSignal = [this](TComm64* Sender, int32_t Count) { CommRxCharSignal(Sender, Count); };
    DataModuleCreate();
}

void TDataMod::DataModuleCreate() {
    Random.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}
