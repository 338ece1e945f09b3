#include "utils.h"

#include <QFile>

namespace Utils {

ReadResult readFile(const QString& path)
{
    ReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    result.data = file.readAll();
    result.ok = true;
    return result;
}

} // namespace Utils
