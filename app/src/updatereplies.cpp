/*
 * Turns update-server replies into checked values, treating bad input as absent. Both list readers
 * get their elements from readArray() and their ids from readId(), so an unusable body looks like
 * an empty list; the header reader works alone with a pattern.
 */
#include "updatereplies.h"

#include "utils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QVersionNumber>

namespace UpdateReplies {
namespace {

// Ids travel as JSON numbers, that is doubles: only whole numbers that a double
// holds exactly count, and 0 or below names nothing on the server.
std::optional<qint64> readId(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    constexpr double kMaxExact = 9007199254740992.0; // 2^53
    // Written as a negated range so that NaN fails too; the check must precede the cast, which is
    // undefined for values qint64 cannot hold.
    if (!(number >= 1.0 && number <= kMaxExact)) return std::nullopt;
    const auto id = static_cast<qint64>(number);
    // The cast drops fractions: 1.5 becomes 1, which differs from 1.5 and is refused.
    if (static_cast<double>(id) != number) return std::nullopt;
    return id;
}

QJsonArray readArray(const QByteArray& body)
{
    const Utils::JsonResult parsed = Utils::parseJson(body);
    if (!parsed.ok || !parsed.document.isArray()) return {};
    return parsed.document.array();
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
    }
    return true;
}

} // namespace

PackageListResult newestPackage(const QByteArray& body, const QString& current)
{
    PackageListResult result;
    const QJsonArray packages = readArray(body);
    if (packages.isEmpty()) return result;
    result.empty = false;

    QString newest = current;
    QVersionNumber newestNumber = QVersionNumber::fromString(newest);
    for (const QJsonValue& element : packages) {
        // An element that is not an object becomes an empty object, so its members fail the checks
        // below.
        const QJsonObject package = element.toObject();
        const QJsonValue version = package.value(QLatin1String("version"));
        const std::optional<qint64> id = readId(package.value(QLatin1String("id")));
        // An entry without a usable id is skipped before the comparison, so it cannot raise the
        // bar and hide a lower version that has one.
        if (!version.isString() || !id) continue;
        const QVersionNumber number = QVersionNumber::fromString(version.toString());
        // With current "1.2.0" and a list of "1.10.0", "1.3.0", "1.10.0", the first entry wins
        // since 10 > 2 numerically; 1.3.0 is lower, and the repeat is not strictly greater.
        if (number > newestNumber) {
            newest = version.toString();
            newestNumber = number;
            result.newest = NewestPackage{newest, *id};
        }
    }
    // A version that compares greater always differs as text from `current`.
    return result;
}

std::optional<InstallerFile> firstDiskImage(const QByteArray& body)
{
    for (const QJsonValue& element : readArray(body)) {
        const QJsonObject file = element.toObject();
        const QJsonValue name = file.value(QLatin1String("file_name"));
        if (!name.isString() || !name.toString().endsWith(QLatin1String(".dmg"), Qt::CaseSensitive)) continue;
        const std::optional<qint64> id = readId(file.value(QLatin1String("id")));
        if (!id) return std::nullopt; // the first image is the one; a broken entry ends the search
        InstallerFile installer{*id, name.toString(), {}};
        const QJsonValue sha = file.value(QLatin1String("file_sha256"));
        // A missing or malformed digest does not discard the file; sha256 just stays empty.
        if (sha.isString() && isSha256Hex(sha.toString())) installer.sha256 = sha.toString().toLower();
        return installer;
    }
    return std::nullopt;
}

std::optional<QString> fileNameFromContentDisposition(const QString& header)
{
    // The closing quote and semicolon are both required, and a slash cannot match:
    // filename="app-1.2.dmg"; gives app-1.2.dmg, while filename="../app.dmg"; gives nothing.
    static const QRegularExpression pattern(QStringLiteral("filename=\"([\\w.\\d-]+)\";"));
    const QRegularExpressionMatch match = pattern.match(header);
    if (!match.hasMatch()) return std::nullopt;
    const QString name = match.captured(1);
    // For ".." the count of dots and the size are both 2, so it is refused; "a.b" has 1 dot in 3
    // characters and passes.
    if (name.count(QLatin1Char('.')) == name.size()) return std::nullopt;
    return name;
}

} // namespace UpdateReplies
