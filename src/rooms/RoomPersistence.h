#pragma once

#include <QString>

#include <functional>
#include <memory>

class ModelContext;

// Where one room's changes are saved: the store context its messages live in (none until the
// chat view model hands one over), the save every change ends with, the sync frames that hold
// saves back until their outermost close, and the look-ups that keep a message from being stored
// twice. Main thread only.
class RoomPersistence
{
public:
    // Runs the given work with the views' animations switched off (the chat view model's way of
    // applying a whole sync frame at once); empty runs it as it is.
    using AnimationFreeRunner = std::function<void(const std::function<void()> &work)>;

    explicit RoomPersistence(const QString &roomId);

    const QString &roomId() const { return m_roomId; }
    const std::shared_ptr<ModelContext> &modelContext() const { return m_modelContext; }
    void setModelContext(std::shared_ptr<ModelContext> context) { m_modelContext = std::move(context); }

    // Whether the store holds a message of this room with that `msgId` / `matrixEventId`. A failed
    // look-up counts as found (reported and logged), so a store fault hides a message rather
    // than doubling it. False without a store context.
    bool storedMessageExists(const QString &msgId);
    bool storedEventExists(const QString &eventId);
    // The save step every change ends with: at once outside sync frames, at the frame's close
    // inside one. A failed save is reported and the window keeps the change.
    void persistContext();
    // The deferred save at the close of a frame.
    void endSyncBatch(const std::shared_ptr<ModelContext> &context);
    // A sync frame opens for this room; saves wait until the outermost one closes.
    void openSyncFrame();
    // A sync frame closes; at the outermost close a deferred save runs through `withoutAnimations`.
    void closeSyncFrame(const AnimationFreeRunner &withoutAnimations = {});

    int batchDepth() const { return m_batchDepth; }
    bool batchNeedsSave() const { return m_batchNeedsSave; }

private:
    bool storedMatchExists(const QString &attribute, const QString &value, const char *site,
                           const QString &failureLine);

    const QString m_roomId;
    std::shared_ptr<ModelContext> m_modelContext;
    int m_batchDepth = 0;
    bool m_batchNeedsSave = false;
};
