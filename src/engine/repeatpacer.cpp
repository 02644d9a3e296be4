// RFC 6298's estimator, in integer eighths (the smoothed round trip) and quarters (its
// variation) of a millisecond, with its exponential back-off.
#include "repeatpacer.h"

#include <algorithm>

static_assert(TRepeatPacer::FloorMs << TRepeatPacer::MaxBackOffs >= TRepeatPacer::CeilingMs,
              "the back-off reaches the ceiling from the floor");

void TRepeatPacer::Sample(uint32_t RoundTripMs) {
    BackOffs = 0;
    const uint64_t r = RoundTripMs;
    if (!Smoothed8) {
        // The first sample: SRTT = R, RTTVAR = R / 2.
        Smoothed8 = r * 8;
        Variation4 = r * 2;
        return;
    }
    // RTTVAR = 3/4 RTTVAR + 1/4 |SRTT - R|, then SRTT = 7/8 SRTT + 1/8 R.
    const uint64_t smoothed = *Smoothed8 / 8;
    const uint64_t deviation = smoothed > r ? smoothed - r : r - smoothed;
    Variation4 = Variation4 * 3 / 4 + deviation;
    Smoothed8 = *Smoothed8 * 7 / 8 + r;
}

void TRepeatPacer::BackOff() {
    BackOffs = std::min(BackOffs + 1, MaxBackOffs);
}

uint32_t TRepeatPacer::RepeatAfterMs() const {
    if (!Smoothed8)
        return CeilingMs;
    // RTO = SRTT + max(G, 4 RTTVAR), with the margin as G; within the bounds, then
    // doubled per back-off and bounded again.
    const uint64_t estimate = *Smoothed8 / 8 + std::max<uint64_t>(MarginMs, Variation4);
    const uint64_t bounded = std::clamp<uint64_t>(estimate, FloorMs, CeilingMs);
    return static_cast<uint32_t>(std::min<uint64_t>(bounded << BackOffs, CeilingMs));
}

std::optional<uint32_t> TRepeatPacer::SmoothedMs() const {
    if (!Smoothed8)
        return std::nullopt;
    return static_cast<uint32_t>(*Smoothed8 / 8);
}
