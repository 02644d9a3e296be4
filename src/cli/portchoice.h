// The serial ports on tav100-cli's command line: the list in the choosers' order, --port
// resolved when it names an adapter or a socket rather than a port, and ports --watch.
#pragma once

#include "options.h"
#include "port_list.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// The ports of Source with their descriptions, sorted by PortNameLess.
std::vector<platform::PortEntry> SortedPorts(const platform::PortListSource &Source = {});

// Resolves Options.Port over Ports before anything is opened: an identity that matches one
// port makes Options.Port that port's name and keeps what was given in Options.PortGiven;
// a plain name stays as it is. The exit status: ExitProgrammed when there is a port to
// open, ExitUsage for "usb:" followed by no identity, ExitPortNotOpen when no port or
// several match; then Message says so, listing the candidates.
int ResolvePortOption(TOptions &Options, const std::vector<platform::PortEntry> &Ports,
                      std::string &Message);

// Resolves every port of a series (Options.Ports) as ResolvePortOption resolves one, then
// refuses (ExitUsage) one port named twice: by two identities, or by a name and a link to
// it. Options.Port and Options.PortGiven become the first port's.
int ResolvePortOptions(TOptions &Options, const std::vector<platform::PortEntry> &Ports,
                       std::string &Message);

// ports --watch: once the watch runs, says so on Err, then writes each port that comes or
// goes on Out as it happens (Json: its object with "event": "arrived" or "removed"), until
// Stop. ExitFailed, said on Err, when the system cannot watch.
int WatchPorts(const platform::PortListSource &Source, bool Json, std::FILE *Out, std::FILE *Err,
               const std::function<bool()> &Stop);

} // namespace cli
