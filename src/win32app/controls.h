// The Win32 windows' names that the program, its tests and its end-to-end driver share:
// the window classes, the control identifiers and the panels' own messages. A driver in
// another process finds a control by its identifier and reads a panel's colour with
// PanelGetColour, as it would press a button with BM_CLICK.
#pragma once

#include "colour_names.h"

#include <windows.h>

inline constexpr const wchar_t *MainWindowClass = L"TavForm1";
inline constexpr const wchar_t *LogWindowClass = L"TavForm2";
inline constexpr const wchar_t *AboutWindowClass = L"TavAbout";
inline constexpr const wchar_t *PanelClass = L"TavPanel";
inline constexpr const wchar_t *PictureClass = L"TavPicture";

// The program's icon among its resources (packaging/windows/version.rc.in).
inline constexpr int ProgramIcon = 1;

// Control identifiers, unique over the main window's tree (a control of a panel is found
// from the main window with FindControl).
enum TControlId : int {
    idNone = 0,
    idPanel1 = 100,
    idPanelDipSwitch,
    idPanelRS232,
    idComboBox1,
    idPanelFndTAV,
    idPanelClrMemory,
    idPanelProg,
    idBar,
    idPanelKoniecProg,
    idImage1,
    idPanelDolny,
    idButDalej,
    idButStop,
    idButton1,
    idButInfo,
    idMemo1 = 200,    // the log window's text box
    idListBox1 = 300, // the about window's list
};

// A panel's colour: WPARAM is a TColor; PanelGetColour returns it.
inline constexpr UINT PanelSetColour = WM_APP + 1;
inline constexpr UINT PanelGetColour = WM_APP + 2;

// The control Id anywhere under Parent (children of children included), or none.
inline HWND FindControl(HWND Parent, int Id) {
    struct Search {
        int Id;
        HWND Found;
    } search{Id, nullptr};
    EnumChildWindows(
        Parent,
        [](HWND Child, LPARAM Data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(Data);
            if (GetDlgCtrlID(Child) != s->Id)
                return TRUE;
            s->Found = Child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}
