#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

// The split-DNS rules as the service last reported them. User actions do not
// edit rows: they return the complete rule list after the action as compact
// JSON text for the service; restoreState then replaces the rows with what the
// service reports. Main thread only.
class ExtraDnsServersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Entry
    {
        QString domain;
        QStringList dns;
    };

    enum Roles {
        DomainRole = Qt::UserRole + 1, // 257
        DnsRole, // 258
    };

    explicit ExtraDnsServersModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // The rule list with one rule appended; dns is split at every ",".
    Q_INVOKABLE QString changeStateAddEntry(const QString& domain, const QString& dns);
    // The rule list with the rule at row replaced; an invalid row changes nothing.
    Q_INVOKABLE QString changeStateEditEntry(int row, const QString& domain, const QString& dns);
    // The rule list without the rule at row; an invalid row changes nothing.
    Q_INVOKABLE QString changeStateRemoveRow(int row);
    // Replaces all rows; any text that is not a JSON array empties the table.
    Q_INVOKABLE void restoreState(const QString& state);

    static QString createNewState(const QVector<Entry>& entries);

private:
    QVector<Entry> m_entries;
};
