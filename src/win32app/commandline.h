// The program's command line as the system gave it (GetCommandLineW), split by the
// system's rules and turned into UTF-8 once, here.
#pragma once

#include <string>
#include <vector>

// The arguments of CommandLine, the program's own name first. An argument that is no
// valid UTF-16 (so no path either) is left out, with a trace.
std::vector<std::string> SplitCommandLine(const wchar_t *CommandLine);
