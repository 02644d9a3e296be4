// The memory an image leaves in a device: each record's data at its address over an
// erased memory.
#include "device_memory.h"

#include "cipher.h"

TDeviceMemory ProgrammedMemory(const std::vector<TLDane> &Records) {
    TDeviceMemory memory;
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

long FirstDifference(const TDeviceMemory &A, const TDeviceMemory &B) {
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i] != B[i])
            return static_cast<long>(i);
    return -1;
}
