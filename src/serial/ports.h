// The serial port list: the names of the ports the system offers, as TComm64 opens them,
// and what the system knows of a USB adapter behind each. The main window fills its port
// chooser from it.
#pragma once

#include "port_list.h"

#include <string>
#include <vector>

// Replaces List's contents with one name per serial port, in the system's order.
void GetSerialPorts(std::vector<std::string> &List);
// The same from another source (a fake tree in tests).
void GetSerialPorts(std::vector<std::string> &List, const platform::PortListSource &Source);

// The same ports in the same order, each with its USB description where it has one.
void GetSerialPorts(std::vector<platform::PortEntry> &List);
void GetSerialPorts(std::vector<platform::PortEntry> &List, const platform::PortListSource &Source);

// A USB adapter's description on one line, in plain text (no control characters or
// escape sequences, whatever the fields hold), e.g.
// "FTDI FT232R USB UART (0403:6001, serial A12345, /dev/serial/by-id/usb-FTDI_...)".
std::string PortDescription(const platform::UsbPortInfo &Usb);
// An entry's description: its USB adapter's with the socket added
// ("... (0403:6001, serial A12345, /dev/serial/by-id/..., /dev/serial/by-path/...)"), or
// for a port without one the system's name and the socket ("Communications Port (COM1)
// (ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1))"); empty when nothing is known but the name.
std::string PortDescription(const platform::PortEntry &Entry);
// The description of the port that Name opens, looked up on its own; empty when nothing is
// known of it but its name.
std::string PortDescription(const std::string &Name);
std::string PortDescription(const std::string &Name, const platform::PortListSource &Source);

// A port as the choosers' lists show it: the name, then its description after two blanks.
std::string PortItemText(const platform::PortEntry &Entry);

// The chooser's order of port names (see platform::PortNameLess).
using platform::PortNameLess;
