/*
 * Seeds the stores a launched application reads at start: credentials and the setup flag first,
 * then messages through one context, then the room snapshot. Message and snapshot room ids both
 * come from roomId(), which ties the two together. The card is added by reopening the same on-disk
 * store, so it belongs after prepare(), with the same room count.
 */
#include "PairedAppHome.h"

#include "gateway/MatrixCredentialStore.h"
#include "platform/UserDefaults.h"
#include "session/RoomSnapshotStore.h"
#include "session/SetupProgress.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/ResilientModelContainer.h"
#include "store/StoreSchema.h"

#include <QTcpServer>
#include <QUuid>

namespace {

const QString plugin = QStringLiteral("@plugin:bench.example");
const QString controlRoom = QStringLiteral("!control:bench.example");

// A loopback port that was free a moment ago and is closed now.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one; the server closes as it
    // leaves scope, after its port has been read.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

QString PairedAppHome::roomId(int room)
{
    // Padded to three digits: 7 gives "!room007:bench.example". The session names in prepare() cut
    // those digits out by position.
    return QStringLiteral("!room%1:bench.example").arg(room, 3, 10, QLatin1Char('0'));
}

void PairedAppHome::prepare(const Options &options)
{
    MatrixCredentialStore::saveCredentials({QStringLiteral("syt_bench_token"), userId, QStringLiteral("BENCHDEVICE"),
                                            QStringLiteral("ws://127.0.0.1:%1").arg(closedPort())});
    UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);

    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(defaultStoreLocation()));
    const auto writer = container->makeContext();
    const qint64 start = 1'700'000'000'000;
    const QString agentText = QStringLiteral("Here is what I found: the **build** passes, `ctest` is green, and the "
                                             "numbers are below. Tell me if you want the details of each step.");
    const int total = options.rooms * options.messagesPerRoom;
    // Messages go round the rooms one second apart: with 100 rooms, i = 205 is the third message
    // of room 5, 205 seconds after the start. The last i falls in the highest-numbered room, which
    // therefore holds the newest message.
    for (int i = 0; i < total; ++i) {
        const bool agent = i % 2 == 1;
        writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(),
            .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            .text = agent ? agentText : QStringLiteral("message %1 from the person").arg(i),
            .sender = agent ? MessageSender::agent : MessageSender::user,
            .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
            .status = agent ? MessageStatus::sent : MessageStatus::delivered,
            .roomId = roomId(i % options.rooms),
            .matrixEventId = QStringLiteral("$event%1").arg(i),
            .kindRaw = QStringLiteral("message"),
        }));
        if ((i + 1) % 5000 == 0)
            writer->save();
    }
    // Writes what the batches of 5000 left over: of 7000 messages, the last 2000.
    writer->save();

    StoredRoomSnapshot snapshot;
    snapshot.roomOrder.append(controlRoom);
    snapshot.roomKinds.insert(controlRoom, QStringLiteral("control"));
    // Counts down so that session rooms stand newest first, behind the control room. The order
    // must be complete here, because the next loop fills members, encryption and names from it.
    for (int room = options.rooms - 1; room >= 0; --room)
        snapshot.roomOrder.append(roomId(room));
    for (const QString &room : std::as_const(snapshot.roomOrder)) {
        snapshot.roomMembers.insert(room, {userId, plugin});
        snapshot.encryptedRooms.insert(room);
        // Characters 5 to 7 follow "!room", so "!room042:bench.example" becomes "Session 042"; the
        // control room gets no name.
        if (room != controlRoom)
            snapshot.roomNames.insert(room, QStringLiteral("Session %1").arg(room.mid(5, 3)));
    }
    snapshot.activeRoomId = roomId(options.rooms - 1);
    RoomSnapshotStore snapshots;
    snapshots.setModelContext(container->mainContext());
    snapshots.saveRoomSnapshot(snapshot, userId);
}

void PairedAppHome::addCardToActiveRoom(const Options &options)
{
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(defaultStoreLocation()));
    const auto writer = container->makeContext();
    // The current time places the card after the seeded messages, which at the default sizes span
    // under 28 hours from their fixed start.
    writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        .htmlCardHTML = QStringLiteral("<body style='margin:0;height:80px;background:#345'>A card</body>"),
        .sender = MessageSender::agent,
        .timestamp = QDateTime::currentDateTimeUtc(),
        .status = MessageStatus::sent,
        .roomId = roomId(options.rooms - 1),
        .kindRaw = QStringLiteral("html_card"),
    }));
    writer->save();
}
