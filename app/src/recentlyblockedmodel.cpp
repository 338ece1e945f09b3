#include "recentlyblockedmodel.h"

#include "userlists.h"

#include <QDateTime>

int RecentlyBlockedModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant RecentlyBlockedModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size()) return QVariant();
    const Item& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return item.name;
    case CountRole:
        return item.count;
    case LastRole:
        return item.last;
    case ReasonsRole:
        return item.reasons;
    case ReasonsTextRole:
        return UserLists::reasonsText(item.reasons);
    case TimeRole:
        return QDateTime::fromSecsSinceEpoch(item.last).toString(QStringLiteral("HH:mm"));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> RecentlyBlockedModel::roleNames() const
{
    return {{NameRole, "name"},       {CountRole, "count"},           {LastRole, "last"},
            {ReasonsRole, "reasons"}, {ReasonsTextRole, "reasonsText"}, {TimeRole, "time"}};
}

void RecentlyBlockedModel::setItems(const QVariantList& items)
{
    QVector<Item> next;
    next.reserve(items.size());
    for (const QVariant& value : items) {
        const QVariantMap map = value.toMap();
        next.append({map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("count")).toDouble(),
                     map.value(QStringLiteral("last")).toLongLong(), map.value(QStringLiteral("reasons")).toStringList()});
    }
    bool sameNames = next.size() == m_items.size();
    for (int i = 0; sameNames && i < next.size(); ++i) sameNames = next.at(i).name == m_items.at(i).name;
    if (!sameNames) {
        beginResetModel();
        m_items = next;
        endResetModel();
        return;
    }
    for (int i = 0; i < next.size(); ++i) {
        const Item& was = m_items.at(i);
        const Item& now = next.at(i);
        if (was.count == now.count && was.last == now.last && was.reasons == now.reasons) continue;
        m_items[i] = now;
        Q_EMIT dataChanged(index(i), index(i));
    }
}
