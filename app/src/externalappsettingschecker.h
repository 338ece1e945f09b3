#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

// Watches other applications for settings that bypass the system DNS (their
// own DNS-over-HTTPS) and reports each one as a debug line
// "<name> fails with the message: <message>" every 10 seconds, on a worker
// thread of its own. No screen shows the result; the log view does.
namespace ExternalAppSettingsChecker {

struct CheckResult {
    bool ok = true;                 // nothing found
    std::optional<QString> message; // why not, when !ok
};

// One check. Called on the worker thread; constructed on the main thread.
class IAppChecker {
public:
    virtual ~IAppChecker() = default;
    virtual QString name() const = 0;
    virtual CheckResult check() = 0;
};

// Largest preference file read; a longer one is skipped like an unreadable one.
constexpr qint64 kMaxPreferenceFileBytes = 32 * 1024 * 1024;

// Firefox profiles whose prefs.js sets "network.trr.mode" to 2 (DNS over HTTPS
// only). The profiles are those under "Firefox/Profiles" of each generic data
// location when the object is made.
class FirefoxChecker : public IAppChecker {
public:
    FirefoxChecker();
    QString name() const override;
    CheckResult check() override;

    QStringList prefsFiles; // full paths of the profiles' prefs.js

    // True when `text` holds a match of the QRegExp user_pref\s*\("network.trr.mode",\s*2\)
    // (both dots match any character).
    static bool containsDohPreference(const QString& text);
};

// Chrome, Chromium, Brave and Edge installations whose "Local State" sets
// secure DNS over HTTPS: "dns_over_https" "mode" "secure", or "automatic" with
// a non-empty "templates". Looked for under the generic data locations (the
// macOS folder names) and the generic configuration locations (the Linux
// ones) when the object is made.
class ChromiumChecker : public IAppChecker {
public:
    ChromiumChecker();
    QString name() const override;
    CheckResult check() override;

    QStringList localStateFiles; // full paths of the "Local State" files

    // True when the "Local State" JSON text turns secure DNS over HTTPS on.
    static bool setsSecureDns(const QByteArray& localState);
};

// The worker: runs every checker, logs the failures, waits 10 seconds, again,
// until stop(). Lives on the worker thread once started.
class ControllerPrivate : public QObject {
    Q_OBJECT
public:
    // Fills `checkers` with a FirefoxChecker and a ChromiumChecker (both scan now).
    ControllerPrivate();
    // With the given checkers and pause between passes.
    ControllerPrivate(std::vector<std::shared_ptr<IAppChecker>> checkers, std::chrono::milliseconds pause);

    // Ends the loop of start() within one check; any thread.
    void stop();

    std::vector<std::shared_ptr<IAppChecker>> checkers;

public Q_SLOTS:
    // The loop; returns after stop().
    void start();

private:
    std::chrono::milliseconds m_pause;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

// Builds the checkers and starts the worker thread. The destructor (or stop())
// ends the loop and joins the thread, so an application that destroys it after
// its event loop returned never leaves a running thread behind.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr);
    // With a worker made by the caller (tests, benchmarks).
    Controller(ControllerPrivate* worker, QObject* parent = nullptr);
    ~Controller() override;

    // Stops the worker and waits for its thread to end. Main thread; idempotent.
    void stop();

private:
    ControllerPrivate* d;
    QThread* m_thread;
};

} // namespace ExternalAppSettingsChecker
