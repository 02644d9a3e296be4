// What the receive path of the data module needs of the programming run: its state, the
// move on a recognised reply, and the entry points for the two identification replies.
// The programmer implements it; the protocol tests fake it.
#pragma once

#include "states.h"

#include <cstdint>

class TRunControl {
public:
    virtual ~TRunControl() = default;
    virtual TState GetState() = 0;
    virtual void SetState(TState Value) = 0;
    // SetState(To) only while the state is still From: the receive path acts on the
    // state it read, and must not undo a failure that the worker set meanwhile.
    virtual bool MoveState(TState From, TState To) {
        if (GetState() != From)
            return false;
        SetState(To);
        return true;
    }
    // A version reply, the whole frame from its first FF (Count bytes, at least 9).
    virtual void CheckVersion(const uint8_t *Reply, int32_t Count) = 0;
    // The loader's handshake answer, from the awaited bytes on (not read).
    virtual void LoaderAnswered(const uint8_t *Reply, int32_t Count) = 0;
};
