// Captures every Qt message line of a test process, from any thread, so a test can
// assert the exact lines a class logs. Install with qInstallMessageHandler(MessageCapture::handler).
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <utility>

namespace MessageCapture {

inline QMutex& mutex()
{
    static QMutex m;
    return m;
}

inline QStringList& lines()
{
    static QStringList l;
    return l;
}

inline void handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&mutex());
    lines().append(message);
}

// Every line captured since the last call.
inline QStringList take()
{
    QMutexLocker lock(&mutex());
    return std::exchange(lines(), {});
}

inline int count(const QString& line)
{
    QMutexLocker lock(&mutex());
    return int(lines().count(line));
}

inline bool contains(const QString& fragment)
{
    QMutexLocker lock(&mutex());
    for (const QString& line : lines())
        if (line.contains(fragment)) return true;
    return false;
}

inline QString last()
{
    QMutexLocker lock(&mutex());
    return lines().isEmpty() ? QString() : lines().constLast();
}

} // namespace MessageCapture
