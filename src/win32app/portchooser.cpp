// The Win32 port chooser: each port's line in the list, the name alone in the edit.
#include "portchooser.h"

#include "ports.h"
#include "trace.h"
#include "wide.h"

#include <algorithm>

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

void TPortChooser::Attach(HWND TheBox, HWND TheOwner) {
    Box = TheBox;
    Owner = TheOwner;
}

HWND TPortChooser::Edit() const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return GetComboBoxInfo(Box, &info) ? info.hwndItem : nullptr;
}

void TPortChooser::Fill(const std::vector<platform::PortEntry> &Ports) {
    // Replacing the items keeps the box's text and where the operator's cursor stood in it
    // (emptying the list empties the edit too).
    const std::string text = Name();
    DWORD from = 0, to = 0;
    SendMessageW(Box, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&from),
                 reinterpret_cast<LPARAM>(&to));
    const LRESULT typed = SendMessageW(Edit(), EM_GETMODIFY, 0, 0); // tried when left
    SendMessageW(Box, CB_RESETCONTENT, 0, 0);
    ItemNames.clear();
    ItemLines.clear();
    for (const platform::PortEntry &port : Ports) {
        // The list shows each port's line; the item's data is its place among the names.
        const LRESULT at = SendMessageW(Box, CB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(Wide(PortItemText(port)).c_str()));
        if (at == CB_ERR || at == CB_ERRSPACE) {
            platform::Trace("port chooser", "the list cannot take " + port.Name);
            continue;
        }
        SendMessageW(Box, CB_SETITEMDATA, static_cast<WPARAM>(at), ItemNames.size());
        ItemNames.push_back(port.Name);
        ItemLines.push_back(PortItemText(port));
    }
    SendMessageW(Box, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(ListWidth(Box, ItemLines)), 0);
    SetWindowTextW(Box, Wide(text).c_str());
    SendMessageW(Edit(), EM_SETMODIFY, typed, 0);
    SendMessageW(Box, CB_SETEDITSEL, 0, MAKELPARAM(from, to));
}

void TPortChooser::SetText(const std::string &Name) {
    SetWindowTextW(Box, Wide(Name).c_str());
}

std::string TPortChooser::Name() const {
    const std::string text = WindowTextUtf8(Box);
    const auto line = std::find(ItemLines.begin(), ItemLines.end(), text);
    return line == ItemLines.end() ? text
                                   : ItemNames[static_cast<size_t>(line - ItemLines.begin())];
}

void TPortChooser::ShowName() {
    const std::string name = Name();
    if (name != WindowTextUtf8(Box)) {
        SetWindowTextW(Box, Wide(name).c_str());
        SendMessageW(Box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    }
}

TPortChooser::TEvent TPortChooser::Command(int Code) {
    const bool dropped = SendMessageW(Box, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
    switch (Code) {
    case CBN_SELCHANGE:
        // The box has put the item's whole line into the edit; the name replaces it once
        // the box is done. Moving through the open list picks nothing yet; the arrow keys
        // on the closed box pick at once.
        PostMessageW(Owner, ShowNameMessage, 0, 0);
        return dropped ? TEvent::None : TEvent::Picked;
    case CBN_SELENDOK: // the open list closed on an item
        PostMessageW(Owner, ShowNameMessage, 0, 0);
        return dropped ? TEvent::Picked : TEvent::None;
    case CBN_CLOSEUP:
        PostMessageW(Owner, ShowNameMessage, 0, 0);
        return TEvent::None;
    case CBN_KILLFOCUS:
        return TEvent::Left;
    default:
        return TEvent::None; // typing (CBN_EDITCHANGE) tries nothing
    }
}

std::optional<std::string> TPortChooser::Picked() const {
    // The item at the selected index: its name, whatever the list shows beside it.
    const LRESULT index = SendMessageW(Box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return std::nullopt;
    const auto place = static_cast<size_t>(SendMessageW(Box, CB_GETITEMDATA, index, 0));
    if (place >= ItemNames.size())
        return std::nullopt;
    return ItemNames[place];
}

std::optional<std::string> TPortChooser::Typed(const std::string &Current) {
    // Only what the operator typed since the text was last set or tried counts: not the
    // text the program put there, not a name picked (and tried) already. Setting an
    // edit's text clears its modified flag.
    HWND edit = Edit();
    if (!IsWindowEnabled(Box) || edit == nullptr || !SendMessageW(edit, EM_GETMODIFY, 0, 0))
        return std::nullopt;
    const std::string text = Name();
    if (text == Current)
        return std::nullopt;
    SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
    return text;
}
