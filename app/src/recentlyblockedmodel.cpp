/*
 * Shows a polled list of blocked names while disturbing the view as little as it can. setItems()
 * compares the new list with the current rows and either resets the model or cuts the end, inserts
 * at the top and updates the rest. data() serves the stored items and makes the readable texts on
 * read.
 */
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
        // Missing keys give empty text or 0; the entry still becomes a row.
        next.append({map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("count")).toDouble(),
                     map.value(QStringLiteral("last")).toLongLong(), map.value(QStringLiteral("reasons")).toStringList()});
    }
    // The usual change of a poll: names blocked for the first time on top, the oldest falling off
    // the end, the rest in their order. Such a change inserts and removes rows, so the rows that
    // stay keep their delegates. Other changes (and the first list) reset.
    int added = 0;
    while (added < next.size() && (m_items.isEmpty() || next.at(added).name != m_items.first().name)) ++added;
    // Rows A, B, C and a new list D, A, B give added 1 and kept 2: C goes, D comes in at row 0, A
    // and B are compared. If the old first name is gone, kept is 0 and all rows are exchanged
    // without a reset.
    const int kept = next.size() - added;
    bool inOrder = !m_items.isEmpty() && kept <= m_items.size();
    for (int i = 0; inOrder && i < kept; ++i) inOrder = next.at(added + i).name == m_items.at(i).name;
    if (!inOrder && !(m_items.isEmpty() && next.isEmpty())) {
        beginResetModel();
        m_items = next;
        endResetModel();
        return;
    }
    // Removing comes first because kept counts rows of the old list; an insertion at the top would
    // shift them.
    if (kept < m_items.size()) {
        beginRemoveRows(QModelIndex(), kept, m_items.size() - 1);
        m_items.resize(kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, added - 1);
        m_items = next.mid(0, added) + m_items;
        endInsertRows();
    }
    // Row i now has the same name as next.at(i), so only count, time and reasons can differ.
    for (int i = added; i < next.size(); ++i) {
        const Item& was = m_items.at(i);
        const Item& now = next.at(i);
        if (was.count == now.count && was.last == now.last && was.reasons == now.reasons) continue;
        m_items[i] = now;
        Q_EMIT dataChanged(index(i), index(i));
    }
}
