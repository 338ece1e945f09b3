#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVector>

// The names the service blocked lately, newest first, as the Lists screen shows them: the name,
// how often, when last (unix seconds and local "HH:mm"), the reasons as keys and as translated
// words. Fed with the communicator's list; passive, main thread only.
class RecentlyBlockedModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        CountRole,
        LastRole,
        ReasonsRole,
        ReasonsTextRole,
        TimeRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows with `items` (maps with "name", "count", "last", "reasons"). New names on
    // top and names gone from the end are inserted and removed, the rows between updated in
    // place, so a view keeps the delegates of the rows that stay.
    void setItems(const QVariantList& items);

private:
    struct Item
    {
        QString name;
        double count = 0;
        qint64 last = 0;
        QStringList reasons;
    };
    QVector<Item> m_items;
};
