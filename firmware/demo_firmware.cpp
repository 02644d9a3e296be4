// Writes the demo firmware of the built-in image as Intel HEX: a small vector table at
// 0000 and a 16 KiB program area at 0100, the same bytes on every run and every host.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint16_t VectorsAddress = 0x0000;
constexpr int VectorCount = 32;             // two bytes each: 64 bytes
constexpr uint16_t ProgramAddress = 0x0100; // leaves a gap after the vectors
constexpr int ProgramSize = 0x3F00;         // up to 3FFF: 16128 bytes
constexpr int HexLineBytes = 16;
constexpr const char *Banner = "TAV-100 demo firmware 2.15 PL";

struct Area {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
};

// Every vector points into the program area, one entry point per 256 bytes.
Area Vectors() {
    Area a{VectorsAddress, {}};
    for (int i = 0; i < VectorCount; ++i) {
        const uint16_t target = static_cast<uint16_t>(ProgramAddress + i * 0x100);
        a.Bytes.push_back(static_cast<uint8_t>(target >> 8));
        a.Bytes.push_back(static_cast<uint8_t>(target & 0xFF));
    }
    return a;
}

// The banner at the start, then filler from a fixed xorshift generator standing in for
// code: every byte value occurs, FF and EE among them, as in a real program.
Area Program() {
    Area a{ProgramAddress, {}};
    for (const char *c = Banner; *c; ++c)
        a.Bytes.push_back(static_cast<uint8_t>(*c));
    a.Bytes.push_back(0);
    uint32_t x = 0x2150u;
    while (a.Bytes.size() < static_cast<size_t>(ProgramSize)) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        a.Bytes.push_back(static_cast<uint8_t>(x >> 11));
    }
    return a;
}

std::string HexLine(uint16_t Address, uint8_t Type, const uint8_t *Data, int Count) {
    std::string line = ":";
    char pair[3];
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(Count));
    put(static_cast<uint8_t>(Address >> 8));
    put(static_cast<uint8_t>(Address & 0xFF));
    put(Type);
    for (int i = 0; i < Count; ++i)
        put(Data[i]);
    put(static_cast<uint8_t>(-sum));
    return line + "\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.hex\n", argv[0]);
        return 2;
    }
    std::string text;
    for (const Area &area : {Vectors(), Program()})
        for (size_t i = 0; i < area.Bytes.size(); i += HexLineBytes) {
            const int n = static_cast<int>(std::min<size_t>(HexLineBytes, area.Bytes.size() - i));
            text += HexLine(static_cast<uint16_t>(area.Address + i), 0x00, &area.Bytes[i], n);
        }
    text += HexLine(0, 0x01, nullptr, 0);

    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
