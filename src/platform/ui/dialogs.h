// Message boxes for the operator. A "\r" inside a text is a line break. Both block the
// calling (user-interface) thread in a modal loop that keeps serving hand-overs.
// Backends: dialogs_qt.cpp (Qt), dialogs_win32.cpp (MessageBoxW).
#pragma once

#include <string>

namespace platform {

inline constexpr const char *QuestionCaption = "Uwaga!";

// A question: caption "Uwaga!", buttons Yes and No (reading "Tak" and "Nie"), the
// information icon, No the default. True when the operator answered Yes.
bool AskQuestion(const std::string &Text);

// A notice: one OK button ("OK"), the application's title as caption.
void ShowMessage(const std::string &Text);

} // namespace platform
