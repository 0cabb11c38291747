/*
 * Keeps the rooms of each user across launches by writing an encoded snapshot into an on-device
 * record keyed by user id. Saving, loading and removing fetch that user's records through one
 * shared query, so they agree on which record counts. A load that finds no record turns to the
 * older copy in the user defaults, which passes through the ordinary save on its way into the
 * store. The context has to be set first; without one, saves and loads only log and removal
 * reaches the older copy alone. Store exceptions end in one reporting helper.
 */
#include "session/RoomSnapshotStore.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "platform/UserDefaults.h"
#include "store/FetchDescriptor.h"
#include "store/MatrixRoomSnapshot.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"

#include <QDateTime>

namespace {

// How the log lines name the on-device store.
const QString storeName = QStringLiteral("SQLite");

// The records of `userId`, newest first. Two are enough: a second one is a duplicate to drop.
QList<std::shared_ptr<MatrixRoomSnapshot>> recordsOf(ModelContext &context, const QString &userId)
{
    // The order matters: callers keep first() and remove what follows it, so without the sort a
    // stale record could win over the current one.
    return context.fetch<MatrixRoomSnapshot>(FetchDescriptor()
                                                 .whereEqual(QStringLiteral("userId"), userId)
                                                 .sortBy(QStringLiteral("updatedAt"), FetchDescriptor::Order::reverse)
                                                 .limit(2));
}

// Inside a catch block: reports the store failure being handled under `site` and logs it as the
// failed `step` ("save", "load", "remove") for `userId`.
void reportStoreFailure(SiteLabel site, const QString &step, const QString &userId)
{
    // Set only while a handler is active, which is why this must be called from a catch block. It
    // is taken once so that the report and the log line describe the same failure.
    const std::exception_ptr failure = std::current_exception();
    captureNonFatal(failure, site);
    AppLog::info(QStringLiteral("⚠️ room snapshot ") + step + QStringLiteral(" failed for ") + userId
                 + QStringLiteral(": ") + errorText(failure));
}

} // namespace

QString RoomSnapshotStore::legacyRoomSnapshotKey(const std::optional<QString> &userId)
{
    return QStringLiteral("kestrel9.roomSnapshot.") + userId.value_or(QString());
}

void RoomSnapshotStore::saveRoomSnapshot(const StoredRoomSnapshot &snapshot, const QString &userId)
{
    const QByteArray json = snapshot.encoded();
    if (!m_modelContext) {
        AppLog::info(QStringLiteral("⚠️ room snapshot not saved - no ") + storeName + QStringLiteral(" context for ")
                     + userId);
        return;
    }
    try {
        // An existing record is rewritten in place and a new one is inserted only when there is
        // none, which keeps one record per user.
        const QList<std::shared_ptr<MatrixRoomSnapshot>> records = recordsOf(*m_modelContext, userId);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (records.isEmpty()) {
            m_modelContext->insert(std::make_shared<MatrixRoomSnapshot>(userId, snapshot.schemaVersion, json, now));
        } else {
            const std::shared_ptr<MatrixRoomSnapshot> &newest = records.first();
            newest->setSchemaVersion(snapshot.schemaVersion);
            newest->setSnapshotData(json);
            newest->setUpdatedAt(now);
            for (qsizetype i = 1; i < records.size(); ++i)
                m_modelContext->remove(records.at(i));
        }
        // Comes after the removals, so the new content and the dropped duplicate go out in one
        // save.
        m_modelContext->save();
    } catch (...) {
        reportStoreFailure("MatrixSession.saveRoomSnapshot", QStringLiteral("save"), userId);
    }
}

std::optional<StoredRoomSnapshot> RoomSnapshotStore::loadRoomSnapshot(const QString &userId)
{
    // Leaves before the migration as well: without a context saveRoomSnapshot would store nothing,
    // yet the migration would still remove the older copy.
    if (!m_modelContext) {
        AppLog::info(QStringLiteral("⚠️ room snapshot not loaded - no ") + storeName
                     + QStringLiteral(" context for ") + userId);
        return std::nullopt;
    }
    try {
        const QList<std::shared_ptr<MatrixRoomSnapshot>> records = recordsOf(*m_modelContext, userId);
        for (qsizetype i = 1; i < records.size(); ++i)
            m_modelContext->remove(records.at(i));
        // An ordinary load finds one record and writes nothing; only a dropped duplicate needs a
        // save.
        if (records.size() > 1)
            m_modelContext->save();
        if (!records.isEmpty()) {
            const std::shared_ptr<MatrixRoomSnapshot> &newest = records.first();
            if (std::optional<StoredRoomSnapshot> snapshot = StoredRoomSnapshot::decode(newest->snapshotData()))
                return snapshot;
            // Deleted so that it cannot fail again; the sync brings the rooms back.
            AppLog::info(QStringLiteral("⚠️ room snapshot corrupt for ") + userId + QStringLiteral(" - deleting"));
            m_modelContext->remove(newest);
            m_modelContext->save();
            // The older copy is not consulted in this call. With the record gone, the next load
            // falls through to the migration.
            return std::nullopt;
        }
    } catch (...) {
        reportStoreFailure("MatrixSession.loadRoomSnapshot", QStringLiteral("load"), userId);
        return std::nullopt;
    }
    // Reached only when the fetch succeeded and found no record, so a stored record takes
    // precedence over the older copy.
    return migrateLegacyRoomSnapshot(userId);
}

std::optional<StoredRoomSnapshot> RoomSnapshotStore::migrateLegacyRoomSnapshot(const QString &userId)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = legacyRoomSnapshotKey(userId);
    const QVariant stored = defaults.value(key);
    // An invalid QVariant means that the key is absent, which is the usual case once the copy has
    // been moved.
    if (!stored.isValid())
        return std::nullopt;
    std::optional<StoredRoomSnapshot> snapshot = StoredRoomSnapshot::decode(stored.toByteArray());
    if (snapshot) {
        saveRoomSnapshot(*snapshot, userId);
        AppLog::info(QStringLiteral("📋 migrated legacy room snapshot to ") + storeName + QStringLiteral(" rooms=")
                     + QString::number(snapshot->roomOrder.size()));
    } else {
        AppLog::info(QStringLiteral("⚠️ legacy room snapshot corrupt for ") + userId + QStringLiteral(" - deleting"));
    }
    defaults.remove(key);
    return snapshot;
}

void RoomSnapshotStore::removeRoomSnapshot(const QString &userId)
{
    // Done before the context check, so that the older copy goes even without a store; left
    // behind, it would be migrated back by a later load.
    UserDefaults::standard().remove(legacyRoomSnapshotKey(userId));
    if (!m_modelContext)
        return;
    try {
        const QList<std::shared_ptr<MatrixRoomSnapshot>> records = recordsOf(*m_modelContext, userId);
        if (records.isEmpty())
            return;
        for (const auto &record : records)
            m_modelContext->remove(record);
        m_modelContext->save();
    } catch (...) {
        reportStoreFailure("MatrixSession.removeRoomSnapshot", QStringLiteral("remove"), userId);
    }
}
