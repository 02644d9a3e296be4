// The operator's texts (UTF-8, Polish) that the engine chooses, shared by the windows and
// the command line.
#pragma once

// The application's title, the caption of notices and the prefix of its messages.
inline constexpr const char *ApplicationName = "tav100";

namespace texts {
// Why a run failed, by the step it failed in.
inline constexpr const char *NoDevice = "Nie wykryto urządzenia";
inline constexpr const char *EraseFailed = "Błąd czyszczenia pamięci urządzenia";
inline constexpr const char *ProgramFailed = "Błąd programowania urządzenia";
inline constexpr const char *EndFailed = "Błąd zakończenia programowania";

// The version questions (printf patterns: the image's version, then the device's).
inline constexpr const char *OlderQuestion =
    "Ładowana wersja programu (%s) nie jest nowszą wersją programu dla tego urządzenia "
    "(%s)!\rCzy przeprowadzić programowanie ?";
inline constexpr const char *NewerQuestion =
    "Ładowana wersja programu (%s) jest nowszą wersją programu dla tego urządzenia !\r"
    "Czy przeprowadzić programowanie ?";
// A device not served (version / 100, remainder in at least two digits: v1.99, v0.05,
// v2.100).
inline constexpr const char *WrongDevice = "Połączono z urządzeniem TAV-100 v%d.%.2d.\r"
                                           "Ten program nie jest przeznaczony do tego urządzenia!";

// The six steps, as the main window's panels name them.
inline constexpr const char *StepDipSwitch = "Ustaw wszystki przełaczniki w pozycję OFF";
inline constexpr const char *StepPort = "Podłącz przewód RS 232 i wybierz port";
inline constexpr const char *StepIdentify = "Identyfikacja urządzenia";
inline constexpr const char *StepErase = "Czyszczenie pamięci";
inline constexpr const char *StepProgram = "Programowanie";
inline constexpr const char *StepFinish = "Zakończnie programowania";

// The run's end and the operator's steps.
inline constexpr const char *Programmed = "TAV 100 zostało prawidłowo zaprogramowane!";
// After a success whose final command the device never answered.
inline constexpr const char *FinishUnconfirmed =
    "Urządzenie nie potwierdziło wyjścia z programu ładującego: wyłącz je i włącz ponownie, "
    "aby uruchomić nowy program.";
inline constexpr const char *NoPort = "Wybierz numer portu COM";
inline constexpr const char *StopQuestion =
    "Czy napewno przerwać proces programowania ?\r"
    "Przerwanie programowania spowoduje, że urządzenie nie będzie działać !";
} // namespace texts
