// The table of states that follow a recognised loader reply.
#include "transitions.h"

std::optional<TState> StateAfterLoaderReply(TState State) {
    switch (State) {
    case stIdentify:       // the loader answers the handshake during identification...
    case stSwitchToLoader: // ...or after the switch command
        return stLoaderFound;
    case stErase1:
        return stErase1Done;
    case stErase2:
        return stEraseDone;
    case stSendRecord:
        return stRecordAcked;
    case stSendEnd:
        return stFinish;
    case stFinish:
        return stDone;
    default:
        return std::nullopt;
    }
}
