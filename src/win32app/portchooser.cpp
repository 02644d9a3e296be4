// The main window's port chooser: the list with each port's description while the edit
// holds the name alone, the port tried when one is picked or the edit is left, and the
// list reloaded while the port step is shown as adapters come and go.
// The engine first: windows.h's EV_* macros would rename the serial port's own constants.
#include "programmer.h"

#include "mainwindow.h"

#include "dialogs.h"
#include "ports.h"
#include "trace.h"
#include "wide.h"

#include <algorithm>
#include <exception>

std::function<void(std::vector<platform::PortEntry> &)> TMainWindow::PortsSource =
    [](std::vector<platform::PortEntry> &List) { GetSerialPorts(List); };

namespace {

// The width the drop-down list needs for its longest line, in the box's font.
int ListWidth(HWND Box, const std::vector<std::string> &Lines) {
    HDC dc = GetDC(Box);
    if (dc == nullptr)
        return 0;
    const HGDIOBJ font =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Box, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::string &line : Lines) {
        const std::wstring text = Wide(line);
        SIZE size{};
        if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
            widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, font);
    ReleaseDC(Box, dc);
    // The item's margins and a scroll bar beside them.
    return widest + 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL) + 8;
}

} // namespace

bool TMainWindow::ReadPorts(std::vector<platform::PortEntry> &Ports, std::string &Why) {
    try {
        PortsSource(Ports);
    } catch (const std::exception &e) {
        Why = e.what();
        return false;
    }
    std::stable_sort(Ports.begin(), Ports.end(),
                     [](const auto &A, const auto &B) { return PortNameLess(A.Name, B.Name); });
    return true;
}

void TMainWindow::FillChooser(const std::vector<platform::PortEntry> &Ports) {
    // Replacing the items keeps the box's text and where the operator's cursor stood in it
    // (emptying the list empties the edit too).
    HWND box = Control(idComboBox1);
    const std::string text = NameInEdit();
    DWORD from = 0, to = 0;
    SendMessageW(box, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&from),
                 reinterpret_cast<LPARAM>(&to));
    const LRESULT typed = SendMessageW(ChooserEdit(), EM_GETMODIFY, 0, 0); // tried when left
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    ItemNames.clear();
    ItemLines.clear();
    for (const platform::PortEntry &port : Ports) {
        // The list shows each port's line; the item's data is its place among the names.
        const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(Wide(PortItemText(port)).c_str()));
        if (at == CB_ERR || at == CB_ERRSPACE) {
            platform::Trace("port chooser", "the list cannot take " + port.Name);
            continue;
        }
        SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(at), ItemNames.size());
        ItemNames.push_back(port.Name);
        ItemLines.push_back(PortItemText(port));
    }
    SendMessageW(box, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(ListWidth(box, ItemLines)), 0);
    SetWindowTextW(box, Wide(text).c_str());
    SendMessageW(ChooserEdit(), EM_SETMODIFY, typed, 0);
    SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(from, to));
}

bool TMainWindow::RefreshPorts() {
    std::vector<platform::PortEntry> ports;
    std::string why;
    if (!ReadPorts(ports, why)) {
        platform::ShowMessage(why);
        return false;
    }
    FillChooser(ports);
    if (!PortName.empty())
        SetWindowTextW(Control(idComboBox1), Wide(PortName).c_str());
    return true;
}

void TMainWindow::PortsChanged() {
    if (!Look().PortStepShown)
        return; // entering the port step lists them anew
    std::vector<platform::PortEntry> ports;
    std::string why;
    if (!ReadPorts(ports, why)) {
        // Nobody asked for this list: the chooser keeps its items, Next lists them again.
        platform::Trace("port chooser", "the port list cannot be read: " + why);
        return;
    }
    FillChooser(ports);
}

void TMainWindow::StartPortWatch() {
    // The watch's thread posts the change to this window's thread; a message posted as the
    // window goes finds no window and is dropped.
    HWND window = Window;
    Watch = std::make_unique<platform::PortWatch>(
        [window] { PostMessageW(window, PortsChangedMessage, 0, 0); });
    if (!Watch->Watching())
        platform::Trace("port chooser",
                        "ports that come and go are not followed: " + Watch->Error());
}

HWND TMainWindow::ChooserEdit() const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return GetComboBoxInfo(Control(idComboBox1), &info) ? info.hwndItem : nullptr;
}

std::string TMainWindow::NameInEdit() const {
    const std::string text = WindowTextUtf8(Control(idComboBox1));
    const auto line = std::find(ItemLines.begin(), ItemLines.end(), text);
    return line == ItemLines.end() ? text
                                   : ItemNames[static_cast<size_t>(line - ItemLines.begin())];
}

void TMainWindow::ShowName() {
    HWND box = Control(idComboBox1);
    const std::string name = NameInEdit();
    if (name != WindowTextUtf8(box)) {
        SetWindowTextW(box, Wide(name).c_str());
        SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    }
}

void TMainWindow::ChooserCommand(int Code) {
    HWND box = Control(idComboBox1);
    const bool dropped = SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
    switch (Code) {
    case CBN_SELCHANGE:
        // The box has put the item's whole line into the edit; the name replaces it once
        // the box is done. Moving through the open list picks nothing yet; the arrow keys
        // on the closed box pick at once.
        PostMessageW(Window, ShowNameMessage, 0, 0);
        if (!dropped)
            ComboBox1Change();
        break;
    case CBN_SELENDOK: // the open list closed on an item
        PostMessageW(Window, ShowNameMessage, 0, 0);
        if (dropped)
            ComboBox1Change();
        break;
    case CBN_CLOSEUP:
        PostMessageW(Window, ShowNameMessage, 0, 0);
        break;
    case CBN_KILLFOCUS:
        ComboBox1Exit();
        break;
    default:
        break; // typing (CBN_EDITCHANGE) tries nothing
    }
}

void TMainWindow::ComboBox1Change() {
    // The item at the selected index: its name, whatever the list shows beside it.
    HWND box = Control(idComboBox1);
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return;
    const auto place = static_cast<size_t>(SendMessageW(box, CB_GETITEMDATA, index, 0));
    if (place >= ItemNames.size())
        return;
    PortName = ItemNames[place];
    if (Programmer)
        Programmer->TryPort(PortName);
}

void TMainWindow::ComboBox1Exit() {
    // Text typed by hand counts as it stands. Only what the operator typed since the text
    // was last set or tried is tried: not the text the program put there ("---"), not a
    // name picked (and tried) already. Setting an edit's text clears its modified flag.
    HWND edit = ChooserEdit();
    if (!IsWindowEnabled(Control(idComboBox1)) || edit == nullptr ||
        !SendMessageW(edit, EM_GETMODIFY, 0, 0))
        return;
    const std::string text = NameInEdit();
    if (text == PortName)
        return;
    SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
    PortName = text;
    if (Programmer)
        Programmer->TryPort(PortName);
}
