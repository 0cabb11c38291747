#pragma once

#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"
#include "RecordingAnalytics.h"

#include "telemetry/TelemetryManager.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class ChatViewModel;
class MatrixSession;
class ModelContainer;

// The application's own room path, headless: MatrixSession as the application builds it (its
// timeline intake and processed-event journal, its outbox, room snapshot and saved positions)
// under the chat's view model and one view model per room, on the on-device store of the data
// folder. Unlike E2eDriver it reads nothing of the frames itself: what it reports is what the
// rows and the stored records say. Its files follow the XDG folders of the process, so a
// restarted process on the same folders resumes where the last one was.
class RoomsClient : public QObject
{
    Q_OBJECT

public:
    // A user who is looking at the application (active, screen unlocked).
    explicit RoomsClient(QObject *parent = nullptr);
    ~RoomsClient() override;

    // Redeems `code` (registrar from KESTREL9_REGISTRAR_URL) and connects; throws
    // std::runtime_error with the state's text when it does not end connected.
    QCoro::Task<> pair(QString code);
    // What the application does at launch on a paired installation: restores the rooms, the
    // engine and the positions from disk and connects.
    void resume();
    // The room's view model sends `text` as the text field would (its row first, then the outbox).
    void sendText(const QString &roomId, const QString &text);
    // A session command as the application gives it: "new_session" (the chat's "New chat"),
    // "rename" of `roomId` to `title` or "delete" of `roomId` (the sidebar's), through the
    // session's own command path to the plug-in.
    void askPlugin(const QString &command, const QString &roomId, const QString &title);

    // The session's state and, for `roomId` (when not empty), its rows and stored records:
    //   {"connection", "setup_phase", "user_id", "device_id", "control_room_id", "rooms": [ids],
    //    "room_names": {id: name}, "active_room_id", "room_models": [ids], "last_command_error",
    //    "saved_pos", "outbox", "rows": [...], "records": [...]}
    // each row and record {"sender", "text", "event_id", "status", "msg_id"}. The room's view
    // model is made when missing, as opening it in the chat would.
    QJsonObject report(const QString &roomId);

    MatrixSession &session() const;

signals:
    // {"event": "connection", "state"} and {"event": "setup_phase", "phase"} as they change, and
    // {"event": "room_deleted", "room"} as a room is forgotten.
    void changed(const QJsonObject &event);

private:
    FakeScreenLockMonitor m_screen;
    FakeApplicationActivity m_application{true};
    // Nothing of it leaves the process.
    TelemetryManager m_telemetry{std::make_shared<RecordingAnalytics>(), nullptr};
    std::shared_ptr<ModelContainer> m_store;
    std::unique_ptr<ChatViewModel> m_chat;
    MatrixSession *m_session = nullptr;
};
