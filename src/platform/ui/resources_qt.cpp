// Qt backend of the resource reader: resources live under ":/" by their plain name.
#include "resources.h"

#include <QFile>

namespace platform {

std::optional<std::vector<uint8_t>> ReadResource(const std::string &Name) {
    QFile file(QStringLiteral(":/") + QString::fromStdString(Name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
}

} // namespace platform
