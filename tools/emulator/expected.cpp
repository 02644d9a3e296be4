// The memory an image file leaves in a device, for the emulator's --expect.
#include "expected.h"

#include "firmware.h"

namespace tavemu {

std::optional<TMemory> ProgrammedMemory(const std::string &File, std::string &Error) {
    std::string refusal;
    TFirmWare image(ImageHooks{
        [] { return std::optional<Bytes>(); },
        [&refusal](const std::string &Message) { refusal = Message; },
    });
    if (File.empty() || !IsRegularFile(File) || !image.LoadImage(File)) {
        Error = File + ": " + (image.Problem().empty() ? "not an image file" : image.Problem());
        return std::nullopt;
    }
    return ProgrammedMemory(image.RecordList);
}

} // namespace tavemu
