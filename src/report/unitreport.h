// One unit of a series as the report file and the --json result tell it, and the rule by
// which a series answers the version question once for all its units. Shared by
// tav100-cli and the windows: one line per unit, the same keys everywhere.
#pragma once

#include "states.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a unit ended, as the report names it.
enum class TUnitResult { Programmed, SkippedSame, SkippedNewer, WrongDevice, Failed, Stopped };
// "programmed", "skipped-same", "skipped-newer", "wrong-device", "failed", "stopped".
const char *UnitResultKey(TUnitResult Result);
// Whether the result counts as skipped (nothing was attempted on the unit).
bool IsSkipped(TUnitResult Result);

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
    TUnitResult Result = TUnitResult::Failed;
    std::optional<TRunStep> Step; // where a failed or stopped unit ended
    int32_t Record = -1;          // 0-based record then, when in the programming step
    double Seconds = 0;           // the unit's duration
    uint32_t RecordsSent = 0, RecordsRepeated = 0;
    uint64_t BytesOut = 0, BytesIn = 0;
};

// The unit's fields as one JSON object (the keys the README lists as an interface).
nlohmann::json UnitReportJson(const TUnitReport &Report);
// One line of the report file: the object and a line break. Texts that are no valid
// UTF-8 (a file name) have their bad bytes replaced.
std::string UnitReportLine(const TUnitReport &Report);
// An object as one line of JSON, with bad UTF-8 replaced as above (no line break).
std::string JsonLine(const nlohmann::json &Object);

// How a series answers the version question: upgrade programs only a device older than
// the image, same-ok also one of the same version, any whatever answers as a TAV-100.
enum class TPolicy { Upgrade, SameOk, Any };
std::optional<TPolicy> PolicyFromKey(std::string_view Key);
const char *PolicyKey(TPolicy Policy);

enum class TUnitAction { Program, SkipSame, SkipNewer, WrongDevice };
// What a series does once identification has led to State (stAskOlder, stSameVersion,
// stAskNewer or stWrongDevice); none for any other state.
std::optional<TUnitAction> UnitActionFor(TPolicy Policy, TState State);
