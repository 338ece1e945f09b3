#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QVector>

// The start screen's statistics table: column 0 names a filter, column 1 tells
// how many requests it blocked. Rows: Basic, Social-Media, Family, one row per
// reported continent (by name), "Your block list" once the service reports
// "blockedByUser" above 0, the summary, and the split-DNS row while the
// service reports split-DNS traffic. restoreState rebuilds the rows from one
// statistic map of the service; any map, also a malformed one, is accepted.
// Main thread only.
class FiltersModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowCountChanged)
    Q_PROPERTY(bool isExtraDns READ isExtraDns NOTIFY extraDnsExistChange)
public:
    // What a row counts. A row is identified by its kind (and a continent's row by the
    // continent's name as the service reports it), never by its translated label.
    enum class Kind {
        Empty, // inserted, not yet filled
        Basic,
        Media,
        Family,
        Continent,
        UserList,
        Summary,
        SplitDns,
    };
    Q_ENUM(Kind)

    struct Entry
    {
        Kind kind = Kind::Empty;
        QString continent; // Continent rows only
        QString color;
        quint64 numRequests = 0;
        quint64 percentRequests = 0;
    };

    enum Roles {
        FilterRole = Qt::UserRole + 1, // 257: the shown label
        NumRequestsRole, // 258
        PercentRequestsRole, // 259
        ColorRole, // 260
        KindRole, // 261: Kind
        KeyRole, // 262: the row's key (see keyOf)
    };

    explicit FiltersModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void restoreState(const QVariantMap& state);
    // The colour of the row with this key, or empty text.
    Q_INVOKABLE QString colorOf(const QString& key) const;
    // The translated label of the row with this key, or empty text.
    Q_INVOKABLE QString labelOf(const QString& key) const;
    Q_INVOKABLE bool isExtraDns() const;

    // A row's stable key: "basic", "media", "family", "user", "summary", "split", or
    // "continent:" followed by the continent's name; empty for an empty row.
    static QString keyOf(const Entry& entry);
    // The key of a row of `kind`; `continent` counts for Continent rows only.
    static QString keyOf(Kind kind, const QString& continent = {});
    // A row's label in the current language.
    static QString labelOf(const Entry& entry);

    // Gives the row at index its colour, drawing a new one for a new label.
    void addToEntryColor(const QModelIndex& index);

    quint64 totalRequests() const { return m_totalRequests; }

    // A statistic value as an unsigned 64-bit count: numbers and decimal text;
    // anything else, negative or out of range gives 0.
    static quint64 toCount(const QVariant& value);
    // A count as the number of a plural text (tr's n is an int); counts past the
    // int range read as its largest value.
    static int pluralCount(quint64 count);

Q_SIGNALS:
    void extraDnsExistChange();
    void rowCountChanged();
    // After every restoreState: row key → share of the blocked requests, for every row that
    // blocks (not the summary or split-DNS rows).
    void percentsChanged(QVariantMap map);

private:
    int summaryRow() const;
    void setCell(int row, int role, const QVariant& value);
    // Gives a row its identity (and so its label); column 0 and 1 repaint when it changes.
    void setIdentity(int row, Kind kind, const QString& continent = QString());

    QVector<Entry> m_entries;
    quint64 m_totalRequests = 0;
    QHash<QString, QString> m_colors;
    QSet<QString> m_usedColors;
    bool m_isExtraDns = false;
};
