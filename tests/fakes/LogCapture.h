#pragma once

#include "core/AppLog.h"

#include <QString>
#include <QStringList>

#include <mutex>

// Records every line logged while it exists (messages without the time stamp and level).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Messages in the order logged, e.g. "🔌 connection: connecting → connected".
    QStringList messages() const;
    QStringList messages(AppLog::Level level) const;
    bool contains(const QString &message) const;
    // Messages that start with `prefix`.
    QStringList startingWith(const QString &prefix) const;
    void clear();

private:
    struct Entry {
        AppLog::Level level;
        QString message;
    };
    mutable std::mutex m_mutex;
    QList<Entry> m_entries;
    int m_observer = 0;
};
