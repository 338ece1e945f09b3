/*
 * Turns typed domain names into their stored form or a translated refusal, words the reasons for a
 * block, and computes how long a pause until tomorrow lasts. The functions keep no state and do
 * not call each other; they share only the translation helper.
 */
#include "userlists.h"

#include <QCoreApplication>

namespace UserLists {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("UserLists", text);
}

// Expects lower-cased input. Letters outside ASCII are refused, so an international name must come
// in its "xn--" form.
bool labelChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

} // namespace

Entry normalize(const QString& input)
{
    // " *.Example.COM. " becomes "example.com". Blanks go first, or they would hide the prefix and
    // the final dot.
    QString name = input.trimmed().toLower();
    if (name.startsWith(QLatin1String("*."))) name.remove(0, 2);
    // Removes one dot only: "a.." leaves "a.", which the check after the loop refuses.
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    if (name.isEmpty()) return {QString(), tr("Enter a domain name such as example.com.")};
    if (name.size() > 253) return {QString(), tr("A domain name has at most 253 characters.")};
    // Characters since the last dot; 0 at a dot means an empty part.
    int label = 0;
    for (const QChar c : qAsConst(name)) {
        if (c == QLatin1Char('.')) {
            if (label == 0) return {QString(), tr("A domain name has no empty parts between dots.")};
            label = 0;
        } else if (!labelChar(c)) {
            return {QString(), tr("Use only letters a–z, digits, '-' and '_' between the dots.")};
        } else if (++label > 63) {
            return {QString(), tr("A part between dots has at most 63 characters.")};
        }
    }
    if (label == 0) return {QString(), tr("A domain name has no empty parts between dots.")};
    return {name, QString()};
}

// Keeps the order and any repeats; an unknown key passes through unchanged.
QString reasonsText(const QStringList& reasons)
{
    QStringList words;
    for (const QString& reason : reasons) {
        if (reason == QLatin1String("basic"))
            words.append(tr("Basic filter"));
        else if (reason == QLatin1String("family"))
            words.append(tr("Family filter"));
        else if (reason == QLatin1String("media"))
            words.append(tr("Social media filter"));
        else if (reason == QLatin1String("user"))
            words.append(tr("Your block list"));
        else if (reason == QLatin1String("canary"))
            words.append(tr("Browser bypass check")); // a canary name answered by the service
        else
            words.append(reason); // a continent, named as in the statistics table
    }
    return words.join(QStringLiteral(", "));
}

qint64 secondsUntilTomorrow(const QDateTime& now)
{
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), now.timeSpec());
    // Half a second before midnight secsTo() gives 0, raised to 1; a 25-hour day is cut to 86400.
    return qBound<qint64>(1, now.secsTo(midnight), 86400);
}

} // namespace UserLists
