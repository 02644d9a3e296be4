// The version check without widgets: reading the device's version reply, the state that
// follows it, and the texts of the questions and the notice it leads to.
#pragma once

#include "states.h"

#include <cstdint>
#include <optional>
#include <string>

// The device's version as read from its reply: b6 * 100 + b7 * 10 + b8, and as shown
// ("%d.%d%d").
struct TDeviceVersion {
    int32_t Number = 0;
    std::string Text;
};

// The version in a reply from its first FF (Count bytes); none when the reply is too
// short to hold the version bytes or its byte 5 is not 0 (ignored rather than read beyond).
std::optional<TDeviceVersion> ReadVersionReply(const uint8_t *Reply, int32_t Count);

// The image's version as a number: its first three characters as digits (any other
// character, or one missing, counts 0).
int32_t ImageVersionNumber(const std::string &Version);

// What follows identification: a device below 2.00 is the wrong device; one newer than
// the image asks stAskOlder, one older asks stAskNewer, an equal one goes on.
TState StateAfterVersion(int32_t Device, int32_t Image);

// The operator's question in stAskOlder or stAskNewer, with the image's and the device's
// versions as shown.
std::string VersionQuestion(TState State, const std::string &ImageVersion,
                            const std::string &DeviceVersion);

// The notice for a device this program does not serve.
std::string WrongDeviceMessage(int32_t Device);

// The version as the title and the operator's questions show it: the characters at
// positions 1, 2, 3, 5 and 6 of Version as "%s.%s%s %s%s" (positions past the end of a
// shorter Version are left out).
std::string MakeFirmwareVersionText(const std::string &Version);

// A text of the image (its version, in code page 1250 like every text of the image) as
// the operator sees it, in UTF-8. Should the system lack the converter, the bytes above
// 7F show as U+FFFD and the reason goes to stderr, once.
std::string ImageTextShown(const std::string &Cp1250);
