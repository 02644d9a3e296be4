// The Win32 windows' side of the message boxes (dialogs.h): the window that owns them, so
// that they are modal to it, and the caption of the notices.
#pragma once

#include "dialogs.h" // platform::AskQuestion, platform::ShowMessage

#include <string>

#include <windows.h>

namespace platform {

// Owner: the main window, or none once it is gone. NoticeCaption: the program's title.
void SetDialogOwner(HWND Owner, const std::string &NoticeCaption);

} // namespace platform
