// The operator's texts that the engine itself chooses (UTF-8, Polish), shared by the
// windows and the command line.
#pragma once

namespace texts {
inline constexpr const char *NoDevice = "Nie wykryto urządzenia";
inline constexpr const char *EraseFailed = "Błąd czyszczenia pamięci urządzenia";
inline constexpr const char *ProgramFailed = "Błąd programowania urządzenia";
inline constexpr const char *EndFailed = "Błąd zakończenia programowania";
} // namespace texts
