// The image builder's library: reads firmware as a raw binary or Intel HEX, splits it
// into records, draws their keys and assembles an enciphered image with the same
// encoder and cipher the programmer's loader checks against. Used by the command line
// tool tav100-imagebuilder and by the tests.
#pragma once

#include "firmware.h"

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace imagebuilder {

// Every refusal of the builder; what() names the problem for the operator.
class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device's address space: 16-bit addresses.
constexpr uint32_t AddressLimit = 0x10000;
// The header field sizes, in bytes: one byte per character of code page 1250.
constexpr size_t VersionCapacity = HeaderVersionSize;
constexpr size_t StampCapacity = HeaderStampSize;
constexpr size_t KindCapacity = HeaderKindSize;

// Firmware bytes by address (sparse; addresses below AddressLimit).
using TMemory = std::map<uint32_t, uint8_t>;

// One record to be written: up to 256 data bytes at consecutive addresses.
struct TChunk {
    uint16_t Address = 0;
    Bytes Data;
};

// Intel HEX: record types 00 (data), 01 (end), 02 (extended segment address) and
// 04 (extended linear address); 03 and 05 (start addresses) are ignored. Throws
// BuildError naming the line for a malformed line, a wrong checksum, an unknown type,
// data beyond FFFF, an address given twice, data after the end record or a missing end.
TMemory ParseIntelHex(std::string_view Text);

// A raw binary loaded at Address; throws when it reaches beyond FFFF.
TMemory MemoryFromBinary(const Bytes &Data, uint32_t Address);

// Contiguous runs cut into records of at most 256 bytes; a gap starts a new record.
std::vector<TChunk> SplitRecords(const TMemory &Memory);

// The programmer takes an FF FF pair anywhere in what it received as the start of a
// plain frame, so a record whose answer (wire::BuildRecordAnswer) holds FF FF could
// never be acknowledged. Such keys are AC51, ACD1, ACFF and FFFF; they are never given
// to a record.
bool IsUsableRecordKey(uint16_t Key);
// The most records an image is built with: what 64 KiB of addresses can need at most (one
// byte, a gap, one byte, ...). It leaves every record more than half the keys to draw from.
constexpr size_t MaxRecords = AddressLimit / 2;

// Deterministic keys from a seed (SplitMix64, the same on every platform).
class TKeySource {
public:
    explicit TKeySource(uint64_t Seed) : State(Seed) {}
    uint16_t NextKey();       // any 16-bit value
    uint16_t NextRecordKey(); // a key that passes IsUsableRecordKey
private:
    uint64_t State;
};

// Keys for Count records in turn (at most MaxRecords), drawn from Keys: each passes
// IsUsableRecordKey, no two are equal, and no record's acknowledgement can be taken from
// a late answer to the record before it (wire::RecordAckCollides). A drawn key that
// breaks a rule is drawn again.
std::vector<uint16_t> DrawRecordKeys(TKeySource &Keys, size_t Count);

// The texts are UTF-8; the image stores them in code page 1250 (Windows, Central
// European), so each character must be one that code page holds.
struct TImageSettings {
    std::string Version;     // at most 10 characters
    std::string Stamp;       // decimal seconds since 1970, at most 15 digits
    std::string Kind = "00"; // at most 2 characters
    uint64_t Seed = 0;
};

// Utf8 as the image's header stores it: in code page 1250, at most Capacity characters.
// Throws BuildError naming Field and the text when it holds a character the code page
// cannot hold, is not UTF-8 or is too long.
std::string HeaderText(std::string_view Field, const std::string &Utf8, size_t Capacity);

// Throws BuildError when a text does not fit its field (see HeaderText) or the stamp is
// not a decimal number.
void CheckSettings(const TImageSettings &Settings);

// The header (key drawn first from the seed) followed by one record per chunk, under the
// keys DrawRecordKeys draws next from the seed. Throws on bad settings, an empty chunk
// list or more than MaxRecords chunks.
Bytes AssembleImage(const TImageSettings &Settings, const std::vector<TChunk> &Chunks);
// The same with the record keys given, one per chunk, and written as they are: none of
// DrawRecordKeys' rules is applied. For tests that need an image made elsewhere, such as
// consecutive records under wire::RecordAckTwinKeys, whose acknowledgements are equal.
Bytes AssembleImage(const TImageSettings &Settings, const std::vector<TChunk> &Chunks,
                    std::span<const uint16_t> RecordKeys);

// Writes through a temporary file in the same folder and renames it over Path, so Path
// either gets the whole image or is left as it was. Throws BuildError.
void WriteFileAtomically(const std::string &Path, const Bytes &Content);

// Reads a file that must exist and be a regular, readable file; throws BuildError.
Bytes ReadInputFile(const std::string &Path);

// Parses a number (decimal, or hexadecimal with 0x) for an option; throws BuildError
// naming the option when Text is not a number or exceeds Max.
uint64_t ParseNumber(std::string_view Option, std::string_view Text, uint64_t Max);

} // namespace imagebuilder
