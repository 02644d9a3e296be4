// One unit (a run) as the report file and the --json result tell it. Shared by tav100-cli
// and the windows: one line per unit, the same keys everywhere.
#pragma once

#include "outcome.h"
#include "states.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "programmed", "skipped-same", "skipped-newer", "wrong-device", "failed", "stopped".
const char *UnitResultKey(TRunResult Result);
// The result a report's key names; none for a key no report writes.
std::optional<TRunResult> UnitResultOfKey(std::string_view Key);

// "identify", "erase", "program", "end".
const char *RunStepKey(TRunStep Step);

// The image a unit was programmed with.
struct TImageFacts {
    std::string Path;    // empty: the built-in image
    std::string Version; // as the title shows it, UTF-8
    std::string Kind;
    uint64_t Size = 0; // bytes of the file (or of the built-in image)
    std::string Sha256;
};

struct TUnitReport {
    std::string Time;    // ISO 8601 with the local offset (platform::LocalTimeIso8601)
    std::string Station; // the computer's name
    std::string Port;    // the name opened
    // What the operator named the port by when it was no name ("usb:A12345", a socket);
    // empty when the name itself was given.
    std::string PortGiven;
    int32_t Unit = 0; // 1 for the first unit of a series (and for a single run)
    TImageFacts Image;
    std::optional<std::string> DeviceVersion; // as it answered; none when it did not
    TRunResult Result = TRunResult::Failed;
    std::optional<TRunStep> Step; // where a failed or stopped unit ended
    int32_t Record = -1;          // 0-based record then, when in the programming step
    // Whether the device answered the final command; none when the unit never reached it.
    std::optional<bool> FinalConfirmed;
    double Seconds = 0; // the unit's duration
    uint32_t RecordsSent = 0, RecordsRepeated = 0;
    uint64_t BytesOut = 0, BytesIn = 0;
    // The physical unit and who programmed it: the ID typed or scanned at the prompt, the
    // operator and the lot the command line names; none when not given.
    std::optional<std::string> UnitId, Operator, Lot;
    int32_t Attempt = 1; // 1 for a unit's first try, one more for each retry
};

// The unit's fields as one JSON object (the keys the README lists as an interface).
nlohmann::json UnitReportJson(const TUnitReport &Report);
// One line of the report file: the object and a line break. Texts that are no valid
// UTF-8 (a file name) have their bad bytes replaced.
std::string UnitReportLine(const TUnitReport &Report);
// An object as one line of JSON, with bad UTF-8 replaced as above (no line break).
std::string JsonLine(const nlohmann::json &Object);
