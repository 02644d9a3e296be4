// tav100-cli series: unit after unit on one port, each reported, until --count units are
// done, Ctrl+C or the end of the input; a summary at the end.
#pragma once

#include "hooks.h"
#include "options.h"
#include "programmer.h"
#include "reportfile.h"
#include "terminalview.h"
#include "unitreport.h"

namespace cli {

// Runs the series on Programmer, each unit of Image; the exit status: 0 only when every
// unit that was not skipped was programmed. Report: the open --report file, or none;
// Hooks: the queue that hands each unit's line to --on-unit, or none (a failed required
// hook ends the series before its next unit).
int RunSeries(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
              const TImageFacts &Image, TReportFile *Report, THookQueue *Hooks);

} // namespace cli
