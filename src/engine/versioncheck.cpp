// The version check: reply, decision and texts.
#include "versioncheck.h"

#include "codepage.h"
#include "format.h"
#include "protocol.h"
#include "texts.h"

#include <atomic>
#include <cstdio>

// Turns the device's reply and the image's version text into numbers on one scale, hundreds for
// the major version, so that plain integer comparison picks the run's next state. The remaining
// functions word the question or notice for that state and make the image's text displayable.
std::optional<TDeviceVersion> ReadVersionReply(const uint8_t *Reply, int32_t Count) {
    namespace layout = wire::version_reply;
    if (Reply == nullptr || Count < layout::MinBytes || Reply[layout::StatusAt] != 0)
        return std::nullopt;
    const uint8_t *v = Reply + layout::VersionAt;
    return TDeviceVersion{v[0] * 100 + v[1] * 10 + v[2], Format("%d.%d%d", v[0], v[1], v[2])};
}

int32_t ImageVersionNumber(const std::string &Version) {
    int32_t image = 0;
    for (size_t i = 0; i < 3; ++i) {
        const char c = i < Version.size() ? Version[i] : '\0';
        // "215 PL" builds up 2, 21, 215; a lone "2" still gives 200.
        image = image * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
    }
    return image;
}

TState StateAfterVersion(int32_t Device, int32_t Image) {
    // Tested before the image is compared, so 199 is refused even when the image is 199 too.
    if (Device < wire::version_reply::FirstServed)
        return stWrongDevice;
    if (Device > Image)
        return stAskOlder;
    if (Device < Image)
        return stAskNewer;
    return stSameVersion;
}

std::string VersionQuestion(TState State, const std::string &ImageVersion,
                            const std::string &DeviceVersion) {
    return State == stAskOlder
               ? Format(texts::OlderQuestion, ImageVersion.c_str(), DeviceVersion.c_str())
               : Format(texts::NewerQuestion, ImageVersion.c_str());
}

std::string WrongDeviceMessage(int32_t Device) {
    return Format(texts::WrongDevice, Device / 100, Device % 100);
}

std::string MakeFirmwareVersionText(const std::string &Version) {
    const auto at = [&Version](size_t Position) {
        // Positions count from 1; the bound keeps substr from throwing on a short text. "215 PL"
        // becomes "2.15 PL", its fourth character skipped.
        return Position <= Version.size() ? Version.substr(Position - 1, 1) : std::string();
    };
    return at(1) + "." + at(2) + at(3) + " " + at(5) + at(6);
}

std::string ImageTextShown(const std::string &Cp1250) {
    try {
        return platform::Cp1250ToUtf8(Cp1250);
    } catch (const platform::CodePageUnavailable &e) {
        static std::atomic<bool> told{false};
        // The exchange lets one caller print even when several threads fail together.
        if (!told.exchange(true))
            std::fprintf(stderr, "%s: %s\n", ApplicationName, e.what());
        std::string shown;
        // Without the cast, a signed char above 7F would be negative and pass as ASCII.
        for (const char c : Cp1250)
            shown += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        return shown;
    }
}
