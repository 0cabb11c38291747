/*
 * Carries one user's room snapshot between memory and its table. entity() describes the table,
 * fromRow rebuilds a record from a fetched row, and storedValues gives the values to write; all
 * three rely on the same attribute order. The setters note a change and signal it when a value
 * differs.
 */
#include "store/MatrixRoomSnapshot.h"

#include "store/EntityDescription.h"
#include "store/StoreStatement.h"

MatrixRoomSnapshot::MatrixRoomSnapshot(const QString &userId, qint64 schemaVersion, const QByteArray &snapshotData,
                                       const QDateTime &updatedAt)
    : m_userId(userId)
    , m_schemaVersion(schemaVersion)
    , m_snapshotData(snapshotData)
    , m_updatedAt(updatedAt)
{
}

const EntityDescription &MatrixRoomSnapshot::entity()
{
    static const EntityDescription description{
        QStringLiteral("MatrixRoomSnapshot"),
        QStringList{QStringLiteral("userId"), QStringLiteral("schemaVersion"), QStringLiteral("snapshotData"),
                    QStringLiteral("updatedAt")},
        QList<int>{},
        QStringLiteral("userId"),
        &MatrixRoomSnapshot::fromRow,
    };
    return description;
}

std::shared_ptr<PersistentModel> MatrixRoomSnapshot::fromRow(const StoreStatement &row)
{
    // Columns are one ahead of the attribute positions because column 0 holds the key: updatedAt
    // is attribute 3 and column 4.
    return std::make_shared<MatrixRoomSnapshot>(row.text(1), row.integer(2), row.bytes(3),
                                                QDateTime::fromMSecsSinceEpoch(row.integer(4), Qt::UTC));
}

// An invalid date is written as 0 and reads back as the start of 1970 in UTC, a valid date.
QVariantList MatrixRoomSnapshot::storedValues() const
{
    // Required values are never written as NULL: empty text and empty bytes stay empty.
    return QVariantList{
        m_userId.isNull() ? QStringLiteral("") : m_userId,
        m_schemaVersion,
        m_snapshotData.isNull() ? QByteArray("") : m_snapshotData,
        m_updatedAt.isValid() ? m_updatedAt.toMSecsSinceEpoch() : qint64(0),
    };
}

void MatrixRoomSnapshot::setUserId(const QString &value)
{
    // Null and empty text compare equal, so switching between them counts as no change;
    // storedValues writes both alike.
    if (m_userId == value)
        return;
    m_userId = value;
    noteChange();
    emit userIdChanged();
}

void MatrixRoomSnapshot::setSchemaVersion(qint64 value)
{
    if (m_schemaVersion == value)
        return;
    m_schemaVersion = value;
    noteChange();
    emit schemaVersionChanged();
}

void MatrixRoomSnapshot::setSnapshotData(const QByteArray &value)
{
    if (m_snapshotData == value)
        return;
    m_snapshotData = value;
    noteChange();
    emit snapshotDataChanged();
}

void MatrixRoomSnapshot::setUpdatedAt(const QDateTime &value)
{
    if (m_updatedAt == value)
        return;
    m_updatedAt = value;
    noteChange();
    emit updatedAtChanged();
}
