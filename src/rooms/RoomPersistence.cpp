/*
 * Saves one room's changes and answers whether a message is already stored. Outside a sync frame
 * persistContext saves at once; inside one it just sets a flag, and the close that brings the
 * depth back to zero does one save for all of them. Store errors are caught and reported here, so
 * callers see no exception from a failed save or fetch.
 */
#include "rooms/RoomPersistence.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"

RoomPersistence::RoomPersistence(const QString &roomId)
    : m_roomId(roomId)
{ }

bool RoomPersistence::storedMessageExists(const QString &msgId)
{
    return storedMatchExists(QStringLiteral("msgId"), msgId, "RoomViewModel.storedMessageExists",
                             QStringLiteral("🧵 duplicate check failed closed room=%1 msg_id=%2: %3"));
}

bool RoomPersistence::storedEventExists(const QString &eventId)
{
    return storedMatchExists(QStringLiteral("matrixEventId"), eventId, "RoomViewModel.storedMessageExists.eventId",
                             QStringLiteral("🧵 own-echo check failed closed room=%1 event_id=%2: %3"));
}

bool RoomPersistence::storedMatchExists(const QString &attribute, const QString &value, const char *site,
                                        const QString &failureLine)
{
    // No context counts as not found, whereas a failed fetch counts as found: without a store
    // there is nothing to duplicate.
    if (!m_modelContext)
        return false;
    try {
        // The room is part of the query, so the same id in another room does not match, and one
        // hit is enough to answer.
        const FetchDescriptor descriptor
            = FetchDescriptor().whereEqual(attribute, value).whereEqual(QStringLiteral("roomId"), m_roomId).limit(1);
        return !m_modelContext->fetch<ChatMessage>(descriptor).isEmpty();
    } catch (...) {
        // Counted as found: a store fault may hide a message, never double one.
        const std::exception_ptr error = std::current_exception();
        captureNonFatal(error, site);
        AppLog::info(failureLine.arg(m_roomId, value, errorText(error)));
        return true;
    }
}

void RoomPersistence::persistContext()
{
    if (!m_modelContext)
        return;
    if (m_batchDepth > 0) {
        m_batchNeedsSave = true;
        return;
    }
    try {
        m_modelContext->save();
    } catch (...) {
        // The window keeps the change, and the context keeps it pending for the next save.
        captureNonFatal(std::current_exception(), "RoomViewModel.persistContext");
    }
}

void RoomPersistence::endSyncBatch(const std::shared_ptr<ModelContext> &context)
{
    try {
        context->save();
    } catch (...) {
        captureNonFatal(std::current_exception(), "RoomViewModel.endSyncBatch");
        return;
    }
    AppLog::info(QStringLiteral("💾 frame save room=") + m_roomId);
}

void RoomPersistence::openSyncFrame()
{
    ++m_batchDepth;
}

void RoomPersistence::closeSyncFrame(const AnimationFreeRunner &withoutAnimations)
{
    // A close without an open frame is ignored, which keeps the depth from going below zero.
    if (m_batchDepth == 0)
        return;
    // The decrement stands first so that it happens at every close. With two frames open and three
    // changes made, the first close goes from 2 to 1 and saves nothing, the second reaches 0 and
    // saves once.
    if (--m_batchDepth > 0 || !m_batchNeedsSave || !m_modelContext)
        return;
    m_batchNeedsSave = false;
    // This copy keeps the context alive until the save is done, even if another one is set
    // meanwhile. The work also uses this object, so a runner has to call it while the object
    // exists.
    const std::shared_ptr<ModelContext> context = m_modelContext;
    const auto save = [this, context] { endSyncBatch(context); };
    if (withoutAnimations)
        withoutAnimations(save);
    else
        save();
}
