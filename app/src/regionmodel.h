#pragma once

#include <QAbstractListModel>
#include <QMap>
#include <QString>
#include <QVector>

#include <utility>

class QTimer;

// A region the user can block; the committed choice is checked.
struct Region
{
    enum Kind { Continent = 0, Country = 1 };

    QString name;
    int kind = Continent;
    int parent = -1;
    bool checked = false;
    QString abbreviation;

    // "continent", "country", or empty text for any other kind.
    QString type() const;
};

// The regions (the seven continents of the bundled data file) and the user's
// blocking choice for each. Choices written with regionTransaction are pending
// until the send timer (10 s after the last write) commits them and emits the
// whole list as newState; restoreState applies the service's committed list.
// Main thread only.
class RegionModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        RegionNameRole = Qt::UserRole + 1, // 257
        FullNameRole, // 258
        RegionCheckedRole, // 259: shown choice as Qt::CheckState int
        CommitCheckedRole, // 260: write only, commits checked
        RegionTransactionRole, // 261: write only, records a pending choice
        RegionParentRole, // 262
    };

    explicit RegionModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString fullName(const Region& region) const;
    // The region at row and true, or a default region and false.
    std::pair<Region, bool> regionByIndex(int row) const;

    // Any text: a non-array or unparsable text changes nothing.
    Q_INVOKABLE void restoreState(const QString& state);

    // The quiet period before pending choices are sent; 10000 ms. Tests shorten it.
    int sendInterval() const;
    void setSendInterval(int milliseconds);
    bool isSendPending() const;

    // The compact JSON text of all regions, as newState carries it.
    QString stateText() const;

public Q_SLOTS:
    void onSendNewState();

Q_SIGNALS:
    void newState(QString state);

private:
    QVector<Region> m_regions;
    QMap<QString, bool> m_pending;
    QTimer* m_sendTimer;
    int m_sendInterval = 10000;
};
