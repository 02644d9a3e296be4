// The Win32 windows' port chooser: a drop-down combo box whose list shows each port's line
// (its name and description) while the edit holds the name alone. It says when the
// operator picked a name from the list or left the edit after typing one; the main window
// then tries that port. Typing alone tries nothing.
#pragma once

#include "port_list.h"

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

class TPortChooser {
public:
    // Posted to the owner when an item's whole line went into the edit: the owner calls
    // ShowName, which puts the name alone there once the box is done.
    static constexpr UINT ShowNameMessage = WM_APP + 11;

    // The combo box Box of the window Owner.
    void Attach(HWND Box, HWND Owner);

    // Replaces the items with Ports' lines, keeping the edit's text, cursor and whether
    // the operator typed it; the list opens as wide as its longest line.
    void Fill(const std::vector<platform::PortEntry> &Ports);
    // The program puts Name into the edit (not typed by the operator).
    void SetText(const std::string &Name);
    // The name in the edit: the port's name where the edit holds an item's whole line.
    std::string Name() const;
    void ShowName();

    // What a command notification of the box (its code) means to the main window.
    enum class TEvent { None, Picked, Left };
    TEvent Command(int Code);
    // The name of the item picked; none when no item is selected.
    std::optional<std::string> Picked() const;
    // The edit left: the name the operator typed there since the program set it or it
    // was tried, when it differs from Current; none otherwise (an untouched "---", a name
    // picked and tried already). The name counts as tried from now on.
    std::optional<std::string> Typed(const std::string &Current);

private:
    HWND Edit() const;

    HWND Box = nullptr, Owner = nullptr;
    // The items: the name that opens each and the line the list shows for it.
    std::vector<std::string> ItemNames, ItemLines;
};
