#pragma once

#include "RoomsClient.h"

#include "core/TaskHandle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>

#include <optional>

// The driver's process mode for tests that stop and restart it (k9_e2e_driver --serve): a
// RoomsClient steered by one JSON object per line on standard input, answering and reporting
// one JSON object per line on standard output.
//   {"op": "pair", "code"}            -> {"event": "paired"} or {"event": "error", "message"}
//   {"op": "resume"}                  -> {"event": "resumed"}, then the session connects
//   {"op": "send", "room", "text"}    -> {"event": "sent", "seq"} once the row is shown
//   {"op": "report", "room", "seq"}   -> {"event": "report", "seq", …RoomsClient::report}
//   {"op": "new_session"}             -> {"event": "asked", "seq"}; the chat's "New chat"
//   {"op": "rename", "room", "title"} -> {"event": "asked", "seq"}; the sidebar's rename
//   {"op": "delete", "room"}          -> {"event": "asked", "seq"}; the sidebar's delete
// Besides, {"event": "connection", "state"}, {"event": "setup_phase", "phase"} and
// {"event": "room_deleted", "room"} as they happen.
// The process ends when standard input closes.
class RoomsService : public QObject
{
    Q_OBJECT

public:
    explicit RoomsService(QObject *parent = nullptr);

private:
    void readInput();
    void handle(const QJsonObject &command);
    void write(const QJsonObject &event);

    RoomsClient m_client;
    QSocketNotifier m_input;
    QByteArray m_pending;
    std::optional<TaskHandle> m_pairing;
};
