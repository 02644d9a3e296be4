// Another program run for a moment and waited for: by its path alone, without a shell and
// without arguments, a text on its standard input, variables added to its environment, and
// a time limit that ends it together with every process it started. tav100-cli's hooks use
// it. Backends: process_posix.cpp (posix_spawn into a process group of its own),
// process_win32.cpp (CreateProcessW into a job object). Not named process.h: the seam's
// folder is on the include path, where it would hide the Windows C runtime's <process.h>.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The most Input may hold: it is written to the program's standard input as the program
// runs, and a line of a report is far shorter.
inline constexpr size_t MaxProcessInput = 64 * 1024;
// What is kept of the program's output (its standard output and error, one pipe): the
// last bytes, for telling why it failed.
inline constexpr size_t KeptProcessOutput = 2048;

struct TProcessOrder {
    std::string Path; // the program's file, run by this path (UTF-8 on Windows)
    // Variables set in the program's environment, over the caller's own of the same name
    // (Windows: the same name in any case); every other variable of the caller's is kept.
    std::vector<std::pair<std::string, std::string>> Environment;
    std::string Input; // its standard input, whole, then the input's end
    std::chrono::milliseconds Limit{30000};
};

enum class TProcessEnd {
    Exited,     // it ended by itself: Code is its exit status
    Signalled,  // a signal ended it (POSIX): Code is the signal's number
    TimedOut,   // it ran past the limit: it was ended, with the processes it started
    NotStarted, // it could not be started: Error says why
};

struct TProcessResult {
    TProcessEnd End = TProcessEnd::NotStarted;
    int64_t Code = 0;
    // The last KeptProcessOutput bytes the program wrote on its standard output and error,
    // as it wrote them (not checked to be text).
    std::string Output;
    std::string Error; // NotStarted: the system's reason
};

// Runs Order's program and waits for its end or the limit, whichever comes first; on the
// limit the program and the processes it started are ended at once (POSIX: SIGKILL to its
// process group; Windows: its job object terminated). The program inherits nothing of the
// caller's open files but its three standard streams, which are pipes; it is out of the
// caller's process group (a Ctrl+C on the caller's terminal does not reach it). Blocks the
// calling thread; never throws.
TProcessResult RunProcess(const TProcessOrder &Order);

// Whether Path names a program RunProcess runs: an existing regular file (links followed)
// that this process may execute; on Windows one named *.exe or *.com (a batch file would
// run through the command interpreter, a shell). False with the operator's reason (Polish,
// with the system's words where it gave them) in Why.
bool IsRunnableProgram(const std::string &Path, std::string &Why);

} // namespace platform
