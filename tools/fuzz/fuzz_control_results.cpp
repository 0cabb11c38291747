// Arbitrary bytes as the events of the control room: the plug-in's command results (new, rename
// and delete a session, plug-in updates) and its add-device pairing answers, applied to a session
// whose control room has the user and the plug-in as members. Besides crashes, hangs and sanitizer
// reports, a broken promise (below) stops the run.
//
// The first byte sets the scene (counted from '0'): 1 the control room is encrypted, 2 a pairing
// is starting, 4 the deletion of one session is awaited, 8 of two. Then one event per line: a flag
// character (1 sent by someone else than the plug-in, 2 by the user, 4 arrived unencrypted, 8 not
// decrypted) and the clear event JSON.

#include "platform/ApplicationActivity.h"
#include "platform/ScreenLockMonitor.h"
#include "session/ControlChannel.h"
#include "session/DevicePairingPayload.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"
#include "telemetry/TelemetryManager.h"

#include "FuzzApplication.h"

#include "FuzzPromise.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString controlRoom = QStringLiteral("!control:example.org");
const QString me = QStringLiteral("@me:example.org");
const QString plugin = QStringLiteral("@plugin:example.org");
const QStringList sessions{QStringLiteral("!a:example.org"), QStringLiteral("!b:example.org")};

class Inactive : public ApplicationActivity
{
public:
    bool isActive() const override { return false; }
};

DecryptedRoomEvent eventOf(unsigned flags, const QString &clear, int index)
{
    DecryptedRoomEvent event;
    event.outer.type = flags & 4 ? QStringLiteral("m.room.message") : QStringLiteral("m.room.encrypted");
    event.outer.eventId = QStringLiteral("$c%1").arg(index);
    event.outer.sender = flags & 2 ? me : (flags & 1 ? QStringLiteral("@other:example.org") : plugin);
    event.outer.originServerTs = 1'700'000'000'000 + qint64(index);
    event.isOwn = flags & 2;
    if (!(flags & 8))
        event.clear = clear;
    return event;
}

// A pairing answer is read field by field; a code is never anything but six digits.
void readPayload(const QString &clear)
{
    const QJsonValue content = QJsonDocument::fromJson(clear.toUtf8()).object().value(QStringLiteral("content"));
    if (const std::optional<DevicePairingPayload> payload = DevicePairingPayload::parse(content.toObject())) {
        if (payload->code)
            check(isSixDigits(*payload->code), "a pairing answer's code is six digits");
        check(!payload->pairId || !payload->pairId->isEmpty(), "a pairing id is never empty");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzApplication::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned scene = unsigned(data[0] - uint8_t('0'));
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    {
        TelemetryManager telemetry(nullptr, nullptr);
        ScreenLockMonitor screen;
        Inactive application;
        MatrixSession::Options options;
        options.telemetry = &telemetry;
        MatrixSession session(MatrixSession::PresenceSources{&screen, &application}, std::move(options));
        session.setUserId(me);
        session.setControlRoomId(controlRoom);
        session.setIsWorkspaceReady(true);
        RoomDirectory &directory = session.roomDirectory();
        directory.setRoomOrder(QStringList{controlRoom} + sessions);
        directory.setRoomMembers(controlRoom, {me, plugin});
        if (scene & 1)
            directory.addEncryptedRoom(controlRoom);
        if (scene & 2) {
            DevicePairingState starting;
            starting.phase = DevicePairingState::Phase::Starting;
            session.setDevicePairingState(starting);
        }
        if (scene & 4)
            session.control().addPendingDelete(sessions.at(0));
        if (scene & 8)
            session.control().addPendingDelete(sessions.at(1));
        const qsizetype pendingBefore = session.control().pendingDeleteRoomIds().size();

        int index = 0;
        for (const QByteArray &line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString clear = QString::fromUtf8(line.mid(1));
            readPayload(clear);
            session.control().handleControlEvent(controlRoom, eventOf(unsigned(uint8_t(line.at(0)) - uint8_t('0')), clear, index++));
            FuzzApplication::drain();
            check(session.control().pendingDeleteRoomIds().size() <= pendingBefore, "results never add awaited deletions");
            const DevicePairingState &pairing = session.devicePairingState();
            if (pairing.code)
                check(isSixDigits(*pairing.code), "the pairing sheet shows six digits or nothing");
            if (pairing.phase == DevicePairingState::Phase::CodeReady)
                check(pairing.code && pairing.pairId, "a ready pairing has its code and id");
        }
    }
    FuzzApplication::drain();
    return 0;
}
