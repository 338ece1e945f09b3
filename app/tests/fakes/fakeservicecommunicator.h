/*
 * Serves QML properties from plain members and keeps two ways of changing them apart. The screen's
 * side goes through setters and invokable methods, which append a line to calls by way of
 * record(); the test's side goes through the report methods, which store values and emit the
 * matching change signals. Nothing connects the two, so a test that expects an answer to a write
 * must call the report method itself. The texts in calls are what tests compare, so their spelling
 * is part of the interface.
 */
#pragma once

// A ServiceCommunicator for screen tests: the same QML interface, no socket.
// Writes behave as the real communicator's (the filter cache changes at once,
// isOn only on the service's answer, no change signal from a write) and are
// recorded in calls as "name" or "name:value"; the report* methods play the
// service's answers.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The property names, types and signals are what the screens bind to. Several properties share one
// signal, so a single report refreshes all of them together.
class FakeServiceCommunicator : public QObject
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
    Q_PROPERTY(QStringList allowList READ allowList NOTIFY userListsChanged)
    Q_PROPERTY(QStringList blockList READ blockList NOTIFY userListsChanged)
    Q_PROPERTY(QString userListsError READ userListsError NOTIFY userListsErrorChanged)
    Q_PROPERTY(QVariantList recentlyBlocked READ recentlyBlocked NOTIFY recentlyBlockedChanged)
    Q_PROPERTY(qint64 pausedUntil READ pausedUntil NOTIFY pausedUntilChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY pausedUntilChanged)
    Q_PROPERTY(QString pausedUntilText READ pausedUntilText NOTIFY pausedUntilChanged)
    Q_PROPERTY(bool networkLoginActive READ networkLoginActive NOTIFY networkLoginChanged)
    Q_PROPERTY(QDateTime networkLoginUntil READ networkLoginUntil NOTIFY networkLoginChanged)
    Q_PROPERTY(QString switchError READ switchError NOTIFY switchErrorChanged)
    Q_PROPERTY(bool adminApprovalNeeded READ adminApprovalNeeded NOTIFY adminApprovalNeededChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool isStrictMode READ isStrictMode WRITE setStrictMode NOTIFY isStrictModeChanged)
    Q_PROPERTY(int historyDays READ historyDays WRITE setHistoryDays NOTIFY historyDaysChanged)
    Q_PROPERTY(QString startProblem READ startProblem NOTIFY startProblemChanged)
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY startProblemChanged)

public:
    // Starts switched off, not paused, with empty lists and texts, as set by the member defaults
    // below.
    explicit FakeServiceCommunicator(QObject* parent = nullptr) : QObject(parent) {}

    bool isOn() const { return m_isOn; }
    // Records "setIsOn:true" but leaves m_isOn alone: a switch bound to isOn keeps its old state
    // until reportIsOn().
    void setIsOn(bool on) { record(QStringLiteral("setIsOn:%1").arg(on ? "true" : "false")); }
    // Constant, and the property has no setter: screens can show this filter but not change it.
    bool isBasicFilterOn() const { return true; }
    bool isFamilyFilterOn() const { return m_family; }
    void setFamilyFilterOn(bool on)
    {
        // Stored before record(), whose callsChanged may make a listener read the filter at once.
        m_family = on;
        record(QStringLiteral("setFamilyFilterOn:%1").arg(on ? "true" : "false"));
    }
    bool isMediaFilterOn() const { return m_media; }
    void setMediaFilterOn(bool on)
    {
        m_media = on;
        record(QStringLiteral("setMediaFilterOn:%1").arg(on ? "true" : "false"));
    }
    QString extraDnsServersConfiguration() const { return m_extra; }
    void setExtraDnsServersConfiguration(const QString& data)
    {
        m_extra = data;
        // The data follows the first colon unchanged and may hold colons itself, so split an entry
        // at the first one only.
        record(QStringLiteral("setExtraDnsServersConfiguration:") + data);
    }
    QString regionsConfiguration() const { return m_regions; }
    void setRegionsConfiguration(const QString& data)
    {
        // Kept as given, without any check of its format.
        m_regions = data;
        record(QStringLiteral("setRegionsConfiguration:") + data);
    }
    QString dohServerUrl() const { return m_doh; }
    QString dnsCryptStamp() const { return m_stamp; }
    QVariantMap statistic() const { return m_statistic; }
    QStringList calls() const { return m_calls; }
    bool isStrictMode() const { return m_strict; }
    // Only recorded, like setIsOn(); the cached mode changes in reportStrictMode().
    void setStrictMode(bool on) { record(QStringLiteral("setStrictMode:%1").arg(on ? "true" : "false")); }
    int historyDays() const { return m_historyDays; }
    // Any number is recorded, also a negative one; historyDays() keeps its value until
    // reportHistoryDays().
    void setHistoryDays(int days) { record(QStringLiteral("setHistoryDays:%1").arg(days)); }
    // Emits even when the number is the same, so a test can repeat an answer.
    Q_INVOKABLE void reportHistoryDays(int days)
    {
        m_historyDays = days;
        Q_EMIT historyDaysChanged();
    }
    QStringList allowList() const { return m_allow; }
    QStringList blockList() const { return m_block; }
    QString userListsError() const { return m_userListsError; }
    QVariantList recentlyBlocked() const { return m_recent; }
    qint64 pausedUntil() const { return m_pausedUntil; }
    // Derived from the stored time alone, without looking at a clock: a time in the past still
    // counts as paused until reportPause() sets 0.
    bool isPaused() const { return m_pausedUntil != 0; }
    QString pausedUntilText() const { return m_pausedUntilText; }

    // Refuses empty input and input with a blank, as the real one refuses bad names.
    Q_INVOKABLE QString addToList(bool allow, const QString& input)
    {
        // Only a space inside the trimmed text counts: "a b" returns "refused: a b" and records
        // nothing.
        if (input.trimmed().isEmpty() || input.trimmed().contains(QLatin1Char(' ')))
            return QStringLiteral("refused: ") + input;
        // " Example.com " for the allow list is recorded as "addToList:allow:example.com". Both
        // values go into one arg() call, so a "%1" typed by the user is not replaced again. The
        // list itself changes only through reportUserLists().
        record(QStringLiteral("addToList:%1:%2").arg(allow ? "allow" : "block", input.trimmed().toLower()));
        return QString();
    }
    Q_INVOKABLE void removeFromList(bool allow, const QString& name)
    {
        // The name is recorded as passed, neither trimmed nor lower-cased as in addToList().
        record(QStringLiteral("removeFromList:%1:%2").arg(allow ? "allow" : "block", name));
    }
    Q_INVOKABLE void allowName(const QString& name) { record(QStringLiteral("allowName:") + name); }
    // Records the seconds without starting a timer; the pause shows only after reportPause().
    Q_INVOKABLE void pauseFor(int seconds) { record(QStringLiteral("pauseFor:%1").arg(seconds)); }
    Q_INVOKABLE void pauseUntilTomorrow() { record(QStringLiteral("pauseUntilTomorrow")); }
    Q_INVOKABLE void resume() { record(QStringLiteral("resume")); }

    // Both the property's setter and callable from QML, so an assignment and a direct call leave
    // the same entry.
    Q_INVOKABLE void setDohServerUrl(const QString& url)
    {
        m_doh = url;
        record(QStringLiteral("setDohServerUrl:") + url);
    }
    Q_INVOKABLE void setDnsCryptStamp(const QString& stamp)
    {
        // Changes the cached stamp without dnsCryptStampChanged; reportDnsCryptStamp() is the way
        // that emits it.
        m_stamp = stamp;
        record(QStringLiteral("setDnsCryptStamp:") + stamp);
    }
    // No subscription state is kept: a test checks that a screen pairs this with its counterpart
    // by looking at the order in calls.
    Q_INVOKABLE void subscribeServiceLogs() { record(QStringLiteral("subscribeServiceLogs")); }
    Q_INVOKABLE void unsubscribeServiceLogs() { record(QStringLiteral("unsubscribeServiceLogs")); }
    Q_INVOKABLE void subscribeEvents() { record(QStringLiteral("subscribeEvents")); }
    Q_INVOKABLE void unsubscribeEvents() { record(QStringLiteral("unsubscribeEvents")); }

    // The service's side.
    Q_INVOKABLE void clearCalls()
    {
        // Lets a test start a new step with an empty record; the signal refreshes QML bound to
        // calls. Cached values stay.
        m_calls.clear();
        Q_EMIT callsChanged();
    }
    // The cached state changes without a signal, as between two answers.
    Q_INVOKABLE void setIsOnSilently(bool on) { m_isOn = on; }
    Q_INVOKABLE void reportIsOn(bool on)
    {
        m_isOn = on;
        Q_EMIT isOnChanged(on);
    }
    Q_INVOKABLE void reportFilters(bool family, bool media)
    {
        // Both values are stored before the first signal, so a handler of any of the three reads a
        // consistent pair.
        m_family = family;
        m_media = media;
        Q_EMIT isBasicFilterOnChanged(true);
        Q_EMIT isFamilyFilterOnChanged(family);
        Q_EMIT isMediaFilterOnChanged(media);
    }
    Q_INVOKABLE void reportStatistic(const QVariantMap& st)
    {
        // The map is handed on unexamined, so the test must supply the keys its screen reads.
        m_statistic = st;
        Q_EMIT statisticChanged(st);
    }
    Q_INVOKABLE void reportExtraDnsServersConfiguration(const QString& data)
    {
        m_extra = data;
        Q_EMIT extraDnsServersConfigurationChanged(data);
    }
    Q_INVOKABLE void reportRegionsConfiguration(const QString& data)
    {
        m_regions = data;
        Q_EMIT regionsConfigurationChanged(data);
    }
    Q_INVOKABLE void reportDnsCryptStamp(const QString& stamp)
    {
        m_stamp = stamp;
        Q_EMIT dnsCryptStampChanged(stamp);
    }
    Q_INVOKABLE void reportStrictMode(bool on)
    {
        m_strict = on;
        Q_EMIT isStrictModeChanged(on);
    }
    // Replaces both lists at once under one signal; to change one list, pass the other again.
    Q_INVOKABLE void reportUserLists(const QStringList& allow, const QStringList& block)
    {
        m_allow = allow;
        m_block = block;
        Q_EMIT userListsChanged();
    }
    Q_INVOKABLE void reportUserListsError(const QString& error)
    {
        // Stays until the next report; a successful addToList() does not clear it.
        m_userListsError = error;
        Q_EMIT userListsErrorChanged();
    }
    Q_INVOKABLE void reportRecentlyBlocked(const QVariantList& items)
    {
        m_recent = items;
        Q_EMIT recentlyBlockedChanged();
    }
    // The text is supplied by the test and not computed from the time, so the two must be made to
    // match. Pass 0 as the time to end a pause.
    Q_INVOKABLE void reportPause(qint64 until, const QString& text)
    {
        m_pausedUntil = until;
        m_pausedUntilText = text;
        Q_EMIT pausedUntilChanged();
    }
    bool networkLoginActive() const { return m_loginActive; }
    QDateTime networkLoginUntil() const { return m_loginUntil; }
    // The flag and the time are stored independently: an inactive login may still carry a time.
    Q_INVOKABLE void reportNetworkLogin(bool active, const QDateTime& until)
    {
        m_loginActive = active;
        m_loginUntil = until;
        Q_EMIT networkLoginChanged();
    }
    QString switchError() const { return m_switchError; }
    bool adminApprovalNeeded() const { return m_approvalNeeded; }
    Q_INVOKABLE void reportSwitchError(const QString& error)
    {
        // Not cleared by a later setIsOn() or reportIsOn(), so a test must report the change
        // itself.
        m_switchError = error;
        Q_EMIT switchErrorChanged();
    }
    Q_INVOKABLE void reportAdminApprovalNeeded(bool needed)
    {
        m_approvalNeeded = needed;
        Q_EMIT adminApprovalNeededChanged();
    }
    QString startProblem() const { return m_startProblem; }
    bool isReadOnly() const { return m_readOnly; }
    // Leaves startProblem and isReadOnly as they are; the outcome of the retry comes from
    // reportStartProblem().
    Q_INVOKABLE void retryStart() { record(QStringLiteral("retryStart")); }
    // Both values travel under startProblemChanged, so both are set before it is emitted.
    Q_INVOKABLE void reportStartProblem(const QString& line, bool readOnly)
    {
        m_startProblem = line;
        m_readOnly = readOnly;
        Q_EMIT startProblemChanged();
    }
    // These two only emit: no connection state is stored, and the cached values survive a reported
    // disconnect.
    Q_INVOKABLE void reportConnected() { Q_EMIT connected(); }
    Q_INVOKABLE void reportDisconnected(const QString& error) { Q_EMIT disconnected(error); }

Q_SIGNALS:
    void startProblemChanged();
    void isStrictModeChanged(bool on);
    void historyDaysChanged();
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
    void callsChanged();
    void userListsChanged();
    void userListsErrorChanged();
    void recentlyBlockedChanged();
    void pausedUntilChanged();
    void networkLoginChanged();
    void switchErrorChanged();
    void adminApprovalNeededChanged();

private:
    // The one place that adds to calls. It emits callsChanged only; the change signal of the
    // property being written is left to the report methods.
    void record(const QString& call)
    {
        m_calls.append(call);
        Q_EMIT callsChanged();
    }

    bool m_isOn = false;
    bool m_strict = false;
    // What a screen shows until a test reports another number.
    int m_historyDays = 7;
    bool m_family = false;
    bool m_media = false;
    QString m_extra;
    QString m_regions;
    QString m_doh;
    QString m_stamp;
    QVariantMap m_statistic;
    // In call order, repeats included, until clearCalls().
    QStringList m_calls;
    QStringList m_allow;
    QStringList m_block;
    QString m_userListsError;
    QVariantList m_recent;
    // 0 means not paused; isPaused() relies on it.
    qint64 m_pausedUntil = 0;
    QString m_pausedUntilText;
    bool m_loginActive = false;
    QString m_switchError;
    bool m_approvalNeeded = false;
    // Invalid until the first reportNetworkLogin().
    QDateTime m_loginUntil;
    QString m_startProblem;
    bool m_readOnly = false;
};
