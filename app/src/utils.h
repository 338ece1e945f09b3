#pragma once

#include <QByteArray>
#include <QString>

namespace Utils {

struct ReadResult
{
    QByteArray data;
    bool ok = false;
    QString error; // the file system's error text when !ok
};

// Reads the whole file (also a ":/" resource).
ReadResult readFile(const QString& path);

} // namespace Utils
