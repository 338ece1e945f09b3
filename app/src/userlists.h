#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The rules of the user's allow and block lists as the application applies them
// before it sends a list, and the words the screens show for them. The service
// checks the same rules again; an entry is a domain name that covers itself and
// every name below it.
namespace UserLists {

constexpr int kMaxEntries = 2000;

struct Entry {
    QString name;  // the stored form: lower case, no "*." in front, no dot at the end
    QString error; // one translated line when the input is refused
};

// Trims blanks, lower-cases, drops a leading "*." and a trailing dot, then checks
// 1–253 characters and labels of 1–63 letters, digits, '-' or '_'.
Entry normalize(const QString& input);

// "Family filter, Europe, your block list": the service's reason keys ("basic",
// "family", "media", "user" or a continent name) as translated words.
QString reasonsText(const QStringList& reasons);

// Seconds from `now` to the next local midnight, at least 1 and at most one day.
qint64 secondsUntilTomorrow(const QDateTime& now);

} // namespace UserLists
