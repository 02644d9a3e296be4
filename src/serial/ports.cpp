// The serial port list, from the platform's enumeration (sysfs on Linux).
#include "ports.h"

void GetSerialPorts(std::vector<std::string>& List) { GetSerialPorts(List, platform::PortListSource{}); }

void GetSerialPorts(std::vector<std::string>& List, const platform::PortListSource& Source) {
    List = platform::ListSerialPorts(Source);
}
