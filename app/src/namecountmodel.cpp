/*
 * Serves a flat list of name and count pairs to views, replaced as a whole by setItems.
 */
#include "namecountmodel.h"

NameCountModel::NameCountModel(QObject* parent) : QAbstractListModel(parent) {}

int NameCountModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant NameCountModel::data(const QModelIndex& index, int role) const
{
    // Also refuses a row past the end, which at() must not get.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Item& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return item.name;
    case CountRole: return item.count;
    default: return {};
    }
}

QHash<int, QByteArray> NameCountModel::roleNames() const
{
    return {{NameRole, "name"}, {CountRole, "count"}};
}

void NameCountModel::setItems(const QVector<Item>& items)
{
    if (items == m_items) return;
    // Compared before the assignment: afterwards both sizes are equal and countChanged would never
    // be emitted.
    const bool countChanges = items.size() != m_items.size();
    beginResetModel();
    m_items = items;
    endResetModel();
    if (countChanges) Q_EMIT countChanged();
}
