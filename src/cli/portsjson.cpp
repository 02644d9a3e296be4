// The port list's objects.
#include "portsjson.h"

#include "ports.h"

namespace cli {

namespace {

// A default-constructed json is null, so an empty text reads as "not known" rather than as "".
nlohmann::json TextOrNull(const std::string &Text) {
    return Text.empty() ? nlohmann::json() : nlohmann::json(Text);
}

} // namespace

nlohmann::json PortJson(const platform::PortEntry &Port) {
    // "usb" starts as null, so the key is there even when the port has no adapter.
    nlohmann::json entry = {{"port", Port.Name},
                            {"location", TextOrNull(Port.Location)},
                            {"description", TextOrNull(PortDescription(Port))},
                            {"usb", nullptr}};
    // These go in without TextOrNull, so an empty text is not turned into null. The description
    // here is made from the adapter alone, the outer one from the whole port.
    if (Port.Usb)
        entry["usb"] = {{"manufacturer", Port.Usb->Manufacturer},
                        {"product", Port.Usb->Product},
                        {"serial", Port.Usb->Serial},
                        {"vendor_id", Port.Usb->VendorId},
                        {"product_id", Port.Usb->ProductId},
                        {"by_id", Port.Usb->ById},
                        {"description", PortDescription(*Port.Usb)}};
    return entry;
}

std::vector<nlohmann::json> PortsJson(const std::vector<platform::PortEntry> &Ports) {
    std::vector<nlohmann::json> list;
    for (const platform::PortEntry &port : Ports)
        list.push_back(PortJson(port));
    return list;
}

} // namespace cli
