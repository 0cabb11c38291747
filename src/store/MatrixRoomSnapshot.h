#pragma once

#include "store/PersistentModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class StoreStatement;
struct EntityDescription;

// The saved room list of one signed-in Matrix user, so the sidebar can show before the gateway
// connection is up. The session writes and reads the document; this record only carries it.
// `userId` is unique in the store: saving a new record for a user who already has one replaces
// that one's values instead of adding a second row. Read and written on the main thread.
class MatrixRoomSnapshot : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(qint64 schemaVersion READ schemaVersion WRITE setSchemaVersion NOTIFY schemaVersionChanged)
    Q_PROPERTY(QByteArray snapshotData READ snapshotData WRITE setSnapshotData NOTIFY snapshotDataChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)

public:
    MatrixRoomSnapshot(const QString &userId, qint64 schemaVersion, const QByteArray &snapshotData, const QDateTime &updatedAt);

    static const EntityDescription &entity();
    const EntityDescription &entityDescription() const override { return entity(); }
    QVariantList storedValues() const override;

    QString userId() const { return m_userId; }
    // Version of the document's format; chosen and judged by the session.
    qint64 schemaVersion() const { return m_schemaVersion; }
    // UTF-8 JSON, opaque here.
    QByteArray snapshotData() const { return m_snapshotData; }
    QDateTime updatedAt() const { return m_updatedAt; }

    void setUserId(const QString &value);
    void setSchemaVersion(qint64 value);
    void setSnapshotData(const QByteArray &value);
    void setUpdatedAt(const QDateTime &value);

signals:
    void userIdChanged();
    void schemaVersionChanged();
    void snapshotDataChanged();
    void updatedAtChanged();

private:
    static std::shared_ptr<PersistentModel> fromRow(const StoreStatement &row);

    QString m_userId;
    qint64 m_schemaVersion;
    QByteArray m_snapshotData;
    QDateTime m_updatedAt;
};
