// The port list's objects.
#include "portsjson.h"

#include "ports.h"

namespace cli {

std::vector<nlohmann::json> PortsJson(const std::vector<platform::PortEntry> &Ports) {
    std::vector<nlohmann::json> list;
    for (const platform::PortEntry &port : Ports) {
        nlohmann::json entry = {{"port", port.Name}, {"usb", nullptr}};
        if (port.Usb)
            entry["usb"] = {{"manufacturer", port.Usb->Manufacturer},
                            {"product", port.Usb->Product},
                            {"serial", port.Usb->Serial},
                            {"vendor_id", port.Usb->VendorId},
                            {"product_id", port.Usb->ProductId},
                            {"by_id", port.Usb->ById},
                            {"description", PortDescription(*port.Usb)}};
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace cli
