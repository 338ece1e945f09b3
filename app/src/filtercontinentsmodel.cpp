/*
 * Narrows the base class's choice: a row must first pass ContinentsModel's own filter, then have a
 * true RegionCheckedRole in column 0 of the source.
 */
#include "filtercontinentsmodel.h"

#include "regionmodel.h"

FilterContinentsModel::FilterContinentsModel(QObject* parent)
    : ContinentsModel(parent)
{
}

bool FilterContinentsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!ContinentsModel::filterAcceptsRow(sourceRow, sourceParent))
        return false;
    const QModelIndex source = sourceModel()->index(sourceRow, 0, sourceParent);
    return sourceModel()->data(source, RegionModel::RegionCheckedRole).toBool();
}
