#pragma once

#include "FrameIntake.h"
#include "SessionHandle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// A headless client against the end-to-end stack, until the application's screens exist: pairs
// with a code and connects through MatrixSession, which takes in the sync frames, reads rooms and
// messages from them (FrameIntake), and joins rooms and sends text, commands and images through
// the gateway client and the encryption engine the session built. Every operation throws (AppError or std::runtime_error) on failure.
class E2eDriver : public QObject
{
    Q_OBJECT

public:
    explicit E2eDriver(QObject *parent = nullptr);

    SessionHandle &session() { return m_session; }
    const FrameIntake &intake() const { return m_intake; }

    // Pairs with `code` (registrar from KESTREL9_REGISTRAR_URL) and connects.
    QCoro::Task<> pair(QString code);
    // Accepts an invitation; returns the homeserver's status.
    QCoro::Task<qint64> join(QString roomId);
    // Gets the engine ready to write to a joined room: its members' devices tracked and known,
    // the room declared encrypted.
    QCoro::Task<> prepareRoom(QString roomId);
    // Sends encrypted content into a prepared room; returns the event id.
    QCoro::Task<QString> sendEncrypted(QString roomId, QJsonObject content, QJsonObject unencryptedFields = {});
    QCoro::Task<QString> sendText(QString roomId, QString text);
    // A control command {"command", …} into the control room, as the session sends it.
    QCoro::Task<QString> sendCommand(QString controlRoomId, QJsonObject command);
    // Encrypts and uploads `bytes` through the gateway's media relay and sends them as an image.
    QCoro::Task<QString> sendImage(QString roomId, QByteArray bytes, QString mimeType, QString fileName);
    // Downloads and decrypts the attachment of an image message's content.
    QCoro::Task<QByteArray> downloadImage(QJsonObject content);

    // The messages of `roomId` from `sender` so far.
    QList<IntakeMessage> messagesFrom(const QString &roomId, const QString &sender) const;

private:
    QStringList membersOf(const QString &roomId) const;

    SessionHandle m_session;
    FrameIntake m_intake;
};
