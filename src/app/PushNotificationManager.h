#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// The process's receiver of push notifications. Linux has no push service that wakes the
// application, so for now it only keeps the two handlers the application gives it at start, through
// which a push would reach the session; the transport, presentation and taps come later.
// Main thread only.
class PushNotificationManager
{
public:
    // Runs on the main thread: connect if needed, wait for one sync frame; true when connected.
    using BackgroundWakeHandler = std::function<QCoro::Task<bool>()>;
    using OpenRoomHandler = std::function<void(const QString &roomId)>;

    static PushNotificationManager &shared();

    // Each replaces the handler set before.
    void setBackgroundWakeHandler(BackgroundWakeHandler handler) { m_backgroundWakeHandler = std::move(handler); }
    void setOpenRoomHandler(OpenRoomHandler handler) { m_openRoomHandler = std::move(handler); }
    const BackgroundWakeHandler &backgroundWakeHandler() const { return m_backgroundWakeHandler; }
    const OpenRoomHandler &openRoomHandler() const { return m_openRoomHandler; }

private:
    BackgroundWakeHandler m_backgroundWakeHandler;
    OpenRoomHandler m_openRoomHandler;
};
