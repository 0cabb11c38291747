#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// A first-in first-out list of JSON objects kept in one file (one compact object per line), so what
// was queued survives a restart. It holds at most `capacity` entries: past that the oldest go, with an
// INFO line. Entries carry a sequence number so an upload can remove exactly what it sent, even when
// newer entries arrived or older ones were dropped meanwhile. Not thread-safe; owned by one client.
class PersistentEventQueue
{
public:
    struct Entry {
        quint64 sequence = 0;
        QJsonObject object;
    };

    // Loads `filePath` when it exists; lines that are not JSON objects are skipped. `label` names the
    // queue in the drop line ("📊 <label> queue full, dropped <n> oldest").
    PersistentEventQueue(QString filePath, int capacity, QString label);

    void append(const QJsonObject &object);
    // The oldest `count` entries, left in the queue.
    QList<Entry> front(int count) const;
    // Removes the entries with these sequence numbers (those already gone are ignored).
    void remove(const QList<quint64> &sequences);
    // Empties the queue and deletes its file.
    void clear();

    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    int capacity() const { return m_capacity; }

private:
    void load();
    void save();
    void dropOverflow();

    QString m_filePath;
    int m_capacity;
    QString m_label;
    QList<Entry> m_entries;
    quint64 m_nextSequence = 1;
};
