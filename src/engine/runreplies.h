// What the receive path of the data module tells the run: the state it acts on, the move
// on a recognised reply, and the two identification replies. The run state implements it
// (it never calls the data module back); the protocol tests fake it.
#pragma once

#include "states.h"

#include <cstdint>

class TRunReplies {
public:
    virtual ~TRunReplies() = default;
    virtual TState GetState() const = 0;
    // To only while the state is still From: the receive path acts on the state it read,
    // and must not undo a failure that the worker set meanwhile.
    virtual bool MoveState(TState From, TState To) = 0;
    // A version reply, the whole frame from its first FF (Count bytes, at least 9).
    virtual void CheckVersion(const uint8_t *Reply, int32_t Count) = 0;
    // The loader's handshake answer, from the awaited bytes on (not read).
    virtual void LoaderAnswered(const uint8_t *Reply, int32_t Count) = 0;
};
