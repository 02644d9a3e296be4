// The log window Form2 and AddLogLine, which shows one line of protocol traffic.
#pragma once

#include "hexdump.h"

#include <string>

class TForm2;
extern TForm2 *Form2;

// Appends Text as a new last line while the log window is showing; from any thread
// (lines from other threads are handed over to the user-interface thread and the call
// returns once the line is in). While the window is hidden the line is lost.
void AddLogLine(const std::string &Text);
