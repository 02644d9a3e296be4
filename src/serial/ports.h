// The serial port list: the names of the ports the system offers, as TComm64 opens them.
// The main window fills its port chooser from it.
#pragma once

#include "port_list.h"

#include <string>
#include <vector>

// Replaces List's contents with one name per serial port, in the system's order.
void GetSerialPorts(std::vector<std::string>& List);
// The same from another source (a fake tree in tests).
void GetSerialPorts(std::vector<std::string>& List, const platform::PortListSource& Source);
