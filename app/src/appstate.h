#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

class ServiceCommunicator;

// What the whole window shows of the service at a glance: protection on or off, a running pause,
// the accent colour, the start screen's title, the blocked share and its line, the connection, and
// whether the developer options are on. Fed from the communicator's signals only; the screens bind
// to it. Main thread only.
class AppState : public QObject
{
    Q_OBJECT
    // As the service last reported it (false before the first answer). `changed` announces a
    // difference in protection on or off or in the pause, not every repeated answer.
    Q_PROPERTY(bool isOn READ isOn NOTIFY changed)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY changed)
    // The accent of buttons, switches, check boxes and focused inputs: green while protection is
    // on, blue otherwise.
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    // The start screen's title: "Velnor active", "Paused until …" or "Velnor inactiv".
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // Blocked requests as a whole per cent of all requests, from the last statistic (0 before).
    // `shareChanged` announces a difference in it or its texts, not every repeated statistic.
    Q_PROPERTY(int blockedShare READ blockedShare NOTIFY shareChanged)
    // The share as text ("33%") while on, "--" while off or paused; a statistic that arrives
    // writes its own texts in either state, the next switch of the state writes the state's.
    Q_PROPERTY(QString shareText READ shareText NOTIFY shareChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY shareChanged)
    // False from a failed or lost connection until the next one is up; true before the first try.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    // The developer options: the developer screen's menu button, the log view and the service's
    // events follow them. Off at every start.
    Q_PROPERTY(bool devMode READ devMode WRITE setDevMode NOTIFY devModeChanged)

public:
    static const QColor kAccentOn;  // the style's green
    static const QColor kAccentOff; // the style's blue

    explicit AppState(ServiceCommunicator& communicator, QObject* parent = nullptr);

    bool isOn() const;
    bool isPaused() const;
    QColor accentColor() const { return isOn() ? kAccentOn : kAccentOff; }
    QString title() const;
    int blockedShare() const { return m_blockedShare; }
    QString shareText() const { return m_shareText; }
    QString explanation() const { return m_explanation; }
    bool connected() const { return m_connected; }
    bool devMode() const { return m_devMode; }
    // Switches the developer options; a change subscribes to (or drops) the service's events.
    void setDevMode(bool on);

    // Brings the window forward (a second start of the program asked for it).
    void requestShow() { Q_EMIT showRequested(); }

Q_SIGNALS:
    void changed();
    void shareChanged();
    void connectedChanged();
    void devModeChanged(bool on);
    void showRequested();

private:
    void applyState();
    void takeStatistic(const QVariantMap& statistic);
    void setConnected(bool connected);
    // Emits shareChanged() when the share or its texts differ from `before`.
    void announceShare(int before, const QString& beforeText, const QString& beforeExplanation);

    ServiceCommunicator& m_communicator;
    // Protection on or off and the pause as `changed` last announced them: the communicator
    // repeats its state on every poll.
    bool m_announcedOn = false;
    qint64 m_announcedPausedUntil = 0;
    bool m_connected = true;
    bool m_devMode = false;
    int m_blockedShare = 0;
    QString m_shareText;
    QString m_explanation;
    QString m_lastShareText;
    QString m_lastExplanation;
};
