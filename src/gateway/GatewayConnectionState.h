#pragma once

#include "gateway/GatewayIncomingFrame.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What one gateway connection remembers: its request counter and its copies of the two sync
// positions. A new connection starts with a new state, so its first request is "r1" again.
class GatewayConnectionState
{
public:
    // "r" followed by the counter, raised before each request.
    QString nextRequestId();

    const std::optional<QString> &pos() const { return m_pos; }
    const std::optional<QString> &toDevicePos() const { return m_toDevicePos; }

    // Positions passed replace the copies; the frame carries the copies that exist.
    QByteArray makeSyncStart(const QJsonObject &body, const std::optional<QString> &pos,
                             const std::optional<QString> &toDevicePos);
    // The frame carries exactly the values passed; the copies follow them.
    QByteArray makeSyncAck(const QString &pos, const std::optional<QString> &toDevicePos);

    void noteSync(const GatewayIncoming::Sync &sync);
    // Forgets the named positions ("pos", "to_device_pos"); other names are ignored.
    void noteSyncReset(const GatewayIncoming::SyncReset &reset);

private:
    quint64 m_requestCounter = 0;
    std::optional<QString> m_pos;
    std::optional<QString> m_toDevicePos;
};
