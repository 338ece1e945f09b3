#pragma once

#include <QString>

// The platform's side of Autorun (autorun_darwin.cpp, autorun_linux.cpp).
class Impl {
public:
    // True when a file exists at autorunFileName() or at the system entry.
    bool isOn() const;
    // Copies the entry from the installed resources to autorunFileName() with
    // QFile::copy (never overwrites); true without a copy while the system
    // entry exists.
    bool turnOn();
    // Removes the file at autorunFileName().
    bool turnOff();
};

namespace AutorunPlatform {
// Source of the entry, beside the executable: "/../Resources/<name>".
QString sourceFileName();
// Destination pattern with %1 for the home folder.
QString destinationPattern();
// The entry that the installed package keeps for every user (Linux package:
// /etc/xdg/autostart/velnor.desktop); empty where there is none. While it
// exists, start at login is on and no copy is made in the home folder.
QString systemEntry();
} // namespace AutorunPlatform
