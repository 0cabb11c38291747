#pragma once

#include "protocol/SyncEvent.h"
#include "protocol/SyncRoom.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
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

// What the driver reads of the session's sync frames for its checks, while the session's own room
// work is not built: the rooms (invitations, kinds, names, members) of every frame as the gateway
// client receives it, and the room messages, decrypted, of the rooms the session hands over as it
// takes each frame in (by then its engine has the frame's room keys). An event whose key has not
// arrived yet is held back and tried again after each later frame's rooms. The session itself
// feeds the engine and acknowledges the frames.
class FrameIntake : public QObject
{
    Q_OBJECT

public:
    explicit FrameIntake(SessionHandle &session, QObject *parent = nullptr);
    ~FrameIntake() override;

    // A frame as the session's gateway client received it.
    void take(const QJsonObject &frame);
    // One room of a frame the session takes in: its messages, decrypted where they can be.
    QCoro::Task<> takeTimeline(SyncRoom room);
    // After the rooms of a frame: the held-back events are tried again.
    QCoro::Task<> retryHeldBack();

    const QHash<QString, IntakeRoom> &rooms() const { return m_rooms; }
    const QList<IntakeMessage> &messages() const { return m_messages; }
    int framesTaken() const { return m_framesTaken; }
    // To-device events (room keys among them) that the frames brought.
    int toDeviceEventsTaken() const { return m_toDeviceEventsTaken; }
    // Events still waiting for their room key.
    int heldBack() const { return int(m_held.size()); }
    // What went wrong, in order: the session's engine refusing a frame's encryption part (that
    // frame is acknowledged without its to-device position, so the gateway delivers those events
    // again), as the session logged it.
    QStringList failures() const;

signals:
    void frameTaken();

private:
    struct Held {
        QString roomId;
        SyncEvent event;
    };
    struct Failures;

    void readRoom(const QString &roomId, const QJsonObject &room);
    QCoro::Task<bool> decryptInto(QString roomId, SyncEvent event);

    SessionHandle &m_session;
    QHash<QString, IntakeRoom> m_rooms;
    QList<IntakeMessage> m_messages;
    QList<Held> m_held;
    int m_framesTaken = 0;
    int m_toDeviceEventsTaken = 0;
    // Filled by a log observer, which may run on any thread.
    std::shared_ptr<Failures> m_failures;
    int m_logObserver = 0;
};
