/*
 * Builds canned JSON replies over a small in-memory log. reset() fills the log and installs
 * answer() as the handler, so requests get replies only after it has run. answer() picks a branch
 * by the command field, puts that branch's fields into one reply object and sends it at the end.
 * The query log and the retention days are state that later requests see, while the chart buckets,
 * top names and statistic are fixed figures that ignore the log.
 */
#pragma once

#include "fakeservice.h"

#include <QJsonArray>
#include <QVector>

#include <limits>

// An in-process service with a query history of 250 lookups (every fifth
// blocked by the family filter) that answers the history commands, the user's
// lists and the statistic as velnord does.
inline constexpr qint64 kNoon = 1781006400; // a day's noon, unix seconds

struct LoggedQuery {
    qint64 id;
    QString name;
    bool blocked;
};

class HistoryService : public FakeService
{
    Q_OBJECT
public:
    explicit HistoryService(QObject* parent = nullptr) : FakeService(parent) { reset(); }

    // The 250 lookups again, retention 7 days.
    Q_INVOKABLE void reset()
    {
        // Restored here too, because an earlier setHistorySettings may have changed it.
        days = 7;
        log.clear();
        // Appending in ascending id order is what lets getQueryLog read newest first by walking
        // backwards. Id 5 becomes the blocked ads5.example.com, id 6 the unblocked
        // www6.example.org; 50 of the 250 are blocked.
        for (qint64 id = 1; id <= 250; ++id)
            log.append({id, id % 5 == 0 ? QStringLiteral("ads%1.example.com").arg(id) : QStringLiteral("www%1.example.org").arg(id),
                        id % 5 == 0});
        handler = [this](QWebSocket* client, const QJsonObject& request) { answer(client, request); };
    }

    void answer(QWebSocket* client, const QJsonObject& request)
    {
        const QString command = request.value(QStringLiteral("command")).toString();
        QJsonObject reply{{QStringLiteral("command"), command}};
        if (command == QLatin1String("getHistorySettings")) {
            reply.insert(QStringLiteral("days"), days);
        } else if (command == QLatin1String("setHistorySettings")) {
            // Stored without a range check; a missing or non-numeric value becomes 0.
            days = request.value(QStringLiteral("days")).toInt();
            reply.insert(QStringLiteral("days"), days);
        } else if (command == QLatin1String("getHistory")) {
            const QString range = request.value(QStringLiteral("range")).toString();
            QJsonArray buckets;
            // Any range other than "day" or "week" gets 30 daily buckets.
            const int n = range == QLatin1String("day") ? 24 : range == QLatin1String("week") ? 7 : 30;
            const qint64 step = range == QLatin1String("day") ? 3600 : 86400;
            for (int i = 0; i < n; ++i) {
                const bool busy = i == n - 1;
                // Buckets run oldest first and end at kNoon: for "day", i = 0 starts 24 hours
                // before it and i = 23 one hour before. Only the last has blocked lookups, and its
                // reasons add up to them (7 + 3 = 10).
                buckets.append(QJsonObject{
                    {QStringLiteral("start"), kNoon - (n - i) * step},
                    {QStringLiteral("total"), busy ? 40 : i % 2},
                    {QStringLiteral("blocked"), busy ? 10 : 0},
                    {QStringLiteral("reasons"), busy ? QJsonObject{{QStringLiteral("family"), 7}, {QStringLiteral("Europe"), 3}}
                                                     : QJsonObject{}},
                });
            }
            reply.insert(QStringLiteral("range"), range);
            reply.insert(QStringLiteral("buckets"), buckets);
        } else if (command == QLatin1String("getTopNames")) {
            const bool blocked = request.value(QStringLiteral("blocked")).toBool();
            reply.insert(QStringLiteral("items"),
                         QJsonArray{QJsonObject{{QStringLiteral("name"), blocked ? "ads5.example.com" : "www1.example.org"},
                                                {QStringLiteral("count"), blocked ? 9 : 30}},
                                    QJsonObject{{QStringLiteral("name"), blocked ? "ads10.example.com" : "www2.example.org"},
                                                {QStringLiteral("count"), blocked ? 4 : 12}}});
        } else if (command == QLatin1String("getQueryLog")) {
            const QString search = request.value(QStringLiteral("search")).toString().toLower();
            const bool blockedOnly = request.value(QStringLiteral("blocked")).toBool();
            // An exclusive upper bound on the id. Without it the maximum lets every id through, so
            // the page starts at the newest entry.
            const qint64 before = request.contains(QStringLiteral("before"))
                                      ? static_cast<qint64>(request.value(QStringLiteral("before")).toDouble())
                                      : std::numeric_limits<qint64>::max();
            const int limit = request.value(QStringLiteral("limit")).toInt(100);
            QJsonArray items;
            bool more = false;
            for (auto it = log.crbegin(); it != log.crend(); ++it) {
                // The search text was lower-cased above and the logged names are lower case, so
                // matching ignores case. An empty search matches every name.
                if (it->id >= before || (blockedOnly && !it->blocked) || !it->name.contains(search)) continue;
                // Tested after the filters, so more is set only when a further match exists. With
                // limit 100 and no filter, the first page holds ids 250 to 151 and id 150 sets
                // more; before = 151 then gives 150 to 51, and before = 51 gives the last 50 with
                // more false.
                if (items.size() == limit) {
                    more = true;
                    break;
                }
                // Times are in milliseconds, one second apart: id 250 falls on kNoon, id 1 249
                // seconds earlier.
                items.append(QJsonObject{{QStringLiteral("id"), it->id},
                                         {QStringLiteral("name"), it->name},
                                         {QStringLiteral("time"), static_cast<double>((kNoon - 250 + it->id) * 1000)},
                                         {QStringLiteral("type"), QStringLiteral("A")},
                                         {QStringLiteral("road"), it->blocked ? "filtered" : "cache"},
                                         {QStringLiteral("blocked"), it->blocked},
                                         {QStringLiteral("reasons"), it->blocked ? QJsonArray{"family"} : QJsonArray{}},
                                         {QStringLiteral("rcode"), QStringLiteral("NOERROR")},
                                         {QStringLiteral("ms"), 1.5}});
            }
            reply.insert(QStringLiteral("items"), items);
            reply.insert(QStringLiteral("more"), more);
        } else if (command == QLatin1String("clearHistory")) {
            // The log stays empty until reset(); the retention days are kept.
            log.clear();
            reply.insert(QStringLiteral("cleared"), true);
        } else if (command == QLatin1String("getStatistic")) {
            reply.insert(QStringLiteral("statistic"),
                         QJsonObject{{QStringLiteral("totalRequests"), 3}, {QStringLiteral("blockedRequests"), 1},
                                     {QStringLiteral("processedByOwnDNS"), 3}});
        } else if (command == QLatin1String("setUserLists")) {
            reply.insert(QStringLiteral("allow"), request.value(QStringLiteral("allow")));
            // Anything but an array, including a missing field, is answered as an empty list.
            reply.insert(QStringLiteral("block"), request.value(QStringLiteral("block")).isArray()
                                                      ? request.value(QStringLiteral("block"))
                                                      : QJsonArray{});
        } else {
            // Leaves without sending, so other commands stay unanswered.
            return;
        }
        // Qualified because the local reply object hides the inherited function of that name.
        FakeService::reply(client, reply);
    }

    QVector<LoggedQuery> log;
    int days = 7;
};
