/*
 * Numbers the requests of one connection and holds the latest known sync positions. Outgoing sync
 * frames and incoming ones both update those copies, and GatewayFrames does the encoding.
 */
#include "gateway/GatewayConnectionState.h"

#include "gateway/GatewayFrames.h"

QString GatewayConnectionState::nextRequestId()
{
    ++m_requestCounter;
    return QLatin1Char('r') + QString::number(m_requestCounter);
}

QByteArray GatewayConnectionState::makeSyncStart(const QJsonObject &body, const std::optional<QString> &pos,
                                                 const std::optional<QString> &toDevicePos)
{
    if (pos)
        m_pos = pos;
    if (toDevicePos)
        m_toDevicePos = toDevicePos;
    return GatewayFrames::syncStart(body, m_pos, m_toDevicePos);
}

QByteArray GatewayConnectionState::makeSyncAck(const QString &pos, const std::optional<QString> &toDevicePos)
{
    m_pos = pos;
    // The copy survives an ack without a device position, but the frame then omits it, unlike
    // "sync_start", which falls back on the copy.
    if (toDevicePos)
        m_toDevicePos = toDevicePos;
    return GatewayFrames::syncAck(pos, toDevicePos);
}

void GatewayConnectionState::noteSync(const GatewayIncoming::Sync &sync)
{
    // A position missing from the frame means "unchanged"; clearing one takes a reset.
    if (sync.pos)
        m_pos = sync.pos;
    if (sync.toDevicePos)
        m_toDevicePos = sync.toDevicePos;
}

void GatewayConnectionState::noteSyncReset(const GatewayIncoming::SyncReset &reset)
{
    for (const QString &cursor : reset.cursors) {
        if (cursor == QLatin1String("pos"))
            m_pos.reset();
        else if (cursor == QLatin1String("to_device_pos"))
            m_toDevicePos.reset();
    }
}
