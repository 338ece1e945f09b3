/*
 * Turns pages of query log replies into list rows and renders them for a view. A reply's items
 * pass through fromReply(), which drops unusable entries, and then go to reset() for a first page
 * or to append() for a later one; lastId() marks where the next page begins. The rows hold raw
 * keys, and data() makes times and words from them on each read.
 */
#include "querylogmodel.h"

#include "userlists.h"

#include <QLocale>
#include <QVariantMap>

QueryLogModel::QueryLogModel(QObject* parent) : QAbstractListModel(parent) {}

int QueryLogModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a row, and a flat list has none.
    return parent.isValid() ? 0 : m_items.size();
}

QVariant QueryLogModel::data(const QModelIndex& index, int role) const
{
    // This also rejects rows past the end and indexes of another model, so at() below stays in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Item& item = m_items.at(index.row());
    switch (role) {
    case IdRole: return item.id;
    case TimeRole: {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(item.timeMs);
        const QDateTime now = m_now.isValid() ? m_now : QDateTime::currentDateTime();
        // Calendar dates are compared, not ages: an entry of 23:59 already shows its day when read
        // at 00:01.
        return at.date() == now.date() ? at.toString(QStringLiteral("HH:mm:ss"))
                                       : QLocale().toString(at, QStringLiteral("d MMM HH:mm"));
    }
    case Qt::DisplayRole:
    case NameRole: return item.name;
    case TypeRole: return item.type;
    case BlockedRole: return item.blocked;
    case ResultRole: return resultText(item);
    case ReasonRole: return reasonText(item);
    case MsRole: return item.ms;
    default: return {};
    }
}

QHash<int, QByteArray> QueryLogModel::roleNames() const
{
    return {{IdRole, "id"},         {TimeRole, "time"},     {NameRole, "name"},     {TypeRole, "type"},
            {BlockedRole, "blocked"}, {ResultRole, "result"}, {ReasonRole, "reason"}, {MsRole, "ms"}};
}

void QueryLogModel::reset(const QVector<Item>& items)
{
    const int before = m_items.size();
    beginResetModel();
    m_items = items;
    endResetModel();
    // Replacing 50 rows by 50 others resets the view but leaves count as it was, so nothing is
    // signalled.
    if (before != m_items.size()) Q_EMIT countChanged();
}

void QueryLogModel::append(const QVector<Item>& items)
{
    QVector<Item> older;
    const qint64 last = lastId();
    // Ids fall from row to row, so only smaller ones are older. With 40 as the last id, a page of
    // 41, 40, 39 adds just 39. Without rows last is 0 and the whole page is taken.
    for (const Item& item : items)
        if (last == 0 || item.id < last) older.append(item);
    // beginInsertRows() needs a last row that is not before the first, so an empty addition must
    // stop here.
    if (older.isEmpty()) return;
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size() + older.size() - 1);
    m_items += older;
    endInsertRows();
    Q_EMIT countChanged();
}

qint64 QueryLogModel::lastId() const
{
    return m_items.isEmpty() ? 0 : m_items.last().id;
}

QVector<QueryLogModel::Item> QueryLogModel::fromReply(const QVariantList& items)
{
    QVector<Item> out;
    out.reserve(items.size());
    for (const QVariant& value : items) {
        const QVariantMap map = value.toMap();
        Item item;
        item.id = map.value(QStringLiteral("id")).toLongLong();
        item.name = map.value(QStringLiteral("name")).toString();
        // A missing or unreadable id converts to 0, which lastId() uses for "no rows"; such an
        // item must not become a row.
        if (item.id <= 0 || item.name.isEmpty()) continue;
        item.timeMs = map.value(QStringLiteral("time")).toLongLong();
        item.type = map.value(QStringLiteral("type")).toString();
        item.road = map.value(QStringLiteral("road")).toString();
        item.blocked = map.value(QStringLiteral("blocked")).toBool();
        item.reasons = map.value(QStringLiteral("reasons")).toStringList();
        item.rcode = map.value(QStringLiteral("rcode")).toString();
        item.ms = map.value(QStringLiteral("ms")).toDouble();
        out.append(item);
    }
    return out;
}

QString QueryLogModel::resultText(const Item& item)
{
    // Tested first, so a blocked item reads "Blocked" whatever its rcode.
    if (item.blocked) return tr("Blocked");
    if (item.rcode == QLatin1String("NOERROR")) return tr("Allowed");
    if (item.rcode == QLatin1String("NXDOMAIN")) return tr("No such name");
    if (item.rcode == QLatin1String("SERVFAIL")) return tr("Failed");
    if (item.rcode == QLatin1String("REFUSED")) return tr("Refused");
    // A code without words here is shown as the service sent it.
    return item.rcode;
}

QString QueryLogModel::reasonText(const Item& item)
{
    // A blocked item without reasons falls through to the road.
    if (item.blocked && !item.reasons.isEmpty()) return UserLists::reasonsText(item.reasons);
    if (item.road == QLatin1String("filtered")) return tr("Checked by the filter");
    if (item.road == QLatin1String("split")) return tr("Your split-DNS rule");
    if (item.road == QLatin1String("local")) return tr("Local network");
    if (item.road == QLatin1String("cache")) return tr("From memory");
    if (item.road == QLatin1String("stale")) return tr("From memory (resolver unreachable)");
    if (item.road == QLatin1String("user")) return UserLists::reasonsText({QStringLiteral("user")});
    if (item.road == QLatin1String("canary")) return tr("Canary name");
    return item.road;
}
