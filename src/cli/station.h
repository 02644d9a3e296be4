// tav100-cli series: units on one port, or on several at once (a station), until --count
// units are done on every port, Ctrl+C, a hang-up or the end of the input. One programmer
// per port, side by side in one process; the main thread serves their hand-overs and ticks
// them all. Each unit is reported when it ends; a summary comes at the end.
#pragma once

#include "accepted_image.h"
#include "hooks.h"
#include "options.h"
#include "reportfile.h"
#include "terminaloutput.h"
#include "terminalview.h"
#include "unitreport.h"

#include <string>
#include <vector>

namespace cli {

// Runs the series on every port of Options.Ports (Descriptions: each one's adapter, as the
// port list tells it; may be empty), each unit of Image (accepted; Facts as reports name
// it), shown on Output as Show says, each unit's line appended to Report (the open
// --report file, or none) and handed to Hooks (--on-unit; none: no hook; once a required
// hook failed no new unit is taken). The exit status: 0 only when every unit that was not
// skipped was programmed, else 1; 4 when no unit failed but a port never opened; 6 when
// no unit failed but a unit's report line could not be kept (the series ended there).
int RunSeries(const TOptions &Options, const TFirmwareImage &Image, const TImageFacts &Facts,
              TTerminalOutput &Output, TPortShow Show, const std::vector<std::string> &Descriptions,
              TReportFile *Report, THookQueue *Hooks);

} // namespace cli
