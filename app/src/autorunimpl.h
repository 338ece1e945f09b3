#pragma once

#include <QString>

// The platform's side of Autorun (autorun_darwin.cpp, autorun_linux.cpp).
class Impl {
public:
    // True when a file exists at autorunFileName().
    bool isOn() const;
    // Copies the entry from the installed resources to autorunFileName() with
    // QFile::copy (never overwrites).
    bool turnOn();
    // Removes the file at autorunFileName().
    bool turnOff();
};

namespace AutorunPlatform {
// Source of the entry, beside the executable: "/../Resources/<name>".
QString sourceFileName();
// Destination pattern with %1 for the home folder.
QString destinationPattern();
} // namespace AutorunPlatform
