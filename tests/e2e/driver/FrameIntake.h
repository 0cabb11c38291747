#pragma once

#include "protocol/SyncEvent.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class SessionHandle;

// What the driver has learnt about one room from the frames.
struct IntakeRoom {
    QString id;
    bool invited = false; // an invitation is pending
    std::optional<QString> inviter; // sender of the invitation, from the invite state
    std::optional<QString> kind; // "kestrel9.room_kind", from the invite or the room state
    std::optional<QString> name;
    bool joined = false; // the room came with its own state and timeline
    bool encrypted = false;
    QStringList members; // joined members, as the last frame listing them said
};

// One room message as the driver read it: decrypted when it came encrypted.
struct IntakeMessage {
    QString roomId;
    QString eventId;
    QString sender;
    bool encrypted = false;
    QJsonObject content; // the clear content
};

// Takes in the session's sync frames while the session does not do so itself: hands each frame's
// encryption part to the engine, reads rooms, decrypts timeline events (holding back those whose
// key has not arrived and trying them again after later frames) and acknowledges the frame.
// Frames are taken one at a time, in arrival order.
class FrameIntake : public QObject
{
    Q_OBJECT

public:
    explicit FrameIntake(SessionHandle &session, QObject *parent = nullptr);

    void take(const QJsonObject &frame);

    const QHash<QString, IntakeRoom> &rooms() const { return m_rooms; }
    const QList<IntakeMessage> &messages() const { return m_messages; }
    int framesTaken() const { return m_framesTaken; }
    int toDeviceEventsTaken() const { return m_toDeviceEventsTaken; }
    // Events still waiting for their room key.
    int heldBack() const { return int(m_held.size()); }
    // What went wrong, in order: the engine refusing a frame's encryption part (that frame is
    // acknowledged without its to-device position, so the gateway delivers those events again),
    // and frames that could not be taken at all.
    const QStringList &failures() const { return m_failures; }

signals:
    void frameTaken();

private:
    struct Held {
        QString roomId;
        SyncEvent event;
    };

    QCoro::Task<> drain();
    QCoro::Task<> takeOne(QJsonObject frame);
    void readRoom(const QString &roomId, const QJsonObject &room);
    QCoro::Task<> readTimeline(QString roomId, QList<SyncEvent> events);
    QCoro::Task<bool> decryptInto(QString roomId, SyncEvent event);

    SessionHandle &m_session;
    QList<QJsonObject> m_queue;
    bool m_draining = false;
    QHash<QString, IntakeRoom> m_rooms;
    QList<IntakeMessage> m_messages;
    QList<Held> m_held;
    int m_framesTaken = 0;
    int m_toDeviceEventsTaken = 0;
    QStringList m_failures;
};
