#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace PrivilegedLaunch {
enum class StartProblem;
}
class ServiceCommunicatorPrivate;

// The one object through which the screens reach the service. Reads give the
// last values the service reported (or the user wrote); writes become commands,
// which wait in a queue while the service is unreachable. Change signals follow
// the service's answers, never a write by itself. Main thread only.
class ServiceCommunicator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn NOTIFY isOnChanged)
    Q_PROPERTY(bool isBasicFilterOn READ isBasicFilterOn NOTIFY isBasicFilterOnChanged)
    Q_PROPERTY(bool isFamilyFilterOn READ isFamilyFilterOn WRITE setFamilyFilterOn NOTIFY isFamilyFilterOnChanged)
    Q_PROPERTY(bool isMediaFilterOn READ isMediaFilterOn WRITE setMediaFilterOn NOTIFY isMediaFilterOnChanged)
    Q_PROPERTY(QString extraDnsServersConfiguration READ extraDnsServersConfiguration WRITE
                   setExtraDnsServersConfiguration NOTIFY extraDnsServersConfigurationChanged)
    Q_PROPERTY(QString regionsConfiguration READ regionsConfiguration WRITE setRegionsConfiguration NOTIFY
                   regionsConfigurationChanged)
    Q_PROPERTY(QString dohServerUrl READ dohServerUrl WRITE setDohServerUrl NOTIFY dohServerUrlChanged)
    Q_PROPERTY(QString dnsCryptStamp READ dnsCryptStamp WRITE setDnsCryptStamp NOTIFY dnsCryptStampChanged)
    Q_PROPERTY(QVariantMap statistic READ statistic NOTIFY statisticChanged)
    // The service's strict mode. Switching it off, like any change that lowers
    // protection while it is on, asks an administrator first.
    Q_PROPERTY(bool isStrictMode READ isStrictMode WRITE setStrictMode NOTIFY isStrictModeChanged)
    // The user's lists as the service stores them (lower case, no "*.").
    Q_PROPERTY(QStringList allowList READ allowList NOTIFY userListsChanged)
    Q_PROPERTY(QStringList blockList READ blockList NOTIFY userListsChanged)
    // Why the service refused the last list change, or empty.
    Q_PROPERTY(QString userListsError READ userListsError NOTIFY userListsErrorChanged)
    // Newest first; each item: "name", "count", "last" (unix seconds), "reasons"
    // (keys), "reasonsText" (translated words) and "time" ("HH:mm", local).
    Q_PROPERTY(QVariantList recentlyBlocked READ recentlyBlocked NOTIFY recentlyBlockedChanged)
    // The end of the running pause (unix seconds; 0: none) and as local "HH:mm".
    Q_PROPERTY(qint64 pausedUntil READ pausedUntil NOTIFY pausedUntilChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY pausedUntilChanged)
    Q_PROPERTY(QString pausedUntilText READ pausedUntilText NOTIFY pausedUntilChanged)
    // True while the service answers through the network's own DNS so that a network login page
    // can load (filtering paused); until when at the latest (invalid when not active).
    Q_PROPERTY(bool networkLoginActive READ networkLoginActive NOTIFY networkLoginChanged)
    Q_PROPERTY(QDateTime networkLoginUntil READ networkLoginUntil NOTIFY networkLoginChanged)
    // Why the service could not switch protection on (its own words, e.g. a read-only
    // resolv.conf), empty once protection is on or a switch was taken. The service retries.
    Q_PROPERTY(QString switchError READ switchError NOTIFY switchErrorChanged)
    // A change that strict mode held back was not approved by an administrator (denied or
    // cancelled); false again once a later change is taken.
    Q_PROPERTY(bool adminApprovalNeeded READ adminApprovalNeeded NOTIFY adminApprovalNeededChanged)
    // The local query history's retention in days: 0 (off), 1, 7, 30 or 90; -1 until the service
    // answered. Lowering it, like clearing the history, asks an administrator in strict mode.
    Q_PROPERTY(int historyDays READ historyDays WRITE setHistoryDays NOTIFY historyDaysChanged)
    // One translated line on what keeps the service from starting or answering
    // (see ServiceStarter), empty when nothing does; the same for every communicator.
    Q_PROPERTY(QString startProblem READ startProblem NOTIFY startProblemChanged)
    // True when this user may only look: the service is managed by an administrator.
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY startProblemChanged)

public:
    // Connects to Settings' host and port at once and keeps retrying.
    explicit ServiceCommunicator(QObject* parent = nullptr);
    ~ServiceCommunicator() override;

    bool isOn() const;
    void setIsOn(bool isOn);
    bool isBasicFilterOn() const;
    bool isFamilyFilterOn() const;
    void setFamilyFilterOn(bool on);
    bool isMediaFilterOn() const;
    void setMediaFilterOn(bool on);
    QString extraDnsServersConfiguration() const;
    void setExtraDnsServersConfiguration(const QString& data);
    QString regionsConfiguration() const;
    void setRegionsConfiguration(const QString& data);
    QString dohServerUrl() const;
    QString dnsCryptStamp() const;
    QVariantMap statistic() const;
    bool isStrictMode() const;
    void setStrictMode(bool enabled);
    QStringList allowList() const;
    QStringList blockList() const;
    QString userListsError() const;
    QVariantList recentlyBlocked() const;
    qint64 pausedUntil() const;
    bool isPaused() const;
    QString pausedUntilText() const;

    // Adds `input` to the allow (true) or block list and sends the list; returns
    // the one-line reason when the input is refused (nothing is sent then). An
    // entry already there changes nothing.
    Q_INVOKABLE QString addToList(bool allow, const QString& input);
    Q_INVOKABLE void removeFromList(bool allow, const QString& name);
    // One click from the recently blocked list: the name joins the allow list and
    // leaves the block list, in one command.
    Q_INVOKABLE void allowName(const QString& name);
    Q_INVOKABLE void pauseFor(int seconds);
    Q_INVOKABLE void pauseUntilTomorrow();
    // Ends a pause: protection on now.
    Q_INVOKABLE void resume();
    bool networkLoginActive() const;
    QDateTime networkLoginUntil() const;
    QString switchError() const;
    bool adminApprovalNeeded() const;
    int historyDays() const;
    void setHistoryDays(int days);

    // Sends a history request ("getHistory", "getTopNames", "getQueryLog"); the reply comes as
    // historyReplied.
    Q_INVOKABLE void askHistory(const QVariantMap& request);
    Q_INVOKABLE void clearHistory();

    Q_INVOKABLE void setDohServerUrl(const QString& url);
    Q_INVOKABLE void setDnsCryptStamp(const QString& stamp);
    Q_INVOKABLE void subscribeServiceLogs();
    Q_INVOKABLE void unsubscribeServiceLogs();
    Q_INVOKABLE void subscribeEvents();
    Q_INVOKABLE void unsubscribeEvents();

    // What any communicator last heard of strict mode (false before the first
    // answer). In strict mode, quitting the application leaves the service
    // running and protecting.
    static bool strictModeLastReported();

    // Asks the service through the newest live communicator's connection to stop (see
    // ServiceCommunicatorPrivate::stopService); false when there is none or it did not take it.
    static bool stopService(int timeoutMs);
    // Process-wide, main thread: the start problem that every communicator shows
    // (a successful connection clears it), and what retryStart() runs.
    static void reportStartProblem(PrivilegedLaunch::StartProblem problem);
    static void setStartRetry(std::function<void()> retry);
    QString startProblem() const;
    bool isReadOnly() const;
    // Checks or starts the service again (Activate while a start problem shows).
    Q_INVOKABLE void retryStart();

    // The private object, for tests and benchmarks.
    ServiceCommunicatorPrivate* d() const { return m_d; }

Q_SIGNALS:
    void isOnChanged(bool isOn);
    void isBasicFilterOnChanged(bool isOn);
    void isFamilyFilterOnChanged(bool isOn);
    void isMediaFilterOnChanged(bool isOn);
    void connected();
    void disconnected(QString error);
    void extraDnsServersConfigurationChanged(QString data);
    void regionsConfigurationChanged(QString data);
    void dohServerUrlChanged(QString url);
    void dnsCryptStampChanged(QString stamp);
    void statisticChanged(QVariantMap st);
    void isStrictModeChanged(bool enabled);
    // An administrator did not allow a change while strict mode is on.
    void adminChangeRefused(QString command);
    void userListsChanged();
    void userListsErrorChanged();
    void recentlyBlockedChanged();
    void pausedUntilChanged();
    void networkLoginChanged();
    void switchErrorChanged();
    void adminApprovalNeededChanged();
    void historyDaysChanged();
    void historyReplied(QVariantMap record);
    void startProblemChanged();

private:
    void onFiltersChanged();

    ServiceCommunicatorPrivate* m_d;
};
