/*
 * Builds a picture of rooms and clear messages from sync frames, by two paths. The whole frame is
 * read at once for room state and counters; timelines come room by room in coroutines, since
 * decrypting needs the session's engine. An encrypted event that can't be read yet moves to a held
 * list, and each retry either turns it into a message or puts it back. The failure list is filled
 * from the log and has its own lock; the other members have none and belong to one thread.
 */
#include "FrameIntake.h"

#include "SessionHandle.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "protocol/GatewaySync.h"
#include "session/CryptoEngine.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>
#include <utility>

namespace {

QJsonObject objectOf(const QString &json)
{
    // Text that isn't a JSON object gives an empty object, so later lookups find nothing instead
    // of failing.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

std::optional<QString> stringAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

// Shared with the log observer, not owned by the intake alone, so a line being logged while the
// intake is destroyed still has somewhere to go.
struct FrameIntake::Failures {
    std::mutex mutex;
    QStringList lines;
};

FrameIntake::FrameIntake(SessionHandle &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_failures(std::make_shared<Failures>())
{
    // The session reports a refused frame only in its log.
    m_logObserver = AppLog::addObserver([failures = m_failures](AppLog::Level, const QString &line) {
        // This has to match the wording of the session's log line; if that changes, failures()
        // stays empty without any error. Whatever the log puts before the marker is cut off.
        const qsizetype at = line.indexOf(QLatin1String("⚙️ crypto.receiveSyncChanges failed: "));
        if (at < 0)
            return;
        std::lock_guard lock(failures->mutex);
        failures->lines.append(line.mid(at));
    });
}

FrameIntake::~FrameIntake()
{
    AppLog::removeObserver(m_logObserver);
}

QStringList FrameIntake::failures() const
{
    std::lock_guard lock(m_failures->mutex);
    return m_failures->lines;
}

void FrameIntake::take(const QJsonObject &frame)
{
    const QJsonObject rooms = frame.value(QStringLiteral("rooms")).toObject();
    for (auto room = rooms.begin(); room != rooms.end(); ++room)
        readRoom(room.key(), room.value().toObject());
    m_toDeviceEventsTaken += int(GatewaySync::parseGatewaySync(frame).toDevice.count);
    ++m_framesTaken;
    // Emitted last, so a slot finds the rooms and both counters already up to date.
    emit frameTaken();
}

QCoro::Task<> FrameIntake::takeTimeline(SyncRoom room)
{
    // The room was passed by value and lives in the coroutine's frame, so `event` stays valid
    // while decrypting is suspended.
    for (const SyncEvent &event : std::as_const(room.timeline)) {
        if (event.type == QLatin1String("m.room.encrypted")) {
            QCoro::Task<bool> decrypting = decryptInto(room.id, event);
            if (!co_await std::move(decrypting))
                m_held.append({room.id, event});
        } else if (event.type == QLatin1String("m.room.message")) {
            const QJsonObject object = objectOf(event.rawJSON);
            m_messages.append({room.id, event.eventId.value_or(QString()), event.sender.value_or(QString()), false,
                               object.value(QStringLiteral("content")).toObject()});
        }
    }
}

QCoro::Task<> FrameIntake::retryHeldBack()
{
    // A key may have come with this frame for events held back from earlier ones.
    const QList<Held> held = std::exchange(m_held, {});
    // The list walked is a separate one, so events put back, or added by another call during a
    // suspension, don't disturb the loop. With A, B and C held and a key for B, B becomes a
    // message and m_held ends as A, C.
    for (const Held &entry : held) {
        QCoro::Task<bool> retrying = decryptInto(entry.roomId, entry.event);
        if (!co_await std::move(retrying))
            m_held.append(entry);
    }
}

void FrameIntake::readRoom(const QString &roomId, const QJsonObject &object)
{
    // The entry is created on first sight and then updated: what a frame leaves out keeps its
    // earlier value.
    IntakeRoom &room = m_rooms[roomId];
    room.id = roomId;
    const SyncRoom parsed = SyncRoom::parseSyncRoom(roomId, object);
    if (parsed.name)
        room.name = parsed.name;

    if (object.contains(QStringLiteral("invite_state"))) {
        room.invited = true;
        for (const QJsonValue &value : object.value(QStringLiteral("invite_state")).toArray()) {
            const QJsonObject event = value.toObject();
            const QString type = event.value(QStringLiteral("type")).toString();
            const QJsonObject content = event.value(QStringLiteral("content")).toObject();
            // An invite's state may hold several member events; the one about our own user, with
            // membership "invite", names the inviter as its sender.
            if (type == QLatin1String("kestrel9.room_kind"))
                room.kind = stringAt(content, QStringLiteral("kind"));
            else if (type == QLatin1String("m.room.encryption"))
                room.encrypted = true;
            else if (type == QLatin1String("m.room.member")
                     && stringAt(event, QStringLiteral("state_key")) == m_session.userId()
                     && content.value(QStringLiteral("membership")).toString() == QLatin1String("invite"))
                room.inviter = stringAt(event, QStringLiteral("sender"));
        }
        return;
    }

    // A frame with neither state nor timeline says nothing about having joined, so both flags stay
    // as they were.
    if (!parsed.requiredState.isEmpty() || !parsed.timeline.isEmpty()) {
        room.joined = true;
        room.invited = false;
    }
    if (parsed.roomKind)
        room.kind = parsed.roomKind;
    // Set and never cleared, since encryption can't be turned off in a Matrix room.
    if (parsed.isEncrypted)
        room.encrypted = true;
    // A room's first frame lists every member; later ones only the member events that changed.
    for (const SyncEvent &event : parsed.requiredState) {
        if (event.type != QLatin1String("m.room.member") || !event.stateKey)
            continue;
        const bool joined
            = objectOf(event.rawJSON).value(QStringLiteral("content")).toObject().value(QStringLiteral("membership"))
            == QLatin1String("join");
        // Removing first keeps a repeated join from listing someone twice and also handles
        // leaving: from [a, b], a leave of b gives [a], and another join of a still gives [a].
        room.members.removeAll(*event.stateKey);
        if (joined)
            room.members.append(*event.stateKey);
    }
}

// True means the event is finished with, even if it decrypted to something other than a room
// message and was dropped; false asks the caller to hold it.
QCoro::Task<bool> FrameIntake::decryptInto(QString roomId, SyncEvent event)
{
    const std::shared_ptr<CryptoEngine> engine = m_session.engine();
    if (!engine)
        co_return false;
    QString clear;
    try {
        QCoro::Task<QString> decrypting = engine->decrypt(event.rawJSON, roomId);
        clear = co_await std::move(decrypting);
    } catch (const AppError &) {
        // Every AppError counts as "not yet", whatever its cause, so the event stays held and is
        // tried again at each retry.
        co_return false;
    }
    const QJsonObject object = objectOf(clear);
    if (object.value(QStringLiteral("type")).toString() == QLatin1String("m.room.message")) {
        m_messages.append({roomId, event.eventId.value_or(QString()), event.sender.value_or(QString()), true,
                           object.value(QStringLiteral("content")).toObject()});
    }
    co_return true;
}
