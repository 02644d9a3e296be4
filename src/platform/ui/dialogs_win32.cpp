// The questions and notices as system message boxes. Their modal loop dispatches the
// hand-over window's messages, so the worker's steps go on while one is open.
#include "dialogs_win32.h"

#include "codepage_win32_p.h"

#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<HWND> DialogOwner{nullptr};
std::mutex CaptionLock;
std::wstring NoticeCaption; // guarded by CaptionLock

std::wstring Wide(const std::string &Utf8) {
    return Utf8ToUtf16(Utf8).value_or(std::wstring(1, L'\uFFFD'));
}

std::wstring Caption() {
    std::lock_guard hold(CaptionLock);
    return NoticeCaption;
}

} // namespace

void SetDialogOwner(HWND Owner, const std::string &Caption) {
    {
        std::lock_guard hold(CaptionLock);
        NoticeCaption = Wide(Caption);
    }
    DialogOwner = Owner;
}

bool AskQuestion(const std::string &Text) {
    return MessageBoxW(DialogOwner.load(), Wide(Text).c_str(), Wide(QuestionCaption).c_str(),
                       MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2) == IDYES;
}

void ShowMessage(const std::string &Text) {
    MessageBoxW(DialogOwner.load(), Wide(Text).c_str(), Caption().c_str(), MB_OK);
}

} // namespace platform
