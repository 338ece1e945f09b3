#pragma once

#include "continentsmodel.h"

// The continents of the source RegionModel whose shown choice is "blocked"
// (a pending choice counts at once). Main thread only.
class FilterContinentsModel : public ContinentsModel
{
    Q_OBJECT
public:
    explicit FilterContinentsModel(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};
