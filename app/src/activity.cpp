/*
 * Turns changes of range, search and filter into history requests, and the replies into the chart,
 * the two name lists and the log. Requests leave through the communicator's askHistory, and the
 * replies come back to onReply. Log and top-name replies are matched to their requests by order,
 * through two queues, while a chart reply is matched by the range it names. Each first-page log
 * request starts a new generation, which makes replies to older log requests recognizable as
 * stale. A new connection runs refresh, which asks for everything again.
 */
#include "activity.h"

#include "controlcommands.h"
#include "servicecommunicator.h"

#include <QDateTime>
#include <QLocale>

namespace {

using ControlCommands::Command;


} // namespace

// Each change of the search text restarts this one timer, so only the last of a quick series asks:
// changes at 0, 150 and 300 ms lead to one request at 500 ms.
Activity::Activity(QObject* parent) : QObject(parent)
{
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(kSearchDelayMs);
    connect(&m_searchDelay, &QTimer::timeout, this, [this] { askLog(false); });
}

void Activity::setCommunicator(QObject* object)
{
    if (object == m_object) return;
    // Without this, replies to the former communicator's requests would still reach onReply.
    if (m_communicator) disconnect(m_communicator, nullptr, this, nullptr);
    m_object = object;
    // Null for an object of another type. The object is still kept and reported by the property,
    // but nothing is asked of it.
    m_communicator = qobject_cast<ServiceCommunicator*>(object);
    if (m_communicator) {
        connect(m_communicator, &ServiceCommunicator::historyReplied, this, &Activity::onReply);
        // Replies lost with a connection would leave the request queues out of step.
        connect(m_communicator, &ServiceCommunicator::disconnected, this, [this] {
            m_logRequests.clear();
            m_topRequests.clear();
        });
        // Nothing is asked at this point, so with a communicator that is already connected the
        // caller has to call refresh itself.
        connect(m_communicator, &ServiceCommunicator::connected, this, &Activity::refresh);
    }
    Q_EMIT communicatorChanged();
}

void Activity::setRange(const QString& range)
{
    // An unknown range is ignored and the current one stays. The equality test also stops a
    // repeated request, which is why refresh has to empty m_range first.
    if (range == m_range ||
        (range != QLatin1String("day") && range != QLatin1String("week") && range != QLatin1String("month")))
        return;
    m_range = range;
    Q_EMIT rangeChanged();
    // The old chart is emptied at once, so its counts never stand under the new range while the
    // reply is on its way. The name lists keep their rows until their replies arrive.
    m_allowed.clear();
    m_blocked.clear();
    m_labels.clear();
    m_axisLabels.clear();
    m_starts.clear();
    m_maxCount = 0;
    Q_EMIT chartChanged();
    if (!m_communicator) return;
    QVariantMap history = ControlCommands::record(Command::GetHistory);
    history.insert(QStringLiteral("range"), m_range);
    m_communicator->askHistory(history);
    for (const bool blocked : {true, false}) {
        QVariantMap top = ControlCommands::record(Command::GetTopNames);
        top.insert(QStringLiteral("range"), m_range);
        top.insert(QStringLiteral("blocked"), blocked);
        top.insert(QStringLiteral("limit"), kTopCount);
        // Queued before the request is sent, so that the entry is there however soon the reply
        // comes. The order, blocked first and then asked, is what tells the two replies apart.
        m_topRequests.enqueue(blocked);
        m_communicator->askHistory(top);
    }
}

void Activity::refresh()
{
    // The copy is needed because setRange returns early when the range is unchanged. Emptying
    // m_range gets past that test, so rangeChanged and an empty chart are signalled even though
    // the range ends up the same.
    const QString range = m_range;
    m_range.clear();
    setRange(range);
    askLog(false);
}

void Activity::setSearch(const QString& search)
{
    if (search == m_search) return;
    m_search = search;
    Q_EMIT searchChanged();
    m_searchDelay.start();
}

void Activity::setBlockedOnly(bool blockedOnly)
{
    if (blockedOnly == m_blockedOnly) return;
    m_blockedOnly = blockedOnly;
    Q_EMIT blockedOnlyChanged();
    // The request below already carries the current search text, so a search still waiting for its
    // delay would only ask the same again.
    m_searchDelay.stop();
    askLog(false);
}

void Activity::loadMore()
{
    // Waits for any outstanding log request, first page or next, because the next page starts from
    // the last row loaded.
    if (!m_canLoadMore || !m_logRequests.isEmpty()) return;
    askLog(true);
}

// Asks for a page with the current search and filter. A first page raises the generation and a
// next page keeps it: after a search and its next page, both of generation 4, a new search gets 5
// and the two older replies are dropped.
void Activity::askLog(bool nextPage)
{
    if (!m_communicator) return;
    if (!nextPage) ++m_generation;
    QVariantMap log = ControlCommands::record(Command::GetQueryLog);
    log.insert(QStringLiteral("limit"), kPageSize);
    if (!m_search.isEmpty()) log.insert(QStringLiteral("search"), m_search);
    if (m_blockedOnly) log.insert(QStringLiteral("blocked"), true);
    // The page is placed by the last loaded id and not by a row count, so new lookups at the top
    // of the log do not shift it.
    if (nextPage) log.insert(QStringLiteral("before"), m_queryLog.lastId());
    m_logRequests.enqueue({nextPage, m_generation});
    m_communicator->askHistory(log);
}

void Activity::setCanLoadMore(bool more)
{
    if (more == m_canLoadMore) return;
    m_canLoadMore = more;
    Q_EMIT canLoadMoreChanged();
}

void Activity::onReply(const QVariantMap& record)
{
    const auto command = ControlCommands::fromName(record.value(QStringLiteral("command")).toString());
    const bool refused = record.contains(QStringLiteral("error"));
    if (command == Command::GetQueryLog) {
        // A reply can arrive with no entry left, for instance after a disconnection has emptied
        // the queue.
        if (m_logRequests.isEmpty()) return;
        // The entry is taken out before anything is judged, since a refused or stale reply also
        // uses up its place. Leaving it in would match every later reply to the wrong request.
        const LogRequest asked = m_logRequests.dequeue();
        if (asked.generation != m_generation || refused) return; // a search typed over meanwhile
        const auto items = QueryLogModel::fromReply(record.value(QStringLiteral("items")).toList());
        if (asked.nextPage)
            m_queryLog.append(items);
        else
            m_queryLog.reset(items);
        setCanLoadMore(record.value(QStringLiteral("more")).toBool());
    } else if (command == Command::GetTopNames) {
        if (m_topRequests.isEmpty()) return;
        const bool blocked = m_topRequests.dequeue();
        if (refused) return;
        QVector<NameCountModel::Item> items;
        for (const QVariant& value : record.value(QStringLiteral("items")).toList()) {
            const QVariantMap map = value.toMap();
            items.append({map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("count")).toLongLong()});
        }
        (blocked ? m_topBlocked : m_topAsked).setItems(items);
    } else if (command == Command::GetHistory) {
        // Charts have no queue: one that was not asked for here is welcome if it is of the shown
        // range, and one of a range left meanwhile is dropped.
        if (refused || record.value(QStringLiteral("range")).toString() != m_range) return;
        QVariantList allowed, blocked;
        QStringList labels, axisLabels;
        QVector<qint64> starts;
        qint64 most = 0;
        const QLocale locale;
        for (const QVariant& value : record.value(QStringLiteral("buckets")).toList()) {
            const QVariantMap bucket = value.toMap();
            const qint64 total = bucket.value(QStringLiteral("total")).toLongLong();
            // Keeps the allowed count from going negative: a bucket with total 10 and blocked 12
            // is shown as 10 blocked and 0 allowed.
            const qint64 block = qBound<qint64>(0, bucket.value(QStringLiteral("blocked")).toLongLong(), total);
            const qint64 start = bucket.value(QStringLiteral("start")).toLongLong();
            const QDateTime at = QDateTime::fromSecsSinceEpoch(start);
            allowed.append(total - block);
            blocked.append(block);
            starts.append(start);
            // Times are local. For 17 March at 14:00 the label is "14:00" for the day and "17.3."
            // for the month; the week uses the locale's short day name.
            labels.append(m_range == QLatin1String("day")    ? at.toString(QStringLiteral("HH:mm"))
                          : m_range == QLatin1String("week") ? locale.toString(at.date(), QStringLiteral("ddd"))
                                                             : locale.toString(at.date(), QStringLiteral("d.M.")));
            axisLabels.append(m_range == QLatin1String("day")    ? at.toString(QStringLiteral("HH"))
                              : m_range == QLatin1String("week") ? locale.toString(at.date(), QStringLiteral("ddd"))
                                                                 : at.toString(QStringLiteral("d")));
            most = qMax(most, total);
        }
        // An unchanged chart sends no signal, so repeated replies do not make the screen draw it
        // again.
        if (allowed == m_allowed && blocked == m_blocked && labels == m_labels) return;
        m_allowed = allowed;
        m_blocked = blocked;
        m_labels = labels;
        m_axisLabels = axisLabels;
        m_starts = starts;
        m_maxCount = most;
        Q_EMIT chartChanged();
    } else if (command == Command::ClearHistory) {
        // The rows and counts on screen are out of date once the history is cleared, so everything
        // is asked again. A refusal leaves them as they are.
        if (!refused) refresh();
    }
}

QString Activity::bucketText(int index) const
{
    if (index < 0 || index >= m_labels.size()) return QString();
    const qint64 blocked = m_blocked.at(index).toLongLong();
    // The total is not stored and is rebuilt from its parts: 112 allowed and 8 blocked give 120.
    const qint64 total = m_allowed.at(index).toLongLong() + blocked;
    //: %1 is the hour or the day, %2 the lookups blocked
    return tr("%1: %n lookup(s), %2 blocked", "", static_cast<int>(total)).arg(m_labels.at(index)).arg(blocked);
}

QString Activity::chartSummary() const
{
    qint64 total = 0, blocked = 0;
    int busiest = -1;
    qint64 most = -1;
    for (int i = 0; i < m_labels.size(); ++i) {
        const qint64 b = m_blocked.at(i).toLongLong();
        const qint64 t = m_allowed.at(i).toLongLong() + b;
        total += t;
        blocked += b;
        // Starting from -1 and comparing strictly means that the first bucket is always taken and
        // that the earliest wins a tie.
        if (t > most) {
            most = t;
            busiest = i;
        }
    }
    if (total == 0) return tr("No lookups in this range.");
    // The return above rules out a division by zero and ensures that busiest names a bucket. The
    // share is rounded down: 8 of 120 gives 6 %.
    const int share = static_cast<int>(blocked * 100 / total);
    return tr("%n lookup(s) in this range, %1 blocked (%2 %). Busiest: %3.", "", static_cast<int>(total))
        .arg(blocked)
        .arg(share)
        .arg(bucketText(busiest));
}

void Activity::allow(const QString& name)
{
    if (m_communicator) m_communicator->allowName(name);
}

void Activity::block(const QString& name)
{
    if (!m_communicator) return;
    // The name leaves one list before it joins the other, so that it does not end up in both.
    m_communicator->removeFromList(true, name);
    m_communicator->addToList(false, name);
}

// Only sends the request; the screen changes when onReply gets the answer.
void Activity::clearHistory()
{
    if (m_communicator) m_communicator->clearHistory();
}
