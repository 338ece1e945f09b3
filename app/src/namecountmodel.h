#pragma once

#include <QAbstractListModel>
#include <QVector>

// Names with a count ("top 10 blocked", "top 10 asked"), most first, as the
// service reported them. Passive: fed by Activity. Main thread only.
class NameCountModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { NameRole = Qt::UserRole + 1, CountRole };
    struct Item {
        QString name;
        qint64 count = 0;
        bool operator==(const Item& other) const { return name == other.name && count == other.count; }
    };

    explicit NameCountModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows (a reset; nothing when they are the same).
    void setItems(const QVector<Item>& items);

Q_SIGNALS:
    void countChanged();

private:
    QVector<Item> m_items;
};
