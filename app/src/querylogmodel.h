#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QStringList>
#include <QVector>

// The rows of the query log, newest first, as pages of the service's
// "getQueryLog" replies arrive. Keys stay keys here ("road", "reasons"); the
// readable texts are made in data(). Passive: fed by Activity. Main thread only.
class QueryLogModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TimeRole,      // local "HH:mm:ss" today, else "d MMM HH:mm"
        NameRole,
        TypeRole,      // "AAAA"
        BlockedRole,   // bool
        ResultRole,    // "Blocked", "Allowed", "No such name", "Failed", ...
        ReasonRole,    // why: the block reasons, or the road that answered
        MsRole,        // the service's time for the answer in milliseconds
    };
    struct Item {
        qint64 id = 0;
        qint64 timeMs = 0;
        QString name;
        QString type;
        QString road;
        bool blocked = false;
        QStringList reasons;
        QString rcode;
        double ms = 0;
    };

    explicit QueryLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A first page: replaces every row.
    void reset(const QVector<Item>& items);
    // A next page: appends its rows (rows not older than the last one are skipped).
    void append(const QVector<Item>& items);
    // The id of the oldest row, for the next page; 0 without rows.
    qint64 lastId() const;

    // Reads the "items" of a "getQueryLog" reply; malformed entries are skipped.
    static QVector<Item> fromReply(const QVariantList& items);
    // "Blocked", "Allowed", or the response code's words.
    static QString resultText(const Item& item);
    // The block reasons as words, or how the answer was found.
    static QString reasonText(const Item& item);

    // The clock that decides whether a time is "today" (tests set it).
    void setNow(const QDateTime& now) { m_now = now; }

Q_SIGNALS:
    void countChanged();

private:
    QVector<Item> m_items;
    QDateTime m_now;
};
