// Reading tav100-cli's arguments.
#include "options.h"

#include "accepted_image.h"
#include "option_values.h"
#include "protocol.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace cli {

// The literals join into one static string, so the pointer stays good for the whole run. The text
// goes to stdout for --help, and to stderr after the message when ParseOptions refuses the
// arguments. The option names, defaults and exit codes are typed here by hand: a change of an
// option in ParseOptions, or of a default, has to be made here too.
const char *UsageText() {
    return "Użycie:\n"
           "  tav100-cli program --port PORT [--image PLIK] [--expect-sha256 SKRÓT]\n"
           "                     [--yes | --no] [--quiet] [--log PLIK] [--timeout SEKUNDY]\n"
           "                     [--json] [--on-unit PROGRAM [--on-unit-timeout SEKUNDY]\n"
           "                     [--on-unit-required]]\n"
           "  tav100-cli series --port PORT [--port PORT...] [--image PLIK]\n"
           "                    [--expect-sha256 SKRÓT] [--count N] [--report PLIK]\n"
           "                    [--policy upgrade|same-ok|any] [--wait]\n"
           "                    [--unit-id-required] [--operator NAZWA] [--lot TEKST]\n"
           "                    [--retry N] [--port-fail-limit N] [--quiet] [--log PLIK]\n"
           "                    [--timeout SEKUNDY] [--json]\n"
           "                    [--on-unit PROGRAM [--on-unit-timeout SEKUNDY]\n"
           "                    [--on-unit-required]]\n"
           "  tav100-cli report [--json] PLIK...\n"
           "  tav100-cli ports [--json] [--watch]\n"
           "  tav100-cli --help | --version\n"
           "\n"
           "program    programuje urządzenie TAV-100 na porcie PORT (np. /dev/ttyUSB0)\n"
           "           obrazem wbudowanym albo obrazem z PLIKU (--image)\n"
           "  --port   nazwa portu albo adapter USB: usb:NUMER_SERYJNY, usb:VVVV:PPPP,\n"
           "           usb:VVVV:PPPP:NUMER_SERYJNY, albo gniazdo, w którym tkwi\n"
           "           (/dev/serial/by-path/..., na Windows ścieżka położenia)\n"
           "  --expect-sha256  przyjmuje tylko obraz o tym SKRÓCIE SHA-256 (64 cyfry\n"
           "           szesnastkowe); każdy inny odrzuca, zanim otworzy port\n"
           "  --yes    odpowiada Tak na pytanie o wersję programu\n"
           "  --no     odpowiada Nie (nic nie jest programowane)\n"
           "  --quiet  wypisuje tylko wynik\n"
           "  --log    zapisuje ramki i przebieg do PLIKU, jak okno logu\n"
           "  --timeout  najdłuższy czas programowania w sekundach (domyślnie 600\n"
           "           i dwukrotny czas przesłania rekordów obrazu przy 9600 bit/s)\n"
           "  --json   wypisuje przebieg jako obiekty JSON, po jednym w wierszu\n"
           "  --on-unit  po każdym urządzeniu uruchamia PROGRAM (bez powłoki i bez\n"
           "           argumentów): wiersz raportu dostaje na wejściu, a port, wynik\n"
           "           i identyfikator urządzenia w zmiennych TAV_PORT, TAV_RESULT\n"
           "           i TAV_UNIT_ID; programy działają po kolei, nie wstrzymując portów\n"
           "  --on-unit-timeout  najdłuższy czas PROGRAMU w sekundach (domyślnie 30);\n"
           "           dłuższy zostaje zatrzymany wraz z procesami, które uruchomił\n"
           "  --on-unit-required  nieudany PROGRAM wstrzymuje przyjmowanie urządzeń\n"
           "series     programuje kolejne urządzenia na tym samym porcie, jedno po drugim;\n"
           "           z kilkoma --port na wszystkich tych portach naraz (stanowisko)\n"
           "  --count  liczba urządzeń na każdym porcie (domyślnie do Ctrl+C albo końca\n"
           "           wejścia)\n"
           "  --report dopisuje do PLIKU wiersz JSON o każdym urządzeniu\n"
           "  --policy upgrade: tylko starsze od obrazu (domyślnie z --wait); same-ok:\n"
           "           także ta sama wersja (domyślnie bez --wait); any: każda wersja\n"
           "  --wait   zamiast Enter czeka, aż urządzenie zostanie odłączone i podłączone\n"
           "           następne\n"
           "  --unit-id-required  każde urządzenie musi mieć ID (wpisane albo zeskanowane)\n"
           "  --operator, --lot  operator i partia, zapisywane w każdym wierszu raportu\n"
           "  --retry  ile razy jeszcze programować nieudane urządzenie (domyślnie 0)\n"
           "  --port-fail-limit  po tylu nieudanych urządzeniach z rzędu port zostaje\n"
           "           wyłączony (domyślnie 3)\n"
           "report     podsumowuje pliki raportu na stanowisko, port i dzień: urządzenia\n"
           "           zaprogramowane, pominięte i nieudane, uzysk za pierwszym razem,\n"
           "           medianę i najdłuższy czas urządzenia, etapy, na których zawiodły\n"
           "  --json   wypisuje podsumowanie jako jeden obiekt JSON\n"
           "ports      wypisuje porty szeregowe, z opisem adaptera USB (--json: jako JSON)\n"
           "  --watch  wypisuje porty podłączane i odłączane, aż do Ctrl+C\n"
           "\n"
           "Opcja podana dwa razy musi mieć za każdym razem tę samą wartość (w serii\n"
           "--port podaje się raz dla każdego portu; z kilkoma portami --policy jest\n"
           "wymagane).\n"
           "\n"
           "Kod wyjścia: 0 zaprogramowano, 1 programowanie nie powiodło się, 2 błędne\n"
           "wywołanie, 3 obraz odrzucony, 4 port się nie otworzył, 5 odpowiedź Nie,\n"
           "6 zaprogramowano, ale log, raport albo wyjście nie zostały zapisane w całości\n"
           "(albo zawiódł PROGRAM z --on-unit-required).\n"
           "Seria kończy się kodem 0 tylko wtedy, gdy zaprogramowano każde urządzenie,\n"
           "którego nie pominięto. Polecenie report: 0, 2 błędne wywołanie, 3 pliku\n"
           "raportu nie można przeczytać.\n";
}

namespace {

// A whole number from 1 to Max written in decimal digits only; none otherwise.
std::optional<long> WholeNumber(const std::string &Text, long Max) {
    // strtol leaves end at the first character it did not take, so for "12a" it points at the "a"
    // and the text is refused below.
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; without this a value left by
    // an earlier call would refuse a good number.
    errno = 0;
    const long n = std::strtol(Text.c_str(), &end, 10);
    // strtol skips leading white space and takes a sign, so " 5", "+5" and "-5" are refused by the
    // test of the first character. An empty text fails there too, as Text[0] is then the
    // terminating zero. Leading zeros pass: "007" is 7. The cast is needed because isdigit is
    // undefined for a negative char, which a byte of a Polish letter may be.
    if (errno != 0 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(Text[0])) || n < 1 ||
        n > Max)
        return std::nullopt;
    return n;
}

// report [--json] FILE...: every other argument names a file; after "--" every one does.
std::optional<TOptions> ReportOptions(const std::vector<std::string> &Args, TOptions Options,
                                      std::string &Error) {
    // Set by the first "--". A second "--" is then an ordinary argument and is kept as a file
    // name.
    bool filesOnly = false;
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string &arg = Args[i];
        if (!filesOnly && arg == "--json") {
            // Unlike in the ports command, a repeated --json does no harm here.
            Options.Json = true;
        } else if (!filesOnly && arg == "--") {
            filesOnly = true;
        } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here, as its size is 1; it is kept as a file name.
            Error = "nieznana opcja: " + arg;
            return std::nullopt;
        } else if (arg.empty()) {
            // Tested after the option branches but regardless of filesOnly, so an empty name is
            // refused after "--" as well.
            Error = "pusta nazwa pliku raportu";
            return std::nullopt;
        } else {
            Options.Files.push_back(arg);
        }
    }
    // Reached by "report" alone, and also by "report --json" or "report --", which name no file.
    if (Options.Files.empty()) {
        Error = "report wymaga co najmniej jednego PLIKU raportu";
        return std::nullopt;
    }
    return Options;
}

} // namespace

// The result is the end of a sentence: the caller puts the option and its text in front of it. No
// value means that the text is accepted.
std::optional<std::string> FieldRefusal(const std::string &Text) {
    // Plain text is kept as it is: a character it replaces is one no report should hold.
    if (platform::PlainText(Text) != Text)
        return "zawiera znak sterujący albo niedrukowalny, albo nie jest tekstem UTF-8";
    // Characters are counted, not bytes, so "ż", two bytes in UTF-8, counts as one. The loop moves
    // on by the length of each character and therefore needs that length to be at least 1. It runs
    // after the plain text check, so text that is not UTF-8 has been refused by then.
    size_t characters = 0;
    for (size_t at = 0; at < Text.size(); at += platform::Utf8CharacterLength(Text.substr(at)))
        ++characters;
    // Exactly MaxFieldCharacters characters still pass.
    if (characters > MaxFieldCharacters)
        return "ma więcej niż " + std::to_string(MaxFieldCharacters) + " znaków";
    return std::nullopt;
}

// Program calls this once the image is accepted, and only when --timeout was not given, because
// the limit depends on the records that will be sent.
std::chrono::seconds RunLimitFor(std::span<const TLDane> Records) {
    // The device's line: 9600 bit/s, each byte LineBitsPerByte bits (the data module's
    // settings).
    constexpr uint64_t LineRate = 9600;
    // The sum and the bits made from it are kept in 64 bits, so that the doubling and the
    // multiplication below have room to spare.
    uint64_t bytes = 0;
    for (const TLDane &record : Records)
        bytes += wire::CipherHeaderSize + record.Length + wire::RecordAnswerSize;
    // Twice over, in bits, then whole seconds rounded up.
    const uint64_t bits = 2 * bytes * wire::LineBitsPerByte;
    // Adding LineRate - 1 before the division rounds up: 19200 bits give 2 seconds, 19201 bits
    // give 28800 / 9600 = 3. Plain division would cut off the last part of a second.
    const auto records = std::chrono::seconds((bits + LineRate - 1) / LineRate);
    // The time of the records comes on top of the default limit, and the sum is capped at
    // MaxRunLimit, the same bound that --timeout has. Without records the time added is zero.
    return std::min(DefaultRunLimit + records, MaxRunLimit);
}

// Args starts with the command, as main has taken the program's name off. The command is settled
// first, and ports, report, help and version return early; program and series share the loop over
// the options. Rules that join several options are checked after the loop, so the order of the
// options does not matter. The first refusal ends the parsing, with its reason in Error.
std::optional<TOptions> ParseOptions(const std::vector<std::string> &Args, std::string &Error) {
    TOptions options;
    if (Args.empty()) {
        Error = "brak polecenia";
        return std::nullopt;
    }
    const std::string &command = Args[0];
    if (command == "--help" || command == "-h") {
        options.Command = TCommand::Help;
    } else if (command == "--version") {
        options.Command = TCommand::Version;
    } else if (command == "ports") {
        options.Command = TCommand::Ports;
    } else if (command == "program") {
        options.Command = TCommand::Program;
    } else if (command == "series") {
        options.Command = TCommand::Series;
    } else if (command == "report") {
        options.Command = TCommand::Report;
    } else {
        Error = "nieznane polecenie: " + command;
        return std::nullopt;
    }
    if (options.Command == TCommand::Ports) {
        for (size_t i = 1; i < Args.size(); ++i) {
            // An unknown argument also picks Watch here, but the test below refuses it before the
            // flag is set.
            bool &flag = Args[i] == "--json" ? options.Json : options.Watch;
            // A flag that is already true means a repeated argument: in "ports --json --json" the
            // second one is refused as superfluous.
            if ((Args[i] != "--json" && Args[i] != "--watch") || flag) {
                Error = "nadmiarowy argument: " + Args[i];
                return std::nullopt;
            }
            flag = true;
        }
        return options;
    }
    if (options.Command == TCommand::Report)
        return ReportOptions(Args, options, Error);
    const bool series = options.Command == TCommand::Series;
    if (options.Command != TCommand::Program && !series) {
        // Only help and version come this far, and they take no arguments.
        if (Args.size() > 1) {
            Error = "nadmiarowy argument: " + Args[1];
            return std::nullopt;
        }
        return options;
    }

    // Tells an answer given on the command line from the initial value of options.Answer, which
    // the --yes and --no branch could not do by looking at the answer alone.
    bool answered = false;
    // Needed after the loop, where a policy left out is an error with several ports and is
    // replaced by Upgrade with --wait.
    bool policyGiven = false;
    bool hookBoundGiven = false; // --on-unit-timeout or --on-unit-required
    // Lives outside the loop because it has to remember the values of earlier arguments; the
    // lambdas below are made anew for each one.
    cmdline::TGivenValues given;
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string &arg = Args[i];
        // The options that take a value: the next argument, which must exist and must not
        // be empty (an empty --image would silently mean the built-in image), and the same
        // as before when the option was given already (unless each one given is a value of
        // its own: a series' ports).
        const auto value = [&](std::string &Into, bool Repeatable = false) {
            // Only the presence of a next argument is tested, not its look: a value may begin with
            // a dash.
            if (i + 1 >= Args.size()) {
                Error = "brak wartości opcji " + arg;
                return false;
            }
            // Moves i onto the value, so the loop's own step goes on to the next option. arg was
            // bound before the move and still names the option in the messages.
            const std::string &v = Args[++i];
            if (v.empty()) {
                Error = "pusta wartość opcji " + arg;
                return false;
            }
            // The values are compared as typed, before any conversion to a number or a policy.
            const std::optional<std::string> earlier =
                Repeatable ? std::nullopt : given.Clash(arg, v);
            if (earlier) {
                Error = "opcja " + arg + " podana dwa razy z różnymi wartościami: " + *earlier +
                        " i " + v;
                return false;
            }
            // Into is written only after every check has passed, so a refused value leaves the
            // earlier one in place.
            Into = v;
            return true;
        };
        // The options that take a whole number from Min (0 or 1) to Max; What names what
        // is counted ("liczby sekund").
        const auto number = [&](const char *What, long Min, long Max) -> std::optional<long> {
            std::string text;
            if (!value(text))
                return std::nullopt;
            // WholeNumber starts at 1, so zero is let in here, and only as the exact text "0":
            // "00" goes to WholeNumber and is refused.
            const std::optional<long> n =
                Min == 0 && text == "0" ? std::optional<long>(0) : WholeNumber(text, Max);
            if (!n)
                Error = arg + " wymaga " + What + " od " + std::to_string(Min) + " do " +
                        std::to_string(Max) + ": " + text;
            return n;
        };
        if (arg == "--port" && series) {
            // Each --port of a series is a port of its own.
            std::string port;
            // Repeatable, since a second --port with another value is a second port and not a
            // clash.
            if (!value(port, true))
                return std::nullopt;
            // Every entry is stored with an empty second member, so this compares the ports as
            // typed. Adapters and sockets are resolved to ports later, by main.
            if (std::find(options.Ports.begin(), options.Ports.end(), TPortOption{port, {}}) !=
                options.Ports.end()) {
                Error = "port " + port + " podano dwa razy";
                return std::nullopt;
            }
            options.Ports.push_back({port, {}});
            // The first port is also kept in Port, so the check for a missing --port after the
            // loop serves both commands.
            if (options.Port.empty())
                options.Port = port;
        } else if (arg == "--port") {
            // A single run keeps its port in Port alone; repeating --port with the same value is
            // accepted.
            if (!value(options.Port))
                return std::nullopt;
        } else if (arg == "--image") {
            if (!value(options.Image))
                return std::nullopt;
        } else if (arg == "--log") {
            if (!value(options.LogFile))
                return std::nullopt;
        } else if (arg == "--timeout") {
            const std::optional<long> n = number("liczby sekund", 1, MaxRunLimit.count());
            if (!n)
                return std::nullopt;
            options.RunLimit = std::chrono::seconds(*n);
            // Keeps Program from replacing this limit with the one RunLimitFor works out from the
            // image.
            options.RunLimitGiven = true;
        } else if (arg == "--json") {
            options.Json = true;
        } else if (arg == "--expect-sha256") {
            std::string hash;
            if (!value(hash))
                return std::nullopt;
            const std::optional<std::string> pin = Sha256Pin(hash);
            if (!pin) {
                Error =
                    "--expect-sha256 wymaga skrótu SHA-256 obrazu: 64 cyfr szesnastkowych: " + hash;
                return std::nullopt;
            }
            // What is kept is the form Sha256Pin returned, not the text as typed.
            options.ExpectSha256 = *pin;
        } else if (arg == "--on-unit") {
            if (!value(options.Hook.Path))
                return std::nullopt;
        } else if (arg == "--on-unit-timeout") {
            const std::optional<long> n = number("liczby sekund", 1, MaxRunLimit.count());
            if (!n)
                return std::nullopt;
            options.Hook.Timeout = std::chrono::seconds(*n);
            // Remembered so that a bound without a program to run can be refused after the loop,
            // wherever --on-unit stands.
            hookBoundGiven = true;
        } else if (arg == "--on-unit-required") {
            options.Hook.Required = true;
            hookBoundGiven = true;
        } else if (series && arg == "--count") {
            const std::optional<long> n = number("liczby urządzeń", 1, 1000000);
            if (!n)
                return std::nullopt;
            // The upper bound of 1000000 fits an int, so the cast loses nothing.
            options.Count = static_cast<int>(*n);
        } else if (series && arg == "--report") {
            if (!value(options.ReportFile))
                return std::nullopt;
        } else if (series && arg == "--policy") {
            std::string policy;
            if (!value(policy))
                return std::nullopt;
            const std::optional<TPolicy> chosen = PolicyFromKey(policy);
            if (!chosen) {
                Error = "--policy przyjmuje upgrade, same-ok albo any: " + policy;
                return std::nullopt;
            }
            options.Policy = *chosen;
            policyGiven = true;
        } else if (series && arg == "--wait") {
            options.Wait = true;
        } else if (series && arg == "--unit-id-required") {
            options.UnitIdRequired = true;
        } else if (arg == "--operator" || arg == "--lot") {
            // The reference lets both options share one path. The branch does not ask for a
            // series, so a single run takes them too.
            std::string &text = arg == "--operator" ? options.Operator : options.Lot;
            if (!value(text))
                return std::nullopt;
            if (const std::optional<std::string> refused = FieldRefusal(text)) {
                // The refused text may hold control characters, and main writes this message to
                // the error stream, so it is shown in its plain form.
                Error = arg + " " + platform::PlainText(text) + ": " + *refused;
                return std::nullopt;
            }
        } else if (series && (arg == "--retry" || arg == "--port-fail-limit")) {
            const bool retry = arg == "--retry";
            // --retry 0 is the default said aloud; a port is never left in service after
            // failing without end.
            const std::optional<long> n =
                retry ? number("liczby", 0, MaxRetries) : number("liczby", 1, 1000000);
            if (!n)
                return std::nullopt;
            (retry ? options.Retry : options.PortFailLimit) = static_cast<int>(*n);
        } else if (series && (arg == "--yes" || arg == "--no")) {
            // This branch has to stand before the next one, which would otherwise accept --yes and
            // --no in a series.
            Error = "w serii na pytanie o wersję odpowiada --policy, nie " + arg;
            return std::nullopt;
        } else if (arg == "--yes" || arg == "--no") {
            const TAnswer answer = arg == "--yes" ? TAnswer::Yes : TAnswer::No;
            // The same answer twice is accepted; only the opposite one is refused.
            if (answered && options.Answer != answer) {
                Error = "--yes i --no wykluczają się";
                return std::nullopt;
            }
            options.Answer = answer;
            answered = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.Quiet = true;
        } else {
            // Options of a series given to program end here as well, because their branches test
            // series first: "program --count 5" reports --count as unknown.
            Error = "nieznana opcja: " + arg;
            return std::nullopt;
        }
    }
    if (options.Port.empty()) {
        Error = command + " wymaga --port PORT";
        return std::nullopt;
    }
    // Only a series fills Ports, so a single run cannot be refused here.
    if (options.Ports.size() > 1 && !policyGiven) {
        Error = "z kilkoma portami wymagane jest --policy: stanowisko nie zadaje pytań o wersję";
        return std::nullopt;
    }
    if (options.UnitIdRequired && options.Wait) {
        Error = "--unit-id-required wymaga podpowiedzi przed każdym urządzeniem, a --wait jej "
                "nie ma";
        return std::nullopt;
    }
    // Done after the loop because --policy may follow --wait; a policy that was given is left as
    // it is.
    if (options.Wait && !policyGiven)
        options.Policy = TPolicy::Upgrade;
    // Stays false when --wait chose the policy just above, so later code can tell a default from
    // the operator's own choice.
    options.PolicyGiven = policyGiven;
    if (hookBoundGiven && options.Hook.Path.empty()) {
        Error = "--on-unit-timeout i --on-unit-required wymagają --on-unit PROGRAM";
        return std::nullopt;
    }
    return options;
}

} // namespace cli
