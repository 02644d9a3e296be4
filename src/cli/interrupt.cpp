// What both backends of interrupt.h share: the operator's answer as a plain line.
#include "interrupt.h"

namespace platform {

std::optional<std::string> ReadAnswerLine(std::FILE *In) {
    TInputLine line = ReadInputLine(In);
    if (line.End != TInputEnd::Line)
        return std::nullopt;
    return std::move(line.Text);
}

} // namespace platform
