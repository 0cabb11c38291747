#pragma once

#include "protocol/SyncRoom.h"

#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CryptoEngine;
class GatewayClient;
class MatrixSession;

// The driver's one contact with MatrixSession: pairing and connecting through it, the sync frames
// it takes in, and reaching the gateway client and encryption engine it built. Everything else
// the driver does goes through those lower classes, so a change of the session's own API stays
// within this file.
class SessionHandle : public QObject
{
    Q_OBJECT

public:
    // A session of a user who is looking at the application (active, screen unlocked).
    explicit SessionHandle(QObject *parent = nullptr);
    ~SessionHandle() override;

    // Redeems `code` at the registrar of KESTREL9_REGISTRAR_URL and connects: authentication,
    // a fresh encryption engine whose keys go up, then "sync_start". Throws std::runtime_error
    // with the session's failure text when it does not end connected.
    QCoro::Task<> pair(QString code);
    // The same for any session (also one built as the application builds it).
    static QCoro::Task<> pairSession(MatrixSession &session, QString code);
    // Closes the gateway socket and drops the engine; nothing stored is removed.
    void disconnect();

    bool isConnected() const;
    // Every connection state the session went to, in order, as its log writes them
    // ("connecting", "connected", "reconnecting", …).
    const QStringList &connectionStates() const { return m_connectionStates; }
    std::shared_ptr<GatewayClient> gateway() const;
    std::shared_ptr<CryptoEngine> engine() const;
    QString userId() const;
    // The control room the session's room list found, and its setup phase's title ("Ready", …).
    std::optional<QString> controlRoomId() const;
    QString setupPhase() const;
    QString deviceId() const;
    QString accessToken() const;
    // The homeserver address media goes to (the gateway's host and port over http).
    QString mediaBase() const;

    // Sees every "sync" frame of the session's gateway client, after the session was handed it.
    // Set before pair(): the tap goes on each client as the session connects.
    std::function<void(const QJsonObject &frame)> onFrame;
    // The session's own room work is not built yet beyond its state intake (which joins the
    // invitations and keeps the room list's material); after it, each room of a frame the
    // session takes in comes here, in the session's order and after its engine has the frame's
    // room keys; and after each frame's rooms `onRoomsTaken` runs (where the session tries
    // held-back events again). The session waits for both.
    std::function<QCoro::Task<>(SyncRoom room)> onRoom;
    std::function<QCoro::Task<>()> onRoomsTaken;

private:
    void tapFrames();

    FakeScreenLockMonitor m_screen;
    FakeApplicationActivity m_application{true};
    std::unique_ptr<MatrixSession> m_session;
    const GatewayClient *m_tapped = nullptr;
    QStringList m_connectionStates;
};
