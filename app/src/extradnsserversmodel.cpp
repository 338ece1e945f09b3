/*
 * Keeps split-DNS rules as table rows and turns a user's action into the JSON text of the whole
 * list that would result. The changeState methods edit a copy of m_entries and hand it to
 * createNewState, so the rows stay as they are until restoreState receives a new list. Writer and
 * reader use the same two names, "domain" and "dns_servers", which must be changed together.
 * setData and removeRows do edit rows directly and notify the views.
 */
#include "extradnsserversmodel.h"

#include "utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// An empty text gives a list with one empty address, not an empty list, and spaces around a comma
// stay part of the addresses.
QStringList splitServers(const QString& dns)
{
    // Empty pieces are kept: "a," gives "a" and an empty address.
    return dns.split(QLatin1Char(','), Qt::KeepEmptyParts);
}
} // namespace

ExtraDnsServersModel::ExtraDnsServersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int ExtraDnsServersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

int ExtraDnsServersModel::columnCount(const QModelIndex& parent) const
{
    // Column 2 has no display text: data answers it with an empty QVariant.
    return parent.isValid() ? 0 : 3;
}

QVariant ExtraDnsServersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return QVariant();
    const Entry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return entry.domain;
        if (index.column() == 1)
            return entry.dns.join(QLatin1Char(','));
        return QVariant();
    case DomainRole:
        return entry.domain;
    case DnsRole:
        return entry.dns;
    default:
        return QVariant();
    }
}

bool ExtraDnsServersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return false;
    Entry& entry = m_entries[index.row()];
    // DnsRole takes comma-separated text here, although data returns a list for the same role.
    if (role == DomainRole)
        entry.domain = value.toString();
    else if (role == DnsRole)
        entry.dns = splitServers(value.toString());
    else
        return false;
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

QVariant ExtraDnsServersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section == 0 ? tr("Domain") : tr("DNS server");
    return QAbstractTableModel::headerData(section, orientation, role);
}

QHash<int, QByteArray> ExtraDnsServersModel::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},
        {DomainRole, "domain"},
        {DnsRole, "dns"},
    };
}

bool ExtraDnsServersModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Subtracting count avoids the overflow that row + count could hit. With 5 rows, row 3 and
    // count 3, the test 3 > 2 refuses the call.
    if (parent.isValid() || row < 0 || count <= 0 || row > m_entries.size() - count)
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_entries.remove(row, count);
    endRemoveRows();
    return true;
}

QString ExtraDnsServersModel::createNewState(const QVector<Entry>& entries)
{
    QJsonArray array;
    for (const Entry& entry : entries) {
        // QJsonObject writes "dns_servers" before "domain" (ascending names).
        array.append(QJsonObject{
            {QStringLiteral("dns_servers"), QJsonArray::fromStringList(entry.dns)},
            {QStringLiteral("domain"), entry.domain},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString ExtraDnsServersModel::changeStateAddEntry(const QString& domain, const QString& dns)
{
    // The copy detaches from m_entries at its first change, so the shown rows are untouched.
    QVector<Entry> entries = m_entries;
    entries.append({domain, splitServers(dns)});
    return createNewState(entries);
}

QString ExtraDnsServersModel::changeStateEditEntry(int row, const QString& domain, const QString& dns)
{
    QVector<Entry> entries = m_entries;
    if (row >= 0 && row < entries.size())
        entries[row] = {domain, splitServers(dns)};
    return createNewState(entries);
}

QString ExtraDnsServersModel::changeStateRemoveRow(int row)
{
    QVector<Entry> entries = m_entries;
    if (row >= 0 && row < entries.size())
        entries.remove(row);
    return createNewState(entries);
}

void ExtraDnsServersModel::restoreState(const QString& state)
{
    const QJsonArray elements = Utils::parseJson(state.toUtf8()).document.array();
    // A reset makes views drop their persistent indexes, so none is left pointing at a rule that
    // has moved or gone.
    beginResetModel();
    m_entries.clear();
    m_entries.reserve(elements.size());
    for (const QJsonValue& value : elements) {
        // An element that is not an object reads as an empty one and still becomes a row, with no
        // domain and no servers.
        const QJsonObject element = value.toObject();
        Entry entry;
        entry.domain = element.value(QStringLiteral("domain")).toString();
        const QJsonArray servers = element.value(QStringLiteral("dns_servers")).toArray();
        for (const QJsonValue& server : servers)
            entry.dns.append(server.toString());
        m_entries.append(entry);
    }
    endResetModel();
}
