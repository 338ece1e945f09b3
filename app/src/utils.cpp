#include "utils.h"

#include <QJsonArray>

#include <QFile>
#include <QJsonParseError>
#include <QSet>
#include <QVector>

namespace Utils {

namespace {

// Deeper than QJsonDocument's own nesting limit (1024): such texts fail there.
constexpr int kMaxDepth = 1100;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the JSON string starting after the opening quote at pos; leaves pos
// after the closing quote (or at the end of a malformed text). The decoded text
// is only as exact as needed to compare names: escapes are resolved, the rest
// kept as bytes.
QByteArray readString(const QByteArray& text, int& pos)
{
    QByteArray decoded;
    const int size = text.size();
    while (pos < size) {
        const char c = text.at(pos++);
        if (c == '"')
            return decoded;
        if (c != '\\') {
            decoded.append(c);
            continue;
        }
        if (pos >= size)
            break;
        const char escape = text.at(pos++);
        switch (escape) {
        case 'b': decoded.append('\b'); break;
        case 'f': decoded.append('\f'); break;
        case 'n': decoded.append('\n'); break;
        case 'r': decoded.append('\r'); break;
        case 't': decoded.append('\t'); break;
        case 'u': {
            int unit = 0;
            for (int i = 0; i < 4 && pos < size; ++i) {
                const int digit = hexValue(text.at(pos));
                if (digit < 0)
                    break;
                unit = unit * 16 + digit;
                ++pos;
            }
            // Encode the code unit as UTF-8 so that "\u00e4" equals a raw "ä".
            decoded.append(QString(QChar(static_cast<ushort>(unit))).toUtf8());
            break;
        }
        default:
            decoded.append(escape); // \" \\ \/ and anything malformed
            break;
        }
    }
    return decoded;
}

struct Frame
{
    bool isObject = false;
    bool expectName = false;
    QSet<QByteArray> names;
};

} // namespace

ReadResult readFile(const QString& path)
{
    ReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    result.data = file.readAll();
    result.ok = true;
    return result;
}

bool hasDuplicateKeys(const QByteArray& text)
{
    QVector<Frame> stack;
    int pos = 0;
    while (pos < text.size()) {
        const char c = text.at(pos++);
        switch (c) {
        case '{':
        case '[':
            if (stack.size() >= kMaxDepth)
                return false; // QJsonDocument refuses this text by its depth

            stack.append(Frame{c == '{', c == '{', {}});
            break;
        case '}':
        case ']':
            if (!stack.isEmpty())
                stack.removeLast();
            break;
        case ',':
            if (!stack.isEmpty() && stack.last().isObject)
                stack.last().expectName = true;
            break;
        case '"': {
            const QByteArray value = readString(text, pos);
            if (!stack.isEmpty() && stack.last().isObject && stack.last().expectName) {
                Frame& frame = stack.last();
                frame.expectName = false;
                // QJsonDocument cuts a name at a NUL character, so "a\0x" and
                // "a\0y" are the same name to it: treat any such name as a repeat.
                if (value.contains('\0') || frame.names.contains(value))
                    return true;
                frame.names.insert(value);
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

JsonResult parseJson(const QByteArray& text)
{
    JsonResult result;
    if (hasDuplicateKeys(text)) {
        result.error = QStringLiteral("duplicate key");
        return result;
    }
    QJsonParseError error;
    result.document = QJsonDocument::fromJson(text, &error);
    result.ok = error.error == QJsonParseError::NoError;
    if (!result.ok)
        result.error = error.errorString();
    return result;
}

QByteArray parseToken(const QByteArray& text)
{
    constexpr int kDigits = 64;
    QByteArray token = text;
    if (token.endsWith('\n')) token.chop(1);
    if (token.size() != kDigits) return {};
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return token;
}

QByteArray readToken(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parseToken(file.read(128));
}

QStringList stringList(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isString()) out.append(item.toString());
    }
    return out;
}

QLocale catalogueLocale(const QLocale& locale)
{
    return locale.language() == QLocale::German ? locale : QLocale(QLocale::English, QLocale::UnitedStates);
}

} // namespace Utils
