/*
 * Mirrors an in-memory list to a file: the list is the authority, and the file follows either by
 * one appended line or by a full rewrite. Loading numbers the entries from 1 in file order, so
 * sequence numbers hold only for this object's lifetime and are not written out. Overflow, removal
 * and the repair of a broken last line go through save().
 */
#include "telemetry/PersistentEventQueue.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <QSet>

// A capacity below 1 is raised to 1, or an appended entry would be dropped at once. Loading comes
// last because it needs the path, the capacity and the label.
PersistentEventQueue::PersistentEventQueue(QString filePath, int capacity, QString label)
    : m_filePath(std::move(filePath))
    , m_capacity(qMax(1, capacity))
    , m_label(std::move(label))
{
    load();
}

void PersistentEventQueue::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool endsCleanly = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Only the last line can lack its newline, so after the loop this tells whether the file
        // ended mid-line; an empty file counts as clean.
        endsCleanly = line.endsWith('\n');
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            m_entries.append({m_nextSequence++, document.object()});
    }
    file.close();
    // Rewrite a file cut short mid-line, or appended lines would join the broken one.
    if (m_entries.size() > m_capacity || !endsCleanly) {
        dropOverflow();
        save();
    }
}

void PersistentEventQueue::dropOverflow()
{
    const qsizetype excess = m_entries.size() - m_capacity;
    if (excess <= 0)
        return;
    m_entries.remove(0, excess);
    AppLog::info(QStringLiteral("📊 %1 queue full, dropped %2 oldest").arg(m_label).arg(excess));
}

void PersistentEventQueue::append(const QJsonObject &object)
{
    m_entries.append({m_nextSequence++, object});
    // The dropped entry is the first line of the file, which appending cannot remove, so overflow
    // needs a rewrite.
    if (m_entries.size() > m_capacity) {
        dropOverflow();
        save();
        return;
    }
    // The common case adds one line instead of rewriting the file.
    AppPaths::ensurePrivateDirectory(QFileInfo(m_filePath).path());
    QFile file(m_filePath);
    const bool created = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // The new entry is already in the list, so the rewrite includes it.
        save();
        return;
    }
    if (created)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

QList<PersistentEventQueue::Entry> PersistentEventQueue::front(int count) const
{
    return m_entries.mid(0, qMax(0, count));
}

void PersistentEventQueue::remove(const QList<quint64> &sequences)
{
    const QSet<quint64> gone(sequences.cbegin(), sequences.cend());
    const qsizetype removed = m_entries.removeIf([&](const Entry &entry) { return gone.contains(entry.sequence); });
    if (removed > 0)
        save();
}

void PersistentEventQueue::clear()
{
    m_entries.clear();
    QFile::remove(m_filePath);
}

void PersistentEventQueue::save()
{
    if (m_entries.isEmpty()) {
        QFile::remove(m_filePath);
        return;
    }
    // Events carry identifiers of the install and the user: the folder and the file are owner-only.
    AppPaths::ensurePrivateDirectory(QFileInfo(m_filePath).path());
    QByteArray bytes;
    for (const Entry &entry : std::as_const(m_entries))
        bytes += QJsonDocument(entry.object).toJson(QJsonDocument::Compact) + '\n';
    AppPaths::writeOwnerOnlyFile(m_filePath, bytes);
}
