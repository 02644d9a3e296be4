// A run's report made from its outcome, with the image it was programmed with, its unit
// number, the station and the time. The command line's units and the windows' runs are
// reported through it alike.
#pragma once

#include "firmware.h"
#include "outcome.h"
#include "unitreport.h"

#include <cstdint>
#include <string>

// The image as a report names it: Path as the front end was given it (empty: the
// built-in image), the version as the title shows it.
TImageFacts ImageFactsOf(const FirmwareInfo &Info, const std::string &VersionText,
                         const std::string &Path);

// The report of the run that ended as Outcome: Unit (1 for the first) of Image, at this
// station, now.
TUnitReport MakeUnitReport(const TRunOutcome &Outcome, const TImageFacts &Image, int32_t Unit);
