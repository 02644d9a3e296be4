// A port named by what is plugged in rather than by its name: "usb:SERIAL",
// "usb:VVVV:PPPP", "usb:VVVV:PPPP:SERIAL" (a USB adapter) or a socket (its by-path name on
// Linux, its location path on Windows), resolved over the port list before anything is
// opened. Used by tav100-cli's --port.
#pragma once

#include "port_list.h"

#include <string>
#include <vector>

// What a USB identity asks for; an empty field matches anything.
struct TUsbIdentity {
    std::string VendorId, ProductId; // four hex digits each, or both empty
    std::string Serial;
};

enum class TPortMatch {
    AsGiven,   // a plain name: opened as it stands
    Found,     // the identity matched one port
    NoMatch,   // the identity matched no port
    Several,   // the identity matched more than one port
    Malformed, // "usb:" followed by what is no identity
};

struct TPortChoice {
    TPortMatch Match = TPortMatch::AsGiven;
    std::string Port; // the name to open: Found and AsGiven
    // NoMatch: every port of the list (the operator's choice); Several: the ports that
    // match.
    std::vector<platform::PortEntry> Candidates;
};

// The fields of "usb:..." told apart by their number: one is the serial number, two the
// vendor and product ids, three (or more: a serial number may hold ':') all of them.
// False for text after "usb:" that is none of these (ids that are not four hex digits,
// an empty serial number).
bool ParseUsbIdentity(const std::string &Fields, TUsbIdentity &Identity);

// Whether Entry is the adapter Identity asks for: ids without regard to case (Windows
// writes them in capitals), serial numbers likewise (Windows keeps them in capitals).
bool MatchesUsbIdentity(const platform::PortEntry &Entry, const TUsbIdentity &Identity);

// What Given stands for among Ports. "usb:..." (the prefix in any case) is an adapter's
// identity; a text equal to a port's socket (Linux: its by-path name, or its last part;
// Windows: its location path), compared without case, names that port; a text shaped like
// a socket ("/serial/by-path/" in it, or "PCIROOT(0)#PCI(1400)#USB(2)") that is no port's
// socket is NoMatch; anything else is a plain name, AsGiven.
TPortChoice ResolvePortIdentity(const std::string &Given,
                                const std::vector<platform::PortEntry> &Ports);
