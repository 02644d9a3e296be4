// The questions and notices as system message boxes. Their modal loop dispatches the
// hand-over window's messages, so the worker's steps go on while one is open.
#include "msgbox.h"

#include "texts.h"
#include "wide.h"

#include <atomic>

namespace {
std::atomic<HWND> DialogOwner{nullptr};
} // namespace

void SetDialogOwner(HWND Owner) {
    DialogOwner = Owner;
}

namespace platform {

bool AskQuestion(const std::string &Text) {
    return MessageBoxW(DialogOwner.load(), Wide(Text).c_str(), Wide(QuestionCaption).c_str(),
                       MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2) == IDYES;
}

void ShowMessage(const std::string &Text) {
    MessageBoxW(DialogOwner.load(), Wide(Text).c_str(), Wide(ApplicationName).c_str(), MB_OK);
}

} // namespace platform
