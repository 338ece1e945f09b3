#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace Utils {

struct ReadResult
{
    QByteArray data;
    bool ok = false;
    QString error; // the file system's error text when !ok
};

// Reads the whole file (also a ":/" resource).
ReadResult readFile(const QString& path);

struct JsonResult
{
    QJsonDocument document; // null when !ok
    bool ok = false;
    QString error; // the parser's error text when !ok
};

// Parses untrusted JSON text. Like QJsonDocument::fromJson, but a text with an
// object holding the same member name twice is refused with the error
// "duplicate key": Qt 5.15's parser leaks the replaced value of such members,
// so a peer could otherwise grow our memory without bound.
JsonResult parseJson(const QByteArray& text);

// True when some object of the (possibly malformed) JSON text repeats a member
// name (after resolving escapes) or holds a NUL character in a name. Scanning stops at a depth that
// QJsonDocument refuses anyway.
bool hasDuplicateKeys(const QByteArray& text);

// The control token in `text` (a token file, or the output of the Permission
// tool): 64 lower-case hex digits, then at most a line break. Empty for
// anything else.
QByteArray parseToken(const QByteArray& text);

// The token of the file at `path` (read at most 128 bytes); empty when it
// cannot be read or holds no token.
QByteArray readToken(const QString& path);
// The strings of a JSON array; other items and other values are skipped.
QStringList stringList(const QJsonValue& value);

// The locale whose catalogue the application loads: German for German, English
// for every other locale (also "C" and languages without a catalogue), so that
// no untranslated source text reaches a user.
QLocale catalogueLocale(const QLocale& locale);

} // namespace Utils
