/*
 * Registers an observer with AppLog for the lifetime of the object; each line it receives is cut
 * down to its message and appended to a list under a mutex, and the queries copy from that list
 * under the same mutex.
 */
#include "LogCapture.h"

LogCapture::LogCapture()
{
    m_observer = AppLog::addObserver([this](AppLog::Level level, const QString &line) {
        // "<time> [LEVEL] message": keep the message only.
        const qsizetype close = line.indexOf(QLatin1String("] "));
        std::lock_guard lock(m_mutex);
        // The first "] " ends the level, so "<time> [INFO] a] b" is stored as "a] b"; a line
        // without that mark is kept whole.
        m_entries.append({level, close < 0 ? line : line.mid(close + 2)});
    });
}

LogCapture::~LogCapture()
{
    AppLog::removeObserver(m_observer);
}

QStringList LogCapture::messages() const
{
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const Entry &entry : m_entries)
        result.append(entry.message);
    return result;
}

QStringList LogCapture::messages(AppLog::Level level) const
{
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const Entry &entry : m_entries) {
        if (entry.level == level)
            result.append(entry.message);
    }
    return result;
}

bool LogCapture::contains(const QString &message) const
{
    // Matches a whole message, not a part of one. messages() takes the lock, and the mutex is not
    // recursive, so locking here too would deadlock.
    return messages().contains(message);
}

QStringList LogCapture::startingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &message : messages()) {
        if (message.startsWith(prefix))
            result.append(message);
    }
    return result;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}
