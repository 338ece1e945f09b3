/*
 * Stores entries oldest first and builds the shown text by walking them backwards, anew on each
 * read.
 */
#include "loglines.h"

void LogLines::setKeepLines(int keep)
{
    if (keep == m_keepLines) return;
    m_keepLines = keep;
    Q_EMIT keepLinesChanged();
    if (m_keepLines <= 0 || m_lines.size() <= m_keepLines) return;
    // With 20 entries and a new limit of 5, the 15 at the front, the oldest, go.
    m_lines.erase(m_lines.begin(), m_lines.begin() + (m_lines.size() - m_keepLines));
    Q_EMIT textChanged();
}

QString LogLines::text() const
{
    QString text;
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
        text += QStringLiteral("<p style=\"margin-top:0px; margin-bottom:0px;\">") + *it + QStringLiteral("</p>");
    return text;
}

void LogLines::append(const QString& entry)
{
    m_lines.append(entry);
    if (m_lines.size() > m_keepLines) m_lines.removeFirst();
    Q_EMIT textChanged();
}
