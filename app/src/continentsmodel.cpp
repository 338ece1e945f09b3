/*
 * Narrows a RegionModel to its continents, and passes a state to restore on to that source, whose
 * row changes then come back through the filter.
 */
#include "continentsmodel.h"

#include "regionmodel.h"

ContinentsModel::ContinentsModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The filter is re-run for a source row whenever its data changes.
    setDynamicSortFilter(true);
    // These are the proxy's own signals, so source rows that the filter rejects do not announce a
    // new count.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ContinentsModel::rowCountChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ContinentsModel::rowCountChanged);
}

void ContinentsModel::restoreState(const QString& state)
{
    if (auto* regions = qobject_cast<RegionModel*>(sourceModel()))
        regions->restoreState(state);
}

bool ContinentsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Q_UNUSED(sourceParent)
    const auto* regions = qobject_cast<const RegionModel*>(sourceModel());
    if (!regions)
        return false;
    const auto [region, found] = regions->regionByIndex(sourceRow);
    return found && region.kind == Region::Continent;
}
