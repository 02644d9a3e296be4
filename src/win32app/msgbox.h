// The operator's message boxes (platform/dialogs.h) in the Win32 windows are the system's
// MessageBoxW, owned by the window set here (the main window), so they are modal to it.
#pragma once

#include "dialogs.h" // platform::AskQuestion, platform::ShowMessage

#include <windows.h>

void SetDialogOwner(HWND Owner);
