// The main window's port chooser without its toolkit: the list read in the chooser's
// order, reloaded as ports come and go while the port step is shown, and the port the
// operator chose tried.
#include "mainview.h"

#include "dialogs.h"
#include "ports.h"
#include "programmer.h"
#include "trace.h"

#include <algorithm>
#include <exception>

std::function<void(std::vector<platform::PortEntry> &)> TMainView::PortsSource =
    [](std::vector<platform::PortEntry> &List) { GetSerialPorts(List); };

bool TMainView::ReadPorts(std::vector<platform::PortEntry> &Ports, std::string &Why) {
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

bool TMainView::RefreshPorts() {
    std::vector<platform::PortEntry> ports;
    std::string why;
    if (!ReadPorts(ports, why)) {
        platform::ShowMessage(why);
        return false;
    }
    FillChooser(ports);
    if (!PortName.empty())
        SetChooserText(PortName);
    return true;
}

void TMainView::PortsChanged() {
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

void TMainView::PortChosen(const std::string &Name) {
    PortName = Name;
    if (Programmer)
        Programmer->TryPort(PortName);
}
