#pragma once

#include <QSortFilterProxyModel>

// Every continent of the source RegionModel, in the source's order. Rows, roles
// and writes are the source's. Main thread only.
class ContinentsModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
public:
    explicit ContinentsModel(QObject* parent = nullptr);

    // Forwards to the source when it is a RegionModel; otherwise does nothing.
    Q_INVOKABLE void restoreState(const QString& state);

Q_SIGNALS:
    // Once after every insertion and once after every removal of rows.
    void rowCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};
