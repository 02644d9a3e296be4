// Resolving a port's identity over the port list: plain functions over the entries, so
// that they are tested without devices.
#include "portidentity.h"

#include "ascii.h"

#include <algorithm>
#include <filesystem>

namespace {

// Turns the text given for a port into a TPortChoice without opening anything. ResolvePortIdentity
// tries the readings in a fixed order: the USB prefix, then a socket, and a plain name last. For
// the first two it hands Choose a predicate, MatchesUsbIdentity over the parsed fields or
// IsSocketOf over the text, and the number of entries that pass decides the outcome. The functions
// keep no state between calls, so the result depends on the text and the port list alone.
bool SameNoCase(const std::string &A, const std::string &B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return platform::UpperAscii(a) == platform::UpperAscii(b);
           });
}

bool IsFourHex(const std::string &Text) {
    return Text.size() == 4 && std::all_of(Text.begin(), Text.end(), [](char c) {
               const char u = platform::UpperAscii(c);
               return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F');
           });
}

constexpr const char *UsbPrefix = "usb:";

bool HasUsbPrefix(const std::string &Given) {
    const std::string prefix = UsbPrefix;
    return Given.size() >= prefix.size() && SameNoCase(Given.substr(0, prefix.size()), prefix);
}

// A Windows location path: segments "NAME(...)" joined by '#'.
bool IsLocationPath(const std::string &Text) {
    // Each round takes one segment from at. "USB(2)" passes; "COM1" fails as its letters end at a
    // digit instead of '(', and a trailing '#' fails because the next segment has no letters.
    size_t at = 0;
    while (true) {
        size_t letters = at;
        while (letters < Text.size() && platform::UpperAscii(Text[letters]) >= 'A' &&
               platform::UpperAscii(Text[letters]) <= 'Z')
            ++letters;
        const size_t close = Text.find(')', letters);
        if (letters == at || letters >= Text.size() || Text[letters] != '(' ||
            close == std::string::npos)
            return false;
        at = close + 1;
        if (at == Text.size())
            return true;
        if (Text[at] != '#')
            return false;
        ++at;
    }
}

bool LooksLikeSocket(const std::string &Given) {
    return Given.find("/serial/by-path/") != std::string::npos || IsLocationPath(Given);
}

bool IsSocketOf(const platform::PortEntry &Entry, const std::string &Given) {
    // Without this check an empty Given would equal the empty location of a port whose socket is
    // not known.
    if (Entry.Location.empty())
        return false;
    return SameNoCase(Entry.Location, Given) ||
           SameNoCase(std::filesystem::path(Entry.Location).filename().string(), Given);
}

// The ports that Matches picks: one is Found, none NoMatch (with every port), more Several.
template <typename Match>
TPortChoice Choose(const std::vector<platform::PortEntry> &Ports, Match Matches) {
    TPortChoice choice;
    for (const platform::PortEntry &entry : Ports)
        if (Matches(entry))
            choice.Candidates.push_back(entry);
    if (choice.Candidates.size() == 1) {
        choice.Match = TPortMatch::Found;
        choice.Port = choice.Candidates.front().Name;
    } else if (choice.Candidates.empty()) {
        choice.Match = TPortMatch::NoMatch;
        choice.Candidates = Ports;
    } else {
        choice.Match = TPortMatch::Several;
    }
    return choice;
}

} // namespace

bool ParseUsbIdentity(const std::string &Fields, TUsbIdentity &Identity) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t colon = Fields.find(':', from);
        // For the last part colon is npos, and the huge count that results is cut by substr to the
        // rest of the text. Empty text still gives one empty part, so bare "usb:" is refused
        // below.
        parts.push_back(Fields.substr(from, colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    // Fields left over from an earlier call would narrow the match, so all are cleared first.
    Identity = TUsbIdentity{};
    if (parts.size() == 1) {
        Identity.Serial = parts[0];
        return !Identity.Serial.empty();
    }
    if (!IsFourHex(parts[0]) || !IsFourHex(parts[1]))
        return false;
    Identity.VendorId = parts[0];
    Identity.ProductId = parts[1];
    if (parts.size() == 2)
        return true;
    // The rest is the serial number, colons and all.
    Identity.Serial = Fields.substr(parts[0].size() + parts[1].size() + 2);
    return !Identity.Serial.empty();
}

bool MatchesUsbIdentity(const platform::PortEntry &Entry, const TUsbIdentity &Identity) {
    // A port without USB data must not pass, even though empty wanted fields match anything.
    if (!Entry.Usb)
        return false;
    const auto same = [](const std::string &Wanted, const std::string &Has) {
        return Wanted.empty() || SameNoCase(Wanted, Has);
    };
    return same(Identity.VendorId, Entry.Usb->VendorId) &&
           same(Identity.ProductId, Entry.Usb->ProductId) &&
           same(Identity.Serial, Entry.Usb->Serial);
}

TPortChoice ResolvePortIdentity(const std::string &Given,
                                const std::vector<platform::PortEntry> &Ports) {
    if (HasUsbPrefix(Given)) {
        TUsbIdentity identity;
        if (!ParseUsbIdentity(Given.substr(std::string(UsbPrefix).size()), identity))
            return TPortChoice{TPortMatch::Malformed, std::string(), {}};
        return Choose(
            Ports, [&](const platform::PortEntry &E) { return MatchesUsbIdentity(E, identity); });
    }
    const bool socket = std::any_of(Ports.begin(), Ports.end(), [&](const platform::PortEntry &E) {
        return IsSocketOf(E, Given);
    });
    // Both tests are needed: the first accepts a listed socket of whatever shape, the second keeps
    // an absent socket from being taken for a plain name, so that Choose reports NoMatch.
    if (socket || LooksLikeSocket(Given))
        return Choose(Ports, [&](const platform::PortEntry &E) { return IsSocketOf(E, Given); });
    return TPortChoice{TPortMatch::AsGiven, Given, {}};
}
