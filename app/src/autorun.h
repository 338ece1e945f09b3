#pragma once

#include <QString>

#include <memory>

class Impl;

// Start at login: the presence of the platform's per-user start entry, copied
// unchanged from the installed resources (macOS: LaunchVelnor.plist into
// ~/Library/LaunchAgents; Linux: velnor.desktop into ~/.config/autostart).
// turnOn() never overwrites an existing entry. Nothing is loaded now: the
// entry takes effect at the next login. Main thread only.
class Autorun {
public:
    Autorun();
    ~Autorun();
    Autorun(const Autorun&) = delete;
    Autorun& operator=(const Autorun&) = delete;

    bool isOn() const;
    // Logs "Turn on autorun on result" and true or false.
    void turnOn();
    // Logs "Turn off autorun on result" and true or false.
    void turnOff();

private:
    std::unique_ptr<Impl> m_impl;
};

// The destination of the start entry in the user's home folder, with its
// folder created when the entry is missing; empty when no home folder is known
// or the folder cannot be made. The home folder and the path are computed once
// per process, on first use.
QString autorunFileName();
