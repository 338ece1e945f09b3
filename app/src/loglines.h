#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The developer screen's log: the newest entries (rich text, as the log back end formats them),
// shown newest first. Main thread only.
class LogLines : public QObject
{
    Q_OBJECT
    // How many entries to keep; 20 at first. Lowering it above 0 drops the oldest at once; 0 keeps
    // the count the view has (each new entry then replaces the oldest).
    Q_PROPERTY(int keepLines READ keepLines WRITE setKeepLines NOTIFY keepLinesChanged)
    // The entries newest first, one paragraph each.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int count READ count NOTIFY textChanged)
    Q_PROPERTY(QStringList lines READ lines NOTIFY textChanged)

public:
    using QObject::QObject;

    int keepLines() const { return m_keepLines; }
    void setKeepLines(int keep);
    QString text() const;
    int count() const { return m_lines.size(); }
    // The entries, oldest first.
    QStringList lines() const { return m_lines; }

    // Adds an entry; past keepLines the oldest goes.
    void append(const QString& entry);

Q_SIGNALS:
    void keepLinesChanged();
    void textChanged();

private:
    QStringList m_lines; // oldest first
    int m_keepLines = 20;
};
