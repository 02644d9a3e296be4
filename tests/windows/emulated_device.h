// What the Windows end-to-end tests share about the emulator that scripts/test-windows.sh
// maps to a COM port: Linux paths as Wine reaches them, and the emulator's memory, dumped
// after the final command, against the memory that the built-in image leaves.
#pragma once

#include "device_memory.h"
#include "firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

inline std::string EnvOr(const char *Name) {
    const char *value = std::getenv(Name);
    return value != nullptr ? std::string(value) : std::string();
}

// A Linux path as Wine's drive Z: (the root) reaches it.
inline std::string WindowsPath(std::string Path) {
    if (!Path.empty() && Path.front() == '/')
        Path = "Z:" + Path;
    for (char &c : Path)
        if (c == '/')
            c = '\\';
    return Path;
}

// The memory that programming the built-in image leaves.
inline TDeviceMemory ExpectedMemory() {
    TFirmWare firmware(ImageHooks{
        [] { return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize)); },
        [](const std::string &Message) { ADD_FAILURE() << Message; },
    });
    EXPECT_TRUE(firmware.LoadImage(std::string()));
    EXPECT_FALSE(firmware.RecordList.empty());
    return ProgrammedMemory(firmware.RecordList);
}

inline std::optional<TDeviceMemory> ReadDump(const std::string &File) {
    std::ifstream in(File, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() != DeviceMemorySize)
        return std::nullopt;
    TDeviceMemory memory;
    std::copy(bytes.begin(), bytes.end(), memory.begin());
    return memory;
}
