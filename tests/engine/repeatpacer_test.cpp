// The repeat pacer's arithmetic: RFC 6298's estimator between the loader's 100 ms floor
// and the 1 s ceiling, and its back-off after repeats.
#include "repeatpacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RepeatPacer, FollowsTheAnswersBetweenFloorAndCeiling) {
    const struct {
        const char *Name;
        std::vector<uint32_t> Samples;
        uint32_t RepeatAfter;
    } cases[] = {
        // Nothing seen yet: a transport's first retransmission waits long.
        {"no answer yet", {}, 1000},
        // A device that answers at once keeps the loader's 100 ms.
        {"answers at once", {2, 3, 2, 2, 3}, 100},
        // First sample: SRTT = R, RTTVAR = R / 2, so the repeat waits 3 R.
        {"one answer of 40 ms", {40}, 120},
        // A steady 150 ms device: the variation shrinks towards 0, the margin stays, so
        // an answer held back a little by a busy machine is still waited for.
        {"steady 150 ms", std::vector<uint32_t>(40, 150), 200},
        // A steady 300 ms device.
        {"steady 300 ms", std::vector<uint32_t>(40, 300), 350},
        // A device that answers at 140 or 160 ms: four variations (43 ms) are less than
        // the margin, which counts instead (149 + 50).
        {"140 or 160 ms",
         {140, 160, 140, 160, 140, 160, 140, 160, 140, 160,
          140, 160, 140, 160, 140, 160, 140, 160, 140, 160},
         199},
        // A device that slows down: the estimate follows, at most the ceiling.
        {"slowing down", {10, 10, 10, 900, 900, 900}, 1000},
        {"slow", {700}, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TRepeatPacer pacer;
        for (const uint32_t s : c.Samples)
            pacer.Sample(s);
        EXPECT_EQ(pacer.RepeatAfterMs(), c.RepeatAfter);
    }
}

TEST(RepeatPacer, SmoothsAsTheRfcSays) {
    TRepeatPacer pacer;
    EXPECT_FALSE(pacer.SmoothedMs());
    pacer.Sample(160);
    EXPECT_EQ(*pacer.SmoothedMs(), 160u);
    EXPECT_EQ(pacer.RepeatAfterMs(), 160u + 4 * 80); // RTTVAR = 80
    pacer.Sample(80);
    // RTTVAR = 3/4 80 + 1/4 80 = 80; SRTT = 7/8 160 + 1/8 80 = 150.
    EXPECT_EQ(*pacer.SmoothedMs(), 150u);
    EXPECT_EQ(pacer.RepeatAfterMs(), 150u + 4 * 80);
}

// After a repeat the wait doubles, repeat after repeat, up to the ceiling; it stays so
// until a send answered without a repeat gives a sample (an answer to a repeated send
// gives none, and so ends no back-off).
TEST(RepeatPacer, BacksOffUntilASample) {
    const struct {
        const char *Name;
        std::vector<uint32_t> Samples;
        std::vector<uint32_t> Waits; // before each repeat: the first, then after each back-off
    } cases[] = {
        {"a prompt device (the floor)", {10}, {100, 200, 400, 800, 1000, 1000}},
        {"a 150 ms device", {150, 150}, {375, 750, 1000}},
        {"nothing known yet", {}, {1000, 1000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TRepeatPacer pacer;
        for (const uint32_t s : c.Samples)
            pacer.Sample(s);
        const uint32_t before = pacer.RepeatAfterMs();
        for (const uint32_t wait : c.Waits) {
            EXPECT_EQ(pacer.RepeatAfterMs(), wait);
            pacer.BackOff();
        }
        // The next answer of a send made once ends the back-off.
        pacer.Sample(c.Samples.empty() ? 10 : c.Samples.back());
        EXPECT_LE(pacer.RepeatAfterMs(), c.Samples.empty() ? 1000u : before);
    }
}

} // namespace
