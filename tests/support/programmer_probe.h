// The one way a test looks inside a programmer: its run state, its data module with the
// port, and its worker, which front ends never reach. The programmer names this class
// its friend; tests move states by hand, stop the worker or read the port through it.
#pragma once

#include "programmer.h"
#include "worker.h"

namespace testsupport {

class TProgrammerProbe {
public:
    explicit TProgrammerProbe(TProgrammer &Programmer) : P(Programmer) {}

    TRunState &Run() { return P.RunState; }
    TDataMod &Data() { return P.DataMod; }
    TComm64 &Comm() { return P.DataMod.Comm; }
    TMyThr &Worker() { return *P.MyThr; }
    bool HasWorker() const { return P.MyThr != nullptr; }

    void SetState(TState State) { P.RunState.SetState(State); }
    bool MoveState(TState From, TState To) { return P.RunState.MoveState(From, To); }
    // The receive path's identification replies, as the data module hands them.
    void CheckVersion(const uint8_t *Reply, int32_t Count) {
        P.RunState.CheckVersion(Reply, Count);
    }
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) {
        P.RunState.LoaderAnswered(Reply, Count);
    }
    // A run under way, as the port's opening begins one, for a test that then sets the
    // state by hand: its end is decided and handed to the view as a real run's is.
    void BeginRun() { P.RunState.BeginRun(); }
    // The device's version as it answered in the run under way; none when it did not.
    std::optional<std::string> VersionOfRun() const { return P.RunState.VersionOfRun(); }

private:
    TProgrammer &P;
};

// The probe of Programmer, for one expression: Probe(*Programmer).Comm().Connected().
inline TProgrammerProbe Probe(TProgrammer &Programmer) {
    return TProgrammerProbe(Programmer);
}

} // namespace testsupport
