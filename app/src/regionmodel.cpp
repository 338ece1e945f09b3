/*
 * Lists the continents named in a bundled JSON resource and keeps two layers of choice for them:
 * the committed flag in m_regions and, above it, a pending one in m_pending, keyed by name. A
 * write through RegionTransactionRole enters the pending layer and restarts a timer; on timeout
 * onSendNewState() folds that layer into the regions and emits the whole list as text.
 * restoreState() reads such a text back and commits it through CommitCheckedRole, without emitting
 * newState.
 */
#include "regionmodel.h"

#include "logging.h"
#include "utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {
const char kDataFile[] = ":/3rdparty/country-json/src/country-by-continent.json";
} // namespace

// The resources live in a static library: pull them in explicitly. Must stay
// outside any namespace.
static void initRegionResources()
{
    // Without this reference the linker may drop the library's resource object, and paths under
    // ":/" would not be found.
    Q_INIT_RESOURCE(velnor_app_data);
}

QString Region::type() const
{
    switch (kind) {
    case Continent:
        return QStringLiteral("continent");
    case Country:
        return QStringLiteral("country");
    // kind is a plain int, so the compiler does not limit it to the two enum values.
    default:
        return QString();
    }
}

RegionModel::RegionModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_sendTimer(new QTimer(this))
{
    initRegionResources();
    const Utils::ReadResult file = Utils::readFile(QString::fromLatin1(kDataFile));
    // Without the file the model stays empty and the timer unconnected. The timer then never
    // starts either, since setData() starts it and refuses rows of an empty model.
    if (!file.ok) {
        qCCritical(lcRegions) << file.error;
        return;
    }

    QSet<QString> names;
    const QJsonArray countries = QJsonDocument::fromJson(file.data).array();
    for (const QJsonValue& country : countries)
        names.insert(country.toObject().value(QStringLiteral("continent")).toString());
    // The set leaves one entry for each continent, but in no dependable order; sorting gives the
    // rows fixed places.
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList quoted;
    for (const QString& name : qAsConst(sorted))
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    qCDebug(lcRegions).noquote() << QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')');

    m_regions.clear();
    for (const QString& name : qAsConst(sorted)) {
        // Only the name is set, so each region is an unchecked continent with parent -1 and an
        // empty abbreviation. restoreState() compares the abbreviation too.
        Region region;
        region.name = name;
        m_regions.append(region);
    }

    m_sendTimer->setSingleShot(true);
    connect(m_sendTimer, &QTimer::timeout, this, &RegionModel::onSendNewState);
}

int RegionModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_regions.size();
}

QVariant RegionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_regions.size())
        return QVariant();
    const Region& region = m_regions.at(index.row());
    switch (role) {
    case RegionNameRole:
        return region.name;
    case FullNameRole:
        return fullName(region);
    case RegionCheckedRole: {
        // A pending choice hides the committed one, so the view shows a click at once.
        const auto pending = m_pending.constFind(region.name);
        const bool shown = pending != m_pending.cend() ? pending.value() : region.checked;
        return shown ? int(Qt::Checked) : int(Qt::Unchecked);
    }
    case RegionParentRole:
        return region.parent;
    default:
        return QVariant();
    }
}

bool RegionModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_regions.size())
        return false;
    Region& region = m_regions[index.row()];
    switch (role) {
    case CommitCheckedRole:
        region.checked = value.toBool();
        // While a pending choice exists, the shown state does not change.
        if (!m_pending.contains(region.name))
            Q_EMIT dataChanged(index, index, {CommitCheckedRole, RegionCheckedRole});
        return true;
    case RegionTransactionRole:
        // The committed flag waits for the timer, so stateText() still gives the old choice. A
        // second write for the same region replaces the first.
        m_pending.insert(region.name, value.toBool());
        Q_EMIT dataChanged(index, index, {RegionTransactionRole, RegionCheckedRole});
        // Starting a running timer begins the wait anew: with 10000 ms, writes at 0 s and 4 s lead
        // to one newState at 14 s that carries both.
        m_sendTimer->start(m_sendInterval);
        return true;
    default:
        return QAbstractListModel::setData(index, value, role);
    }
}

Qt::ItemFlags RegionModel::flags(const QModelIndex& index) const
{
    // The root stays without item flags, as views and the model tester expect.
    if (!index.isValid())
        return QAbstractListModel::flags(index);
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

QHash<int, QByteArray> RegionModel::roleNames() const
{
    // FullNameRole and CommitCheckedRole get no name here, so delegates cannot reach them by name.
    return {
        {RegionNameRole, "regionName"},
        {RegionCheckedRole, "regionChecked"},
        {RegionTransactionRole, "regionTransaction"},
        {RegionParentRole, "regionParent"},
    };
}

QString RegionModel::fullName(const Region& region) const
{
    if (region.parent == -1)
        return region.name;
    // A parent outside the list gives an empty name, and the result then starts with "/".
    const QString parentName =
        region.parent >= 0 && region.parent < m_regions.size() ? m_regions.at(region.parent).name : QString();
    return QStringLiteral("%1/%2").arg(parentName, region.name);
}

std::pair<Region, bool> RegionModel::regionByIndex(int row) const
{
    if (row < 0 || row >= m_regions.size())
        return {Region(), false};
    return {m_regions.at(row), true};
}

void RegionModel::onSendNewState()
{
    // The slot can also be called directly; the timer runs on, and its timeout ends here if
    // nothing new is pending.
    if (m_pending.isEmpty())
        return;
    for (Region& region : m_regions) {
        const auto pending = m_pending.constFind(region.name);
        if (pending != m_pending.cend())
            region.checked = pending.value();
    }
    // Cleared before the signal, so a slot that writes a new choice does not lose it. The views
    // need no dataChanged: they already showed the pending values.
    m_pending.clear();
    Q_EMIT newState(stateText());
}

QString RegionModel::stateText() const
{
    QJsonArray array;
    for (const Region& region : m_regions) {
        // QJsonObject writes its members in ascending name order.
        array.append(QJsonObject{
            {QStringLiteral("abbreviation"), region.abbreviation},
            {QStringLiteral("checked"), region.checked},
            {QStringLiteral("name"), region.name},
            {QStringLiteral("type"), region.type()},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void RegionModel::restoreState(const QString& state)
{
    const QJsonArray elements = Utils::parseJson(state.toUtf8()).document.array();
    for (const QJsonValue& value : elements) {
        const QJsonObject element = value.toObject();
        const QString name = element.value(QStringLiteral("name")).toString();
        const QString abbreviation = element.value(QStringLiteral("abbreviation")).toString();
        const bool checked = element.value(QStringLiteral("checked")).toBool();
        for (int row = 0; row < m_regions.size(); ++row) {
            const Region& region = m_regions.at(row);
            if (region.name != name || region.abbreviation != abbreviation)
                continue;
            const QModelIndex idx = index(row);
            // Compared with the shown choice. If true is pending over a committed false, an
            // incoming true writes nothing; an incoming false is committed, but the pending true
            // stays visible and wins when the timer fires.
            if (data(idx, RegionCheckedRole).toBool() != checked)
                setData(idx, checked, CommitCheckedRole);
            break;
        }
    }
}

int RegionModel::sendInterval() const
{
    return m_sendInterval;
}

void RegionModel::setSendInterval(int milliseconds)
{
    // Used from the next write on; a wait that is already running keeps its length.
    m_sendInterval = milliseconds;
}

bool RegionModel::isSendPending() const
{
    return m_sendTimer->isActive();
}
