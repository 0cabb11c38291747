// Arbitrary bytes as the room events a sync frame delivers to a room's view model: every agent
// event kind (text and its edits and streamed steps, tool calls, statuses, HTML cards, images and
// voice notes with their encrypted-attachment JSON), own echoes and undecryptable events, saved
// to an in-memory store and read back from it. Besides crashes, hangs and sanitizer reports, a
// broken promise (below) stops the run.
//
// The input is one event per line: a flag character, the clear event JSON, then optionally a tab,
// the outer event's content JSON (its "m.relates_to" and "kestrel9.push"), a tab and the Base64
// ciphertext that downloading the event's attachment gives. The flag's bits, counted from '0':
// 1 the user's own event, 2 a late decryption (not live), 4 JSON prepared off the main thread,
// 8 an own echo carrying a transaction id, 16 not decrypted at all. An empty line ends the frame.

#include "gateway/MatrixMedia.h"
#include "protocol/PreparedJSON.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "rooms/SessionApi.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/StoreSchema.h"
#include "telemetry/TelemetryManager.h"

#include "FuzzApplication.h"

#include "FuzzPromise.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString room = QStringLiteral("!room:example.org");
const QString me = QStringLiteral("@me:example.org");
const QString agent = QStringLiteral("@agent:example.org");

// The session as the room model sees it, with one room, no network and attachments decrypted
// the way the session decrypts them: the "file" object read, the ciphertext's hash checked, then
// AES-CTR with the object's key and counter block.
class FuzzSession : public SessionApi
{
public:
    QHash<QString, QByteArray> ciphertexts; // by the attachment's "url"

    std::shared_ptr<ModelContext> modelContext() const override { return m_context; }
    void setModelContext(std::shared_ptr<ModelContext> context) override { m_context = std::move(context); }
    QCoro::Task<> restoreFromDisk() override { co_return; }
    QCoro::Task<> connectGateway() override { co_return; }
    void selectRoom(const QString &roomId) override
    {
        m_active = roomId;
        emit activeRoomIdChanged();
        emit activeRoomChange(roomId);
    }
    QCoro::Task<> signOut() override { co_return; }
    QList<RoomSummary> rooms() const override { return {RoomSummary{.id = room, .name = room}}; }
    std::optional<QString> activeRoomId() const override { return m_active; }
    bool isWorkspaceReady() const override { return true; }
    void requestNewSession(const std::optional<QString> &) override {}
    void enqueueOutbox(OutboxContent, const QString &, const QString &) override {}
    QCoro::Task<> sendReadReceipt(QString, QString) override { co_return; }

    QCoro::Task<std::optional<QByteArray>> downloadAttachment(QJsonObject file) override
    {
        const std::optional<MatrixMedia::EncryptedFile> attachment = MatrixMedia::parseEncryptedFile(file);
        if (!attachment)
            co_return std::nullopt;
        const QByteArray ciphertext = ciphertexts.value(attachment->mxc);
        if (attachment->sha256Base64) {
            const QByteArray digest = QCryptographicHash::hash(ciphertext, QCryptographicHash::Sha256);
            if (QByteArray::fromBase64(attachment->sha256Base64->toLatin1()) != digest)
                co_return std::nullopt;
        }
        const auto key = QByteArray::fromBase64Encoding(attachment->keyBase64url.toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                            | QByteArray::AbortOnBase64DecodingErrors);
        const auto iv = QByteArray::fromBase64Encoding(attachment->ivBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!key || !iv)
            co_return std::nullopt;
        co_return MatrixMedia::aesCTR(ciphertext, *key, *iv);
    }

private:
    std::shared_ptr<ModelContext> m_context;
    std::optional<QString> m_active;
};

struct Line {
    unsigned flags = 0;
    QString clear;
    QString outerContent;
    QByteArray ciphertext;
};

Line readLine(const QByteArray &bytes)
{
    Line line;
    line.flags = unsigned(uint8_t(bytes.at(0)) - uint8_t('0'));
    const QList<QByteArray> fields = bytes.mid(1).split('\t');
    line.clear = QString::fromUtf8(fields.value(0));
    line.outerContent = QString::fromUtf8(fields.value(1));
    line.ciphertext = QByteArray::fromBase64(fields.value(2));
    return line;
}

DecryptedRoomEvent eventOf(const Line &line, int index)
{
    const bool own = line.flags & 1;
    const QJsonDocument outerContent = QJsonDocument::fromJson(line.outerContent.toUtf8());
    QJsonObject raw{{QStringLiteral("type"), QStringLiteral("m.room.encrypted")},
                    {QStringLiteral("event_id"), QStringLiteral("$e%1").arg(index)},
                    {QStringLiteral("sender"), own ? me : agent},
                    {QStringLiteral("origin_server_ts"), 1'700'000'000'000 + qint64(index) * 1000}};
    if (outerContent.isObject())
        raw.insert(QStringLiteral("content"), outerContent.object());

    DecryptedRoomEvent event;
    event.outer.type = QStringLiteral("m.room.encrypted");
    event.outer.eventId = QStringLiteral("$e%1").arg(index);
    event.outer.sender = own ? me : agent;
    event.outer.originServerTs = 1'700'000'000'000 + qint64(index) * 1000;
    if (line.flags & 8)
        event.outer.transactionId = QStringLiteral("txn%1").arg(index);
    event.outer.rawJSON = QString::fromUtf8(QJsonDocument(raw).toJson(QJsonDocument::Compact));
    event.isOwn = own;
    if (!(line.flags & 16))
        event.clear = line.clear;
    if (line.flags & 4) {
        event.preparedClear = PreparedJSON::parsePreparedJSON(event.clear);
        event.preparedOuter = PreparedJSON::parsePreparedJSON(event.outer.rawJSON);
    }
    return event;
}

// One row per message: neither a row's own id nor a non-empty message id appears twice.
void checkRows(const RoomViewModel &model, const char *promise)
{
    QSet<QUuid> ids;
    QSet<QString> msgIds;
    for (const auto &message : model.messages()->messages()) {
        check(!ids.contains(message->id()), promise);
        ids.insert(message->id());
        const std::optional<QString> msgId = message->msgId();
        if (!msgId || msgId->isEmpty())
            continue;
        check(!msgIds.contains(*msgId), promise);
        msgIds.insert(*msgId);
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
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    {
        const std::shared_ptr<ModelContainer> store = ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        TelemetryManager telemetry(nullptr, nullptr);
        auto owned = std::make_unique<FuzzSession>();
        FuzzSession &session = *owned;
        ChatViewModel::Options options;
        options.telemetry = &telemetry;
        ChatViewModel chat(std::move(owned), options);
        chat.setModelContext(store->mainContext());
        emit session.roomsChanged();
        session.selectRoom(room);
        RoomViewModel *model = chat.roomViewModel(room);
        check(model, "the listed room has a view model");

        emit session.syncFrameBoundary(true);
        int index = 0;
        for (const QByteArray &text : bytes.split('\n')) {
            if (text.isEmpty()) {
                emit session.syncFrameBoundary(false);
                FuzzApplication::drain();
                emit session.syncFrameBoundary(true);
                continue;
            }
            const Line line = readLine(text);
            const DecryptedRoomEvent event = eventOf(line, index++);
            if (!line.ciphertext.isEmpty()) {
                const QJsonObject content = QJsonDocument::fromJson(line.clear.toUtf8()).object().value(QStringLiteral("content")).toObject();
                session.ciphertexts.insert(content.value(QStringLiteral("file")).toObject().value(QStringLiteral("url")).toString(),
                                           line.ciphertext);
            }
            emit session.roomEvent(room, event, !(line.flags & 2));
        }
        emit session.syncFrameBoundary(false);
        FuzzApplication::drain();
        checkRows(*model, "a row is in the window once");

        // What was saved reads back as the same conversation, still one row per message.
        model->loadHistory();
        FuzzApplication::drain();
        checkRows(*model, "a row loaded from the store is in the window once");
    }
    FuzzApplication::drain();
    return 0;
}
