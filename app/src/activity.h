#pragma once

#include "namecountmodel.h"
#include "querylogmodel.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

class ServiceCommunicator;

// The Activity screen's state: the chart of one range, the top names and the
// query log, all asked of the service's history through the communicator and
// fed from its historyReplied signal. The screen binds to the properties and
// calls the invokables; every decision (debounce, paging, which reply belongs
// to which request) is made here. Main thread only.
class Activity : public QObject
{
    Q_OBJECT
    // The ServiceCommunicator (another object, such as a screen test's stand-in, leaves the
    // screen empty).
    Q_PROPERTY(QObject* communicator READ communicator WRITE setCommunicator NOTIFY communicatorChanged)
    // "day" (hours of today), "week" or "month" (days).
    Q_PROPERTY(QString range READ range WRITE setRange NOTIFY rangeChanged)
    // One value per bucket, oldest first: allowed and blocked lookups, and the bucket's label.
    Q_PROPERTY(QVariantList allowedCounts READ allowedCounts NOTIFY chartChanged)
    Q_PROPERTY(QVariantList blockedCounts READ blockedCounts NOTIFY chartChanged)
    Q_PROPERTY(QStringList labels READ labels NOTIFY chartChanged)
    // The same, short enough for the chart's axis ("14", "Mo", "17").
    Q_PROPERTY(QStringList axisLabels READ axisLabels NOTIFY chartChanged)
    Q_PROPERTY(qint64 maxCount READ maxCount NOTIFY chartChanged)
    // The chart as one sentence, for screen readers.
    Q_PROPERTY(QString chartSummary READ chartSummary NOTIFY chartChanged)
    Q_PROPERTY(NameCountModel* topBlocked READ topBlocked CONSTANT)
    Q_PROPERTY(NameCountModel* topAsked READ topAsked CONSTANT)
    Q_PROPERTY(QueryLogModel* queryLog READ queryLog CONSTANT)
    // The log's search text; the log is asked again 200 ms after the last change.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool blockedOnly READ blockedOnly WRITE setBlockedOnly NOTIFY blockedOnlyChanged)
    // Older rows exist beyond the ones loaded.
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY canLoadMoreChanged)

public:
    static constexpr int kPageSize = 100;
    static constexpr int kTopCount = 10;
    static constexpr int kSearchDelayMs = 200;

    explicit Activity(QObject* parent = nullptr);

    QObject* communicator() const { return m_object; }
    void setCommunicator(QObject* communicator);
    QString range() const { return m_range; }
    void setRange(const QString& range);
    QVariantList allowedCounts() const { return m_allowed; }
    QVariantList blockedCounts() const { return m_blocked; }
    QStringList labels() const { return m_labels; }
    QStringList axisLabels() const { return m_axisLabels; }
    qint64 maxCount() const { return m_maxCount; }
    QString chartSummary() const;
    NameCountModel* topBlocked() { return &m_topBlocked; }
    NameCountModel* topAsked() { return &m_topAsked; }
    QueryLogModel* queryLog() { return &m_queryLog; }
    QString search() const { return m_search; }
    void setSearch(const QString& search);
    bool blockedOnly() const { return m_blockedOnly; }
    void setBlockedOnly(bool blockedOnly);
    bool canLoadMore() const { return m_canLoadMore; }

    // Asks for the chart, the top names and the first page of the log.
    Q_INVOKABLE void refresh();
    // Asks for the next page of the log (once at a time; nothing when there is none).
    Q_INVOKABLE void loadMore();
    // "14:00: 120 lookups, 8 blocked": one bucket's numbers for hover and focus.
    Q_INVOKABLE QString bucketText(int index) const;
    // Allow or block a name of the log in the user's lists.
    Q_INVOKABLE void allow(const QString& name);
    Q_INVOKABLE void block(const QString& name);
    Q_INVOKABLE void clearHistory();

Q_SIGNALS:
    void communicatorChanged();
    void rangeChanged();
    void chartChanged();
    void searchChanged();
    void blockedOnlyChanged();
    void canLoadMoreChanged();

private:
    void onReply(const QVariantMap& record);
    void askLog(bool nextPage);
    void setCanLoadMore(bool more);

    QPointer<QObject> m_object;
    QPointer<ServiceCommunicator> m_communicator;
    QString m_range = QStringLiteral("day");
    QVariantList m_allowed;
    QVariantList m_blocked;
    QStringList m_labels;
    QStringList m_axisLabels;
    QVector<qint64> m_starts;
    qint64 m_maxCount = 0;
    NameCountModel m_topBlocked;
    NameCountModel m_topAsked;
    QueryLogModel m_queryLog;
    QString m_search;
    bool m_blockedOnly = false;
    bool m_canLoadMore = false;
    QTimer m_searchDelay;
    // Replies come in the order of the requests: what each outstanding one was for.
    struct LogRequest {
        bool nextPage = false;
        int generation = 0;
    };
    QQueue<LogRequest> m_logRequests;
    QQueue<bool> m_topRequests; // blocked only?
    int m_generation = 0;       // grows with every new search or filter
};
