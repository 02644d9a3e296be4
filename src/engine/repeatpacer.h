// When an unanswered record is sent again: paced by the answers the run has seen, as a
// transport paces its retransmissions (RFC 6298's estimator: a smoothed round trip and its
// variation, sampled only from sends that were answered without a repeat, the wait doubled
// after each repeat until such an answer comes). The worker keeps one per programmer;
// plain arithmetic, tested on values.
#pragma once

#include <cstdint>
#include <optional>

class TRepeatPacer {
public:
    // A repeat never comes sooner than this after its send's end: the loader's own rule.
    static constexpr uint32_t FloorMs = 100;
    // Nor later than this: a frame lost on the line costs at most this much. Before any
    // answer was seen nothing is known of the device, and the repeat waits this long, as
    // a transport's first retransmission does. The run's first sample comes from the
    // loader's answer to the handshake, before any record is sent.
    static constexpr uint32_t CeilingMs = 1000;
    // The least margin over the smoothed round trip (RFC 6298's clock granularity G): an
    // answer is recognised after the port's event thread and the user-interface thread
    // have run, which a busy machine holds back by tens of milliseconds, so a steady
    // device's shrinking variation must not bring its repeats up to the very answer.
    static constexpr uint32_t MarginMs = 50;
    // The doubling stops counting here: the floor, doubled this often, passes the ceiling.
    static constexpr uint32_t MaxBackOffs = 4;

    // A send answered RoundTripMs after its end (from the send's last byte leaving the
    // port to the answer recognised), sent once: a sample of the device's pace. It also
    // ends a back-off: the device answers again.
    void Sample(uint32_t RoundTripMs);
    // A repeat went out: the next wait is twice as long (RFC 6298 5.5), up to the
    // ceiling, and stays so, record after record, until the next sample (Karn's rule: the
    // answer to a repeated send tells nothing of the pace).
    void BackOff();
    // How long after a send's end its repeat is due: the estimate (smoothed round trip
    // plus four times its variation, at least MarginMs), doubled for each back-off,
    // between FloorMs and CeilingMs.
    uint32_t RepeatAfterMs() const;
    // The estimate so far, for a log or a test; none before the first sample.
    std::optional<uint32_t> SmoothedMs() const;

private:
    // In eighths and quarters of a millisecond, as RFC 6298 keeps them to avoid
    // rounding away small changes.
    std::optional<uint64_t> Smoothed8;
    uint64_t Variation4 = 0;
    // Back-offs since the last sample, at most MaxBackOffs.
    uint32_t BackOffs = 0;
};
