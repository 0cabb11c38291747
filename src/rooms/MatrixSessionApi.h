#pragma once

#include "rooms/SessionApi.h"

#include <memory>

class MatrixSession;

// The room model's session interface over the process's MatrixSession, which it owns: the
// session's signals are passed on as they are, its entry operations called through. The two
// room-traffic operations the session does not offer itself (attachment downloads and private
// read receipts) are carried out here with the session's gateway client and credentials.
class MatrixSessionApi : public SessionApi
{
    Q_OBJECT

public:
    explicit MatrixSessionApi(std::unique_ptr<MatrixSession> session, QObject *parent = nullptr);
    ~MatrixSessionApi() override;

    MatrixSession &session() const { return *m_session; }

    std::shared_ptr<ModelContext> modelContext() const override { return m_modelContext; }
    void setModelContext(std::shared_ptr<ModelContext> context) override;
    QCoro::Task<> restoreFromDisk() override;
    QCoro::Task<> connectGateway() override;
    void selectRoom(const QString &roomId) override;
    QCoro::Task<> signOut() override;
    QList<RoomSummary> rooms() const override;
    std::optional<QString> activeRoomId() const override;
    bool isWorkspaceReady() const override;
    void requestNewSession(const std::optional<QString> &title) override;
    void enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId) override;
    QCoro::Task<std::optional<QByteArray>> downloadAttachment(QJsonObject file) override;
    QCoro::Task<> sendReadReceipt(QString roomId, QString eventId) override;

private:
    std::unique_ptr<MatrixSession> m_session;
    std::shared_ptr<ModelContext> m_modelContext;
};
