/*
 * Turns a map of request statistics into rows with a label, a count, a percentage and a colour.
 * restoreState does the work: it sizes the table, settles m_isExtraDns, then fills the rows
 * through setCell, setIdentity and addToEntryColor, which notify views only of real changes. Three
 * fixed filters stay on top, continents and the user's list follow, and the summary comes last or
 * just before the split DNS row. Since summaryRow depends on m_isExtraDns, the flag has to match
 * the row count before that row is addressed. Rows are identified by the untranslated text from
 * keyOf, which also indexes the colours and the map sent with percentsChanged.
 */
#include "filtersmodel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// 2^64 is exact as a double, while the largest quint64 is not, so the range test compares with
// this value.
constexpr double kTwoTo64 = 18446744073709551616.0;

quint64 saturatingCount(double value)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value >= 0.0))
        return 0;
    // Converting a double outside the range of quint64 is undefined behaviour, so it is caught
    // before the cast.
    if (value >= kTwoTo64)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(value);
}

// Running rounding of shares of one base, so that a set of shares adds up to
// 100 where plain truncation would lose the fractions.
class PercentageStep
{
public:
    // base must not be 0, because each share is divided by it; restoreState makes a step only when
    // something was blocked.
    explicit PercentageStep(quint64 base)
        : m_base(static_cast<double>(base))
    {
    }

    quint64 operator()(quint64 value)
    {
        const double raw = static_cast<double>(value) / m_base * 100.0;
        const double low = std::floor(raw);
        m_carry += raw - low;
        // The fractions cut off so far are collected, and the share that brings them to about 1 is
        // rounded up instead. With base 3 and the values 1, 1, 1 the carry runs 0.33, 0.67, 1.0
        // and the results are 33, 33, 34. The limit is 0.99 because sums of doubles can end just
        // below 1.
        if (m_carry > 0.99) {
            m_carry -= 1.0;
            return saturatingCount(std::ceil(raw));
        }
        return saturatingCount(low);
    }

private:
    double m_base;
    // Carries over from call to call, so the results depend on the order of the calls, and each
    // set of shares needs a fresh object.
    double m_carry = 0.0;
};

const char kUserBlockColor[] = "#E36B9E";

} // namespace

FiltersModel::FiltersModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    // restoreState addresses the first three rows by number, so their order here must match its
    // category table. The summary stays last and has no colour.
    m_entries = {
        {Kind::Basic, QString(), QStringLiteral("#6BA8E3"), 0, 0},
        {Kind::Media, QString(), QStringLiteral("#007CBA"), 0, 0},
        {Kind::Family, QString(), QStringLiteral("#4B4BD6"), 0, 0},
        {Kind::Summary, QString(), QString(), 0, 0},
    };
    for (const Entry& entry : qAsConst(m_entries)) {
        m_colors.insert(keyOf(entry), entry.color);
        m_usedColors.insert(entry.color);
    }
    // Registered in advance so that addToEntryColor finds this colour for the user's list instead
    // of drawing a random one.
    m_colors.insert(keyOf(Kind::UserList), QString::fromLatin1(kUserBlockColor));
    m_usedColors.insert(QString::fromLatin1(kUserBlockColor));
    connect(this, &QAbstractItemModel::rowsInserted, this, &FiltersModel::rowCountChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &FiltersModel::rowCountChanged);
}

// tr() picks the plural form from an int, so larger counts are capped at 2147483647 instead of
// wrapping to a negative number.
int FiltersModel::pluralCount(quint64 count)
{
    return static_cast<int>(std::min<quint64>(count, static_cast<quint64>(std::numeric_limits<int>::max())));
}

quint64 FiltersModel::toCount(const QVariant& value)
{
    // Compared as int because QMetaType ids such as Float and Long have no QVariant::Type
    // enumerator.
    switch (static_cast<int>(value.type())) {
    case QMetaType::Double:
    case QMetaType::Float:
        // A fraction is cut off: 2.7 counts as 2.
        return saturatingCount(value.toDouble());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong v = value.toLongLong();
        return v < 0 ? 0 : static_cast<quint64>(v);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::QString: {
        bool ok = false;
        // The whole text must be a decimal number; otherwise the count is 0.
        const quint64 v = value.toString().toULongLong(&ok, 10);
        return ok ? v : 0;
    }
    default:
        return 0;
    }
}

int FiltersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_entries.size();
}

int FiltersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

Qt::ItemFlags FiltersModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags;
}

int FiltersModel::summaryRow() const
{
    // With split DNS in use the last row belongs to it. Of 6 rows the summary is then row 4,
    // otherwise row 5.
    return m_isExtraDns ? m_entries.size() - 2 : m_entries.size() - 1;
}

QVariant FiltersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return QVariant();
    const Entry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        if (index.column() == 0)
            return labelOf(entry);
        const int summary = summaryRow();
        const int n = pluralCount(entry.numRequests);
        // The wording follows the row's position, not its kind. tr() replaces %n with the capped
        // count and leaves %1 for arg().
        if (index.row() < summary)
            return tr("%n request(s) (%1%)", "", n).arg(entry.percentRequests);
        // The total is inserted as text, so it keeps its full 64-bit value while n is capped.
        const QString t = QString::number(m_totalRequests);
        if (index.row() == summary)
            return tr("%n request(s) of %1 blocked", "", n).arg(t);
        return tr("%n request(s) of %1 processed\nby other Servers", "", n).arg(t);
    }
    case FilterRole:
        return labelOf(entry);
    case KindRole:
        return QVariant::fromValue(entry.kind);
    case KeyRole:
        return keyOf(entry);
    case NumRequestsRole:
        return QVariant::fromValue<quint64>(entry.numRequests);
    case PercentRequestsRole:
        return QVariant::fromValue<quint64>(entry.percentRequests);
    case ColorRole:
        return entry.color;
    default:
        return QVariant();
    }
}

// False does not only mean a bad index or role: it is also returned when the cell already holds
// the value, and then no signal is sent.
bool FiltersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return false;
    Entry& entry = m_entries[index.row()];
    bool changed = false;
    switch (role) {
    case ColorRole: {
        const QString text = value.toString();
        changed = entry.color != text;
        if (changed)
            entry.color = text;
        break;
    }
    case NumRequestsRole:
    case PercentRequestsRole: {
        quint64& field = role == NumRequestsRole ? entry.numRequests : entry.percentRequests;
        // Unlike toCount this does not saturate or check the type, so callers convert first;
        // restoreState passes quint64 values.
        const quint64 number = value.toULongLong();
        changed = field != number;
        if (changed)
            field = number;
        break;
    }
    default:
        return false;
    }
    if (changed) {
        if (role == ColorRole) {
            // The marker colour is shown by column 0: a view must repaint it as
            // well, with the role it reads the colour from.
            Q_EMIT dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(1), {Qt::DisplayRole, role});
        } else {
            Q_EMIT dataChanged(index, index, {Qt::DisplayRole});
        }
    }
    return changed;
}

bool FiltersModel::insertRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || row > m_entries.size() || count <= 0)
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    // The new rows hold default entries until restoreState gives them a kind, counts and a colour.
    m_entries.insert(row, count, Entry());
    endInsertRows();
    return true;
}

bool FiltersModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // count is subtracted from the size rather than added to row, so a huge count cannot overflow.
    // A count above the size makes the right side negative and is refused as well.
    if (parent.isValid() || row < 0 || count <= 0 || row > m_entries.size() - count)
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_entries.remove(row, count);
    endRemoveRows();
    return true;
}

QHash<int, QByteArray> FiltersModel::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},
        {FilterRole, "filter"},
        {NumRequestsRole, "numRequests"},
        {PercentRequestsRole, "percentRequests"},
        {ColorRole, "color"},
        {KindRole, "kind"},
        {KeyRole, "key"},
    };
}

QString FiltersModel::keyOf(const Entry& entry)
{
    return keyOf(entry.kind, entry.continent);
}

QString FiltersModel::keyOf(Kind kind, const QString& continent)
{
    switch (kind) {
    case Kind::Basic: return QStringLiteral("basic");
    case Kind::Media: return QStringLiteral("media");
    case Kind::Family: return QStringLiteral("family");
    // The prefix keeps a continent's key apart from the fixed ones, whatever the continent is
    // called.
    case Kind::Continent: return QStringLiteral("continent:") + continent;
    case Kind::UserList: return QStringLiteral("user");
    case Kind::Summary: return QStringLiteral("summary");
    case Kind::SplitDns: return QStringLiteral("split");
    case Kind::Empty: break;
    }
    return QString();
}

// Labels go through tr() at each call and may change with the language, so lookups use keyOf
// instead.
QString FiltersModel::labelOf(const Entry& entry)
{
    switch (entry.kind) {
    case Kind::Basic: return tr("Basic Filter");
    case Kind::Media: return tr("Social-Media Filter");
    case Kind::Family: return tr("Family Filter");
    case Kind::Continent: return entry.continent + tr(" Filter");
    case Kind::UserList: return tr("Your block list");
    case Kind::Summary: return tr("Summary");
    case Kind::SplitDns: return tr("Split DNS");
    case Kind::Empty: break;
    }
    return QString();
}

// row is not checked and must exist. The colour is left alone, so a row that gets a new identity
// needs addToEntryColor afterwards.
void FiltersModel::setIdentity(int row, Kind kind, const QString& continent)
{
    Entry& entry = m_entries[row];
    if (entry.kind == kind && entry.continent == continent)
        return;
    entry.kind = kind;
    entry.continent = continent;
    // The label is shown by column 0; the count's wording (column 1) depends on the row too.
    Q_EMIT dataChanged(index(row, 0), index(row, 1), {Qt::DisplayRole, FilterRole, KindRole, KeyRole});
}

void FiltersModel::setCell(int row, int role, const QVariant& value)
{
    // Counts and percentages are shown in column 1, and setData announces exactly the index it is
    // given.
    setData(index(row, 1), value, role);
}

void FiltersModel::restoreState(const QVariantMap& state)
{
    const QVariantMap geo = state.value(QStringLiteral("blockedByGeo")).toMap();
    const QVariantMap extra = state.value(QStringLiteral("processedByExtraDNS")).toMap();
    // The row of the user's block list follows the continents once it has blocked something,
    // as a continent's row appears with its first block.
    const bool hasUser = toCount(state.value(QStringLiteral("blockedByUser"))) > 0;
    // The 4 stands for the three fixed filters and the summary. Two continents, a user list and
    // split DNS make 8 rows: 0 to 2 fixed, 3 and 4 continents, 5 the user's list, 6 the summary, 7
    // split DNS.
    const int needed = geo.size() + 4 + (hasUser ? 1 : 0) + (extra.isEmpty() ? 0 : 1);
    if (m_entries.size() > needed)
        removeRows(3, m_entries.size() - needed);
    else if (needed > m_entries.size())
        insertRows(3, needed - m_entries.size());

    // Kept for the comparison near the end, which decides whether the texts quoting the total need
    // repainting.
    const quint64 oldTotal = m_totalRequests;
    m_totalRequests = toCount(state.value(QStringLiteral("totalRequests")));

    if (extra.isEmpty()) {
        if (m_isExtraDns) {
            m_isExtraDns = false;
            Q_EMIT extraDnsExistChange();
        }
    } else {
        if (!m_isExtraDns) {
            m_isExtraDns = true;
            Q_EMIT extraDnsExistChange();
        }
        quint64 sum = 0;
        for (const QVariant& count : extra) {
            const quint64 value = toCount(count);
            // Tests the room left before adding, so the sum stops at the largest quint64 instead
            // of wrapping around.
            sum = value > std::numeric_limits<quint64>::max() - sum ? std::numeric_limits<quint64>::max() : sum + value;
        }
        const int last = m_entries.size() - 1;
        setCell(last, NumRequestsRole, QVariant::fromValue<quint64>(sum));
        setIdentity(last, Kind::SplitDns);
    }

    // Read only now, after the table has its final size and m_isExtraDns its new value.
    const int summary = summaryRow();
    const quint64 blocked = toCount(state.value(QStringLiteral("blockedRequests")));
    if (blocked == 0) {
        // Nothing was blocked: every share is 0. The summary row is addressed by
        // its index so that reported continents keep their own rows.
        for (int row : {0, 1, 2, summary}) {
            setCell(row, NumRequestsRole, QVariant::fromValue<quint64>(0));
            setCell(row, PercentRequestsRole, QVariant::fromValue<quint64>(0));
        }
        setIdentity(summary, Kind::Summary);
        // The loop leaves row just behind the last continent, which is where the user's list goes.
        int row = 3;
        for (auto it = geo.cbegin(); it != geo.cend(); ++it, ++row) {
            setCell(row, NumRequestsRole, QVariant::fromValue<quint64>(toCount(it.value())));
            setCell(row, PercentRequestsRole, QVariant::fromValue<quint64>(0));
            setIdentity(row, Kind::Continent, it.key());
            // Has to follow setIdentity, because the colour is looked up by the key of the row's
            // current identity.
            addToEntryColor(index(row, 1));
        }
        if (hasUser) {
            setCell(row, NumRequestsRole, QVariant::fromValue<quint64>(0));
            setCell(row, PercentRequestsRole, QVariant::fromValue<quint64>(0));
            setIdentity(row, Kind::UserList);
            addToEntryColor(index(row, 1));
        }
    } else {
        // One step serves all the shares below, so fractions lost in the fixed filters can still
        // raise a continent or the user's list.
        PercentageStep percent(blocked);
        // This order decides who gets the rounded-up point, and it is not the row order: with 1 of
        // 3 blocked requests each, basic and family get 33 and media gets 34. The summary's share
        // is exactly 100 and leaves the carry as it was.
        const struct {
            const char* key;
            int row;
        } categories[] = {
            {"blockedByBasic", 0},
            {"blockedByFamily", 2},
            {"blockedByMedia", 1},
            {"blockedRequests", summary},
        };
        for (const auto& category : categories) {
            const quint64 value = toCount(state.value(QString::fromLatin1(category.key)));
            if (category.row == summary)
                setIdentity(summary, Kind::Summary);
            setCell(category.row, NumRequestsRole, QVariant::fromValue<quint64>(value));
            setCell(category.row, PercentRequestsRole, QVariant::fromValue<quint64>(percent(value)));
        }
        int row = 3;
        // QVariantMap iterates in ascending key order, so the same statistics give the same rows
        // and the same rounding.
        for (auto it = geo.cbegin(); it != geo.cend(); ++it, ++row) {
            const quint64 value = toCount(it.value());
            setCell(row, NumRequestsRole, QVariant::fromValue<quint64>(value));
            setCell(row, PercentRequestsRole, QVariant::fromValue<quint64>(percent(value)));
            setIdentity(row, Kind::Continent, it.key());
            addToEntryColor(index(row, 1));
        }
        if (hasUser) {
            const quint64 value = toCount(state.value(QStringLiteral("blockedByUser")));
            setCell(row, NumRequestsRole, QVariant::fromValue<quint64>(value));
            setCell(row, PercentRequestsRole, QVariant::fromValue<quint64>(percent(value)));
            setIdentity(row, Kind::UserList);
            addToEntryColor(index(row, 1));
        }
    }

    // The summary and split DNS texts quote the total. Their own counts may be unchanged, in which
    // case setCell sent nothing, so they are announced here.
    if (m_totalRequests != oldTotal) {
        const int first = m_isExtraDns ? m_entries.size() - 2 : m_entries.size() - 1;
        Q_EMIT dataChanged(index(first, 1), index(m_entries.size() - 1, 1), {Qt::DisplayRole});
    }

    // Sent after every call, changed or not. Only rows that stand for a filter are included.
    QVariantMap percents;
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.kind == Kind::Summary || entry.kind == Kind::SplitDns || entry.kind == Kind::Empty)
            continue;
        percents.insert(keyOf(entry), QVariant::fromValue<quint64>(entry.percentRequests));
    }
    Q_EMIT percentsChanged(percents);
}

// An unknown key gives an empty string, as in labelOf below.
QString FiltersModel::colorOf(const QString& key) const
{
    for (const Entry& entry : m_entries) {
        if (keyOf(entry) == key)
            return entry.color;
    }
    return QString();
}

QString FiltersModel::labelOf(const QString& key) const
{
    for (const Entry& entry : m_entries) {
        if (keyOf(entry) == key)
            return labelOf(entry);
    }
    return QString();
}

bool FiltersModel::isExtraDns() const
{
    return m_isExtraDns;
}

void FiltersModel::addToEntryColor(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return;
    const QString name = keyOf(m_entries.at(index.row()));
    auto known = m_colors.constFind(name);
    QString color;
    // A continent that disappears and later returns gets its earlier colour, because its key stays
    // in m_colors when the row is removed.
    if (known != m_colors.cend()) {
        color = known.value();
    } else {
        // 2^24 colours against a handful in use: the loop ends after a draw or two.
        do {
            // The mask keeps 24 bits, and the number is padded to six hex digits: 0xAB becomes
            // "#0000ab".
            const quint32 rgb = QRandomGenerator::global()->generate() & 0xFFFFFFu;
            color = QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
        } while (m_usedColors.contains(color));
        m_colors.insert(name, color);
        m_usedColors.insert(color);
    }
    // A reused row may still hold the colour of its former continent, so the colour is set even
    // when it was known. The parameter hides the method index(), hence this->.
    setData(this->index(index.row(), 1), color, ColorRole);
}
