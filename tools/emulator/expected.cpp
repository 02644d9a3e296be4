// The memory an image leaves in a device: each record's data at its address over an
// erased memory.
#include "expected.h"

#include "cipher.h"

namespace tavemu {

TMemory ProgrammedMemory(const std::vector<TLDane> &Records) {
    TMemory memory;
    memory.fill(ErasedByte);
    for (const TLDane &record : Records) {
        const Bytes plain = Unscramble(record.Data, record.Key);
        const uint16_t address = LoadBE16(&plain[1]);
        const int count = plain[3] == 0 ? RecordMaxData : plain[3];
        for (int i = 0; i < count; ++i)
            memory[static_cast<uint16_t>(address + i)] = plain[RecordHeaderSize + i];
    }
    return memory;
}

std::optional<TMemory> ProgrammedMemory(const std::string &File, std::string &Error) {
    std::string refusal;
    TFirmWare image(ImageHooks{
        [] { return std::optional<Bytes>(); },
        [&refusal](const std::string &Message) { refusal = Message; },
    });
    if (File.empty() || !IsRegularFile(File) || !image.LoadImage(File)) {
        Error = File + ": " + (image.Problem().empty() ? "not an image file" : image.Problem());
        RecordList.clear();
        return std::nullopt;
    }
    const TMemory memory = ProgrammedMemory(RecordList);
    RecordList.clear();
    return memory;
}

long FirstDifference(const TMemory &A, const TMemory &B) {
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i] != B[i])
            return static_cast<long>(i);
    return -1;
}

} // namespace tavemu
