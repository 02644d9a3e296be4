// The command line's ports: --port resolved over the list, and the list followed as
// adapters come and go.
#include "portchoice.h"

#include "port_watch.h"
#include "portidentity.h"
#include "ports.h"
#include "portsjson.h"
#include "text.h"
#include "unitreport.h"
#include "unitrun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace cli {

namespace {

// The ports as lines of a message, each with its description.
std::string PortLines(const std::vector<platform::PortEntry> &Ports) {
    // An empty list still gives a line of its own, so a message that ends in "Porty szeregowe:"
    // has something after the colon.
    if (Ports.empty())
        return "\n  (nie ma żadnego portu szeregowego)";
    std::string lines;
    for (const platform::PortEntry &port : Ports)
        lines += "\n  " + PortItemText(port);
    return lines;
}

// The name alone decides. WatchPorts asks both ways: old ports against the new list for removals,
// new ones against the old list for arrivals.
bool Listed(const std::vector<platform::PortEntry> &Ports, const std::string &Name) {
    return std::any_of(Ports.begin(), Ports.end(),
                       [&](const platform::PortEntry &P) { return P.Name == Name; });
}

} // namespace

std::vector<platform::PortEntry> SortedPorts(const platform::PortListSource &Source) {
    std::vector<platform::PortEntry> ports;
    GetSerialPorts(ports, Source);
    // Stable, so entries that PortNameLess ranks as equal keep the order GetSerialPorts gave them.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto &A, const auto &B) { return PortNameLess(A.Name, B.Name); });
    return ports;
}

int ResolvePortOption(TOptions &Options, const std::vector<platform::PortEntry> &Ports,
                      std::string &Message) {
    const TPortChoice choice = ResolvePortIdentity(Options.Port, Ports);
    // The operator's own text, shown as it stands but never acted on by a terminal.
    const std::string given = platform::PlainText(Options.Port);
    switch (choice.Match) {
    // PortGiven is left alone here: it stays empty for a plain name, and ResolvePortOptions relies
    // on that.
    case TPortMatch::AsGiven:
        return ExitProgrammed;
    case TPortMatch::Found:
        // Kept before the next line overwrites Port, or the operator's own wording would be lost.
        Options.PortGiven = Options.Port;
        Options.Port = choice.Port;
        return ExitProgrammed;
    case TPortMatch::Malformed:
        Message = "--port " + given +
                  ": adapter USB podaje się jako usb:NUMER_SERYJNY, usb:VVVV:PPPP albo "
                  "usb:VVVV:PPPP:NUMER_SERYJNY (VVVV i PPPP: po cztery cyfry szesnastkowe)";
        return ExitUsage;
    case TPortMatch::NoMatch:
        Message = "Żaden port nie pasuje do " + given +
                  ". Porty szeregowe:" + PortLines(choice.Candidates);
        return ExitPortNotOpen;
    case TPortMatch::Several:
        Message = "Do " + given +
                  " pasuje kilka portów; wskaż jeden numerem seryjnym (usb:VVVV:PPPP:NUMER), "
                  "gniazdem albo nazwą:" +
                  PortLines(choice.Candidates);
        return ExitPortNotOpen;
    }
    // Reached only by a Match value that is none of the cases above, since each of them returns.
    return ExitUsage;
}

int ResolvePortOptions(TOptions &Options, const std::vector<platform::PortEntry> &Ports,
                       std::string &Message) {
    // Each entry is resolved in a scratch TOptions, because ResolvePortOption works on a single
    // Port and PortGiven. The first failure ends the loop with its status and Message; entries
    // before it are already rewritten, so Options.Ports is not to be used after a failure.
    for (TPortOption &port : Options.Ports) {
        TOptions one;
        one.Port = port.Port;
        if (const int status = ResolvePortOption(one, Ports, Message); status != ExitProgrammed)
            return status;
        // An identity such as usb:A1 that matches COM3 turns {"usb:A1", ""} into {"COM3",
        // "usb:A1"}; a plain COM3 stays {"COM3", ""}.
        port = {one.Port, one.PortGiven};
    }
    // Runs after all entries are resolved, since an identity and a name can be compared only once
    // both are names. With j below i each pair is looked at once: for three ports 1-0, 2-0 and
    // 2-1.
    for (size_t i = 0; i < Options.Ports.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const TPortOption &a = Options.Ports[j], &b = Options.Ports[i];
            std::error_code ignored; // a name that is no file (COM3) is compared by name
            // Equal names are caught first, without touching the file system. equivalent follows
            // links, so a link and the device it points to count as one port; on an error this
            // overload returns false instead of throwing.
            if (a.Port == b.Port || std::filesystem::equivalent(a.Port, b.Port, ignored)) {
                const auto named = [](const TPortOption &P) {
                    return platform::PlainText(P.Given.empty() ? P.Port : P.Given);
                };
                Message = "--port " + named(b) + " to ten sam port co " + named(a) + " (" +
                          platform::PlainText(a.Port) + "): każdy port podaje się raz";
                return ExitUsage;
            }
        }
    // Keeps Ports[0] and Port the same after resolving; with an empty list Port and PortGiven stay
    // as they were.
    if (!Options.Ports.empty()) {
        Options.Port = Options.Ports.front().Port;
        Options.PortGiven = Options.Ports.front().Given;
    }
    return ExitProgrammed;
}

int WatchPorts(const platform::PortListSource &Source, bool Json, std::FILE *Out, std::FILE *Err,
               const std::function<bool()> &Stop) {
    // The watch's callback refers to these three, so they are declared before the watch: locals
    // are destroyed in reverse order, and the watch goes first.
    std::mutex lock;
    std::condition_variable woken;
    bool changed = false;
    platform::PortWatch watch(
        [&] {
            {
                // Set under the lock, so a change cannot slip in between the waiting loop's test
                // of the flag and its going to sleep. The notice goes out after the lock is
                // released, so the woken thread need not wait for it.
                const std::lock_guard<std::mutex> hold(lock);
                changed = true;
            }
            woken.notify_one();
        },
        Source);
    if (!watch.Watching()) {
        std::fprintf(Err, "tav100-cli: nie można śledzić portów: %s\n",
                     platform::PlainText(watch.Error()).c_str());
        return ExitFailed;
    }
    // Listed once the watch runs: a port that comes meanwhile is told, not lost.
    std::vector<platform::PortEntry> before = SortedPorts(Source);
    std::fprintf(Err, "Czekam na podłączenie albo odłączenie portu (Ctrl+C kończy).\n");
    std::fflush(Err);
    const auto tell = [&](const platform::PortEntry &Port, bool Arrived) {
        if (Json) {
            nlohmann::json object = PortJson(Port);
            object["event"] = Arrived ? "arrived" : "removed";
            std::fprintf(Out, "%s\n", JsonLine(object).c_str());
        } else {
            std::fprintf(Out, "%s %s\n",
                         Arrived ? "podłączono:" : "odłączono: ", PortItemText(Port).c_str());
        }
    };
    while (!Stop()) {
        {
            // Stop is a flag set by a signal or the console's handler: looked at a few
            // times a second while nothing changes.
            std::unique_lock<std::mutex> hold(lock);
            // The predicate makes a change that came before the wait return at once and a spurious
            // wake-up go back to sleep. After 200 ms without a change it returns with the flag
            // still false, and the loop asks Stop again.
            woken.wait_for(hold, std::chrono::milliseconds(200), [&] { return changed; });
            if (!changed)
                continue;
            // Cleared before the ports are listed: a change during the listing sets it again and
            // brings another round. Several changes before this point share one listing.
            changed = false;
        }
        std::vector<platform::PortEntry> now = SortedPorts(Source);
        // The two lists are compared, removals told first. From COM3, COM4 to COM4, COM5 it tells
        // COM3 removed, then COM5 arrived. A port that came and went between two listings is in
        // neither, so nothing is told.
        for (const platform::PortEntry &port : before)
            if (!Listed(now, port.Name))
                tell(port, false);
        for (const platform::PortEntry &port : now)
            if (!Listed(before, port.Name))
                tell(port, true);
        // Flushed each round, so a program reading Out through a pipe gets the lines as they
        // happen.
        std::fflush(Out);
        before = std::move(now);
    }
    return ExitProgrammed;
}

} // namespace cli
