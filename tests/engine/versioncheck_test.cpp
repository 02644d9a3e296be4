// The version check without widgets: the reply read, the state that follows, the texts;
// and what each version policy does with identification's outcome.
#include "protocol.h"
#include "texts.h"
#include "versioncheck.h"
#include "versionpolicy.h"

#include <gtest/gtest.h>

namespace {

// The reply carries the version as three separate digit bytes, so 2, 1, 5 must come back both as
// the number 2 * 100 + 1 * 10 + 5 = 215 and as the text "2.15".
TEST(VersionCheck, ReadsTheReply) {
    const auto reply = wire::BuildVersionReply(0, {2, 1, 5});
    const auto v = ReadVersionReply(reply.data(), static_cast<int32_t>(reply.size()));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->Number, 215);
    EXPECT_EQ(v->Text, "2.15");
    // Byte 5 not 0, or too short to hold the version: ignored.
    const auto busy = wire::BuildVersionReply(1, {2, 1, 5});
    EXPECT_FALSE(ReadVersionReply(busy.data(), static_cast<int32_t>(busy.size())));
    // The buffer is still whole here: the length passed in must decide, not the bytes behind it.
    EXPECT_FALSE(ReadVersionReply(reply.data(), wire::version_reply::MinBytes - 1));
    EXPECT_FALSE(ReadVersionReply(nullptr, 10));
}

// The check for a wrong device comes before the comparison: 199 is newer than image 100, and 0
// equals image 0, yet both give stWrongDevice. From 200 up, the comparison with the image decides.
TEST(VersionCheck, StateAfterVersion) {
    const struct {
        int32_t Device, Image;
        TState Next;
    } cases[] = {
        {199, 100, stWrongDevice}, {0, 0, stWrongDevice},  {200, 200, stSameVersion},
        {210, 200, stAskOlder},    {200, 210, stAskNewer}, {999, 300, stAskOlder},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StateAfterVersion(c.Device, c.Image), c.Next) << c.Device << " " << c.Image;
}

// The first three characters weigh 100, 10 and 1, and one that is missing or not a digit counts 0.
// So "2a1" gives 200 + 0 + 1 = 201, "3" gives 300 rather than 3, and what follows the third
// character is ignored.
TEST(VersionCheck, ImageVersionNumber) {
    EXPECT_EQ(ImageVersionNumber("210 x"), 210);
    EXPECT_EQ(ImageVersionNumber("2a1"), 201);
    EXPECT_EQ(ImageVersionNumber("3"), 300);
    EXPECT_EQ(ImageVersionNumber(""), 0);
}

TEST(VersionCheck, Texts) {
    EXPECT_EQ(VersionQuestion(stAskOlder, "2.10", "2.20"),
              "Ładowana wersja programu (2.10) nie jest nowszą wersją programu dla tego "
              "urządzenia (2.20)!\rCzy przeprowadzić programowanie ?");
    // Only the image's version appears in this question; the device's "2.00" is passed but not
    // shown.
    EXPECT_EQ(VersionQuestion(stAskNewer, "2.10", "2.00"),
              "Ładowana wersja programu (2.10) jest nowszą wersją programu dla tego urządzenia "
              "!\rCzy przeprowadzić programowanie ?");
    // The part after the point keeps two digits, so 105 reads 1.05 and not 1.5.
    EXPECT_EQ(WrongDeviceMessage(105), "Połączono z urządzeniem TAV-100 v1.05.\r"
                                       "Ten program nie jest przeznaczony do tego urządzenia!");
    EXPECT_EQ(WrongDeviceMessage(199), "Połączono z urządzeniem TAV-100 v1.99.\r"
                                       "Ten program nie jest przeznaczony do tego urządzenia!");
}

TEST(VersionPolicy, DecidesEachVersionOutcome) {
    using A = TUnitAction;
    // Identification's outcomes: the device newer (stAskOlder), the same, older
    // (stAskNewer), and no TAV-100 of ours.
    const struct {
        TState State;
        // The action expected under each policy. SameOk departs from Upgrade only for an equal
        // version, and Any also programs over a newer one, but no policy programs a wrong device.
        A Upgrade, SameOk, Any;
    } cases[] = {
        {stAskOlder, A::SkipNewer, A::SkipNewer, A::Program},
        {stSameVersion, A::SkipSame, A::Program, A::Program},
        {stAskNewer, A::Program, A::Program, A::Program},
        {stWrongDevice, A::WrongDevice, A::WrongDevice, A::WrongDevice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.State));
        EXPECT_EQ(UnitActionFor(TPolicy::Upgrade, c.State), c.Upgrade);
        EXPECT_EQ(UnitActionFor(TPolicy::SameOk, c.State), c.SameOk);
        EXPECT_EQ(UnitActionFor(TPolicy::Any, c.State), c.Any);
    }
    // Even the most permissive policy gives no action for a state that is not an outcome of the
    // version check, so callers must test the optional before using it.
    for (TState other : {stIdentify, stSwitchToLoader, stLoaderFound, stFailed, stDone})
        EXPECT_EQ(UnitActionFor(TPolicy::Any, other), std::nullopt) << int(other);
    for (const char *key : {"upgrade", "same-ok", "any"})
        EXPECT_STREQ(PolicyKey(*PolicyFromKey(key)), key);
    // Keys match by exact case, and an empty key gives no policy rather than a default.
    EXPECT_EQ(PolicyFromKey("Upgrade"), std::nullopt);
    EXPECT_EQ(PolicyFromKey(""), std::nullopt);
}

} // namespace
