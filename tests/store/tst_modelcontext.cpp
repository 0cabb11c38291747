/*
 * Exercises ModelContext against real store files, from inserting, editing and removing records to
 * saving and fetching them. A context keeps changes to itself until save(), while its own fetches
 * already combine them with the stored rows; a new context from the same container shows what has
 * really been saved. The tests use that contrast throughout, writing through one context and
 * reading through another, or closing the container and opening the file again. Failed saves,
 * delayed loading of large bytes, refused attribute names, index use and the ordering of stored
 * values are covered as well.
 */
#include "store/ChatMessage.h"
#include "store/FetchStatement.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Seconds after a fixed UTC instant, so tests can speak of times as small numbers: at(3) is 3000
// ms after at(0).
QDateTime at(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
}

// Every call makes a new random id, so two messages with the same msgId, text and time are still
// different records. Without the last argument msgId is absent, not empty.
std::shared_ptr<ChatMessage> message(const QString &room, const QString &text, qint64 seconds,
                                     std::optional<QString> msgId = std::nullopt)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = std::move(msgId),
        .text = text,
        .timestamp = at(seconds),
        .roomId = room,
    });
}

// Keeps the order of the fetch, so one comparison against a list of texts checks which records
// came back and in what order.
QStringList texts(const QList<std::shared_ptr<ChatMessage>> &messages)
{
    QStringList result;
    for (const auto &record : messages)
        result.append(record->text());
    return result;
}

using ContextOperations = QList<ModelContext::Operation>;

// Returns the descriptor by value so that callers can chain further conditions. A condition added
// after limit() still filters before the limit is counted, as pages() shows.
FetchDescriptor newestOf(const QString &room, int limit)
{
    return FetchDescriptor().whereEqual("roomId", room).sortBy("timestamp", FetchDescriptor::Order::reverse).limit(limit);
}

} // namespace

class TestModelContext : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    // Numbers the store files. init() raises it, and openStore() only reads the resulting path.
    int opened = 0;
    QString path;

    // Opens whatever file path names at the moment, so a second call within one test reopens the
    // same data. Tests that check what reached the file rely on this.
    std::shared_ptr<ModelContainer> openStore()
    {
        return ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(path));
    }

private slots:
    // Qt Test calls init() before each test function and before each row of a data-driven one, so
    // rows do not share a store either.
    void init()
    {
        // A fresh store file per test function.
        path = folder.filePath(QStringLiteral("store-%1.store").arg(++opened));
    }

    // Writes a record with all its fields set and one with most of them absent, closes the store,
    // and reads both back from the reopened file. The inner scope matters: it releases the first
    // container and context, so nothing can be answered from objects still in memory.
    void everyPropertySurvivesTheFile()
    {
        const QUuid id = QUuid::createUuid();
        // The length is given because the bytes start with a zero; without it the constructor
        // would stop there and produce an empty array.
        QByteArray binary("\x00\x01\xff\x00", 4);
        {
            auto container = openStore();
            auto context = container->mainContext();
            // Several values would expose a lossy round trip: the emoji needs two UTF-16 units,
            // the 123 ms would vanish if whole seconds were kept, and the duration of -42 needs a
            // signed column value.
            context->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
                .id = id,
                .msgId = QString(""), // present but empty is not absent
                .text = QStringLiteral("héllo 👋"),
                .imageData = binary,
                .audioData = QByteArray("aac"),
                .audioMimeType = QStringLiteral("audio/mp4"),
                .audioDuration = 3.25,
                .audioWaveformData = QByteArray("[0.5,1]"),
                .htmlCardHTML = QStringLiteral("<b>x</b>"),
                .sender = MessageSender::agent,
                .timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC),
                .status = MessageStatus::delivered,
                .roomId = QStringLiteral("!room:hs"),
                .matrixEventId = QStringLiteral("$event"),
                .kindRaw = QStringLiteral("tool_call"),
                .toolId = QStringLiteral("t-1"),
                .toolName = QStringLiteral("bash"),
                .toolArgs = QStringLiteral("{\"cmd\":\"ls\"}"),
                .toolResult = QStringLiteral("ok"),
                .toolStatus = ToolCallStatus::failed,
                .toolDurationMs = -42,
                .toolIcon = QStringLiteral("terminal"),
            }));
            // Leaves the optional fields other than roomId absent, so the checks further down can
            // tell a missing value from an empty or zero one.
            context->insert(message("!other:hs", "bare", 1));
            context->save();
        }

        auto container = openStore();
        const auto all = container->makeContext()->fetch<ChatMessage>(FetchDescriptor().whereEqual("id", id));
        QCOMPARE(all.size(), 1);
        const auto &m = all.first();
        QCOMPARE(m->id(), id);
        // The empty text must return as a present value. Storing it as NULL would turn it into
        // std::nullopt here.
        QCOMPARE(m->msgId(), std::optional<QString>(""));
        QCOMPARE(m->text(), QStringLiteral("héllo 👋"));
        QCOMPARE(m->imageData(), std::optional<QByteArray>(binary));
        QCOMPARE(m->audioData(), std::optional<QByteArray>("aac"));
        QCOMPARE(m->audioMimeType(), std::optional<QString>("audio/mp4"));
        QCOMPARE(m->audioDuration(), std::optional<double>(3.25));
        QCOMPARE(m->audioWaveform(), QList<float>({0.5f, 1.0f}));
        QCOMPARE(m->htmlCardHTML(), std::optional<QString>("<b>x</b>"));
        QCOMPARE(m->sender(), MessageSender::agent);
        // Compares the instant in milliseconds, whatever time zone form the value is read back in.
        QCOMPARE(m->timestamp().toMSecsSinceEpoch(), 1'700'000'000'123);
        QCOMPARE(m->status(), MessageStatus::delivered);
        QCOMPARE(m->roomId(), std::optional<QString>("!room:hs"));
        QCOMPARE(m->matrixEventId(), std::optional<QString>("$event"));
        // Derived from the stored kindRaw "tool_call"; kind itself is not written.
        QCOMPARE(m->kind(), MessageKind::toolCall);
        QCOMPARE(m->toolId(), std::optional<QString>("t-1"));
        QCOMPARE(m->toolName(), std::optional<QString>("bash"));
        QCOMPARE(m->toolArgs(), std::optional<QString>("{\"cmd\":\"ls\"}"));
        QCOMPARE(m->toolResult(), std::optional<QString>("ok"));
        QCOMPARE(m->toolStatus(), std::optional<ToolCallStatus>(ToolCallStatus::failed));
        QCOMPARE(m->toolDurationMs(), std::optional<qint64>(-42));
        QCOMPARE(m->toolIcon(), std::optional<QString>("terminal"));

        const auto bare = container->makeContext()->fetch<ChatMessage>(FetchDescriptor().whereEqual("roomId", "!other:hs"));
        QCOMPARE(bare.size(), 1);
        QCOMPARE(bare.first()->msgId(), std::nullopt);
        QCOMPARE(bare.first()->imageData(), std::nullopt);
        QCOMPARE(bare.first()->audioDuration(), std::nullopt);
        QCOMPARE(bare.first()->toolStatus(), std::nullopt);
        QCOMPARE(bare.first()->kindRaw(), std::nullopt);

        // The file keeps enumerations by raw value and the attributes under their own names.
        const auto raw = container->rows("SELECT sender, status, kindRaw, toolStatus FROM ChatMessage WHERE roomId = '!room:hs'");
        QCOMPARE(raw.size(), 1);
        QCOMPARE(raw.first(), QVariantList({"agent", "delivered", "tool_call", "failed"}));
    }

    // msgId is not a unique key, even within one room. Both records are kept, so code that looks
    // up by msgId must be ready for more than one match.
    void sameMessageIdIsStoredTwice()
    {
        auto container = openStore();
        auto context = container->mainContext();
        context->insert(message("!r", "first", 1, QStringLiteral("dup")));
        context->insert(message("!r", "second", 2, QStringLiteral("dup")));
        context->save();
        const auto found = container->makeContext()->fetch<ChatMessage>(FetchDescriptor().whereEqual("msgId", "dup").whereEqual("roomId", "!r"));
        QCOMPARE(found.size(), 2);
    }

    // Comparing shared pointers compares addresses, so these checks are about object identity.
    // Within one context a stored row is represented by one object, and repeated fetches return
    // that same object.
    void aRowIsOneRecordPerContext()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto original = message("!r", "a", 1, QStringLiteral("m1"));
        context->insert(original);
        // An inserted record first gets an identifier starting with "ChatMessage/t", and the save
        // replaces it with one starting with "ChatMessage/p". Code that keeps the first as a key
        // will not find the record under it after the save.
        QVERIFY(original->persistentModelID().startsWith("ChatMessage/t"));
        context->save();
        QVERIFY(original->persistentModelID().startsWith("ChatMessage/p"));

        const auto first = context->fetch<ChatMessage>(newestOf("!r", 1));
        const auto second = context->fetch<ChatMessage>(newestOf("!r", 1));
        QCOMPARE(first.first(), original);
        QCOMPARE(second.first(), first.first());

        // Same field values, different record.
        ChatMessage::Fields copy{.id = original->id(), .msgId = original->msgId(), .text = original->text(),
                                 .timestamp = original->timestamp(), .roomId = original->roomId()};
        // Never inserted into a context, so sharing even the id field with the original does not
        // make it stand for the same row.
        auto lookalike = std::make_shared<ChatMessage>(copy);
        QVERIFY(lookalike != original);
        QVERIFY(lookalike->persistentModelID() != original->persistentModelID());

        // Another context has its own record for the row, with the same identifier.
        const auto elsewhere = container->makeContext()->fetch<ChatMessage>(newestOf("!r", 1));
        // Edits to this object would not appear in original, although both stand for the same row.
        // The persistent identifier is what links them across contexts.
        QVERIFY(elsewhere.first() != original);
        QCOMPARE(elsewhere.first()->persistentModelID(), original->persistentModelID());
    }

    // A room's pages: newest first, older pages strictly before a date, ties in insertion order.
    void pages()
    {
        auto container = openStore();
        auto context = container->mainContext();
        // c, d and e share second 3. Sorted forwards they come as c, d, e, and sorted in reverse
        // as e, d, c, so the tie-break by insertion turns round with the sort direction.
        const QList<std::pair<QString, qint64>> rows{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 3}, {"e", 3}, {"f", 5}, {"g", 6}};
        for (const auto &[text, second] : rows)
            context->insert(message("!r", text, second));
        // Falls between e and f in time but belongs to another room, so it must neither appear nor
        // use up a place in a limit.
        context->insert(message("!other", "x", 4));
        context->save();

        auto fresh = container->makeContext();
        QCOMPARE(texts(fresh->fetch<ChatMessage>(newestOf("!r", 4))), QStringList({"g", "f", "e", "d"}));
        QCOMPARE(texts(fresh->fetch<ChatMessage>(newestOf("!r", 150))), QStringList({"g", "f", "e", "d", "c", "b", "a"}));
        // The bound is strict: c, d and e lie exactly at second 3 and are left out, which leaves b
        // and a.
        QCOMPARE(texts(fresh->fetch<ChatMessage>(newestOf("!r", 60).whereLessThan("timestamp", at(3)))), QStringList({"b", "a"}));
        // The date condition applies before the limit. Of e, d, c, b and a, which lie before
        // second 5, the newest two are e and d; limiting first would have picked g and f and then
        // dropped both.
        QCOMPARE(texts(fresh->fetch<ChatMessage>(newestOf("!r", 2).whereLessThan("timestamp", at(5)))), QStringList({"e", "d"}));
        QCOMPARE(texts(fresh->fetch<ChatMessage>(
                     FetchDescriptor().whereEqual("roomId", "!r").sortBy("timestamp").limit(4))),
                 QStringList({"a", "b", "c", "d"}));
        QVERIFY(fresh->fetch<ChatMessage>(newestOf("!nobody", 150)).isEmpty());
    }

    // What the context holds but has not saved shows in every fetch.
    void unsavedWorkIsFetched()
    {
        auto container = openStore();
        auto context = container->mainContext();
        QList<std::shared_ptr<ChatMessage>> stored;
        // Gives stored rows "0" to "5" at seconds 0, 10, 20, 30, 40 and 50, which leaves gaps for
        // the unsaved inserts.
        for (int i = 0; i < 6; ++i) {
            stored.append(message("!r", QString::number(i), i * 10));
            context->insert(stored.last());
        }
        context->save();

        // An insert between stored rows, one at the same time as a stored row (so after it), and one elsewhere.
        context->insert(message("!r", "new-15", 15));
        context->insert(message("!r", "new-30", 30));
        context->insert(message("!elsewhere", "x", 60));
        // The two newest stored rows deleted: the limit is still filled from older rows.
        context->remove(stored.at(5));
        context->remove(stored.at(4));
        // A stored row moved out of the room, another moved to the front.
        stored.at(2)->setRoomId(QStringLiteral("!moved"));
        // Moves the oldest row to second 100, ahead of everything else in the room. The file still
        // has it at second 0, so its place must be decided by the value in memory.
        stored.at(0)->setTimestamp(at(100));

        // The room now holds 0 at second 100, new-30 and 3 at 30, new-15 at 15 and 1 at 10. new-30
        // was inserted after 3, so it comes first in reverse order, and the limit of 4 cuts off 1.
        // Record 2 is gone from the room even though its stored row still names it.
        QCOMPARE(texts(context->fetch<ChatMessage>(newestOf("!r", 4))), QStringList({"0", "new-30", "3", "new-15"}));
        QCOMPARE(texts(context->fetch<ChatMessage>(newestOf("!r", 150))), QStringList({"0", "new-30", "3", "new-15", "1"}));
        QCOMPARE(texts(context->fetch<ChatMessage>(FetchDescriptor().whereEqual("roomId", "!moved"))), QStringList({"2"}));

        // Another context sees none of it until the save, then all of it.
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 3))), QStringList({"5", "4", "3"}));
        // Writes the inserts, deletions and edits together. Afterwards a new context gets the same
        // list that the writing context showed before the save.
        context->save();
        QVERIFY(!context->hasChanges());
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 150))),
                 QStringList({"0", "new-30", "3", "new-15", "1"}));
    }

    // Follows one record through repeated inserts, removal before and after a save, and being
    // taken back, and counts what reaches the store at each stage.
    void insertAndRemoveAreIdempotent()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto kept = message("!r", "kept", 1);
        context->insert(kept);
        context->insert(kept); // already held: nothing changes
        auto dropped = message("!r", "dropped", 2);
        context->insert(dropped);
        context->remove(dropped); // an unsaved insert just goes away
        context->save();
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"kept"}));

        context->insert(kept); // a stored record: still one row
        kept->setText("edited");
        // Marks the stored row for deletion without writing yet. Because the insert that follows
        // cancels the mark, the save writes the edited text and the row stays.
        context->remove(kept);
        context->insert(kept); // deleted and taken back before the save: stays, with its edit
        context->save();
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"edited"}));

        context->remove(kept);
        context->save();
        QVERIFY(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10)).isEmpty());
        // Once the deletion is saved the record loses its identifier and is detached. The object
        // itself stays usable for as long as someone holds it, but later edits no longer count as
        // changes of the context.
        QVERIFY(kept->persistentModelID().isEmpty());
        kept->setText("after deletion"); // no longer in a store; nothing to write
        QVERIFY(!context->hasChanges());
    }

    // Fetched records are tracked without being inserted again: setting a property is enough for
    // the context to report changes and write them at the next save.
    void changesOfFetchedRecordsAreSaved()
    {
        auto container = openStore();
        container->mainContext()->insert(message("!r", "draft", 1, QStringLiteral("m1")));
        container->mainContext()->save();

        // A new context rather than the one that inserted the message, so the record edited here
        // was built from the stored row.
        auto context = container->makeContext();
        auto record = context->fetch<ChatMessage>(newestOf("!r", 1)).first();
        // Fetching alone must not mark anything as changed, or each read would lead to a needless
        // write.
        QVERIFY(!context->hasChanges());
        record->setStatus(MessageStatus::sent);
        record->setMatrixEventId(QStringLiteral("$sent"));
        QVERIFY(context->hasChanges());
        context->save();

        const auto reread = container->makeContext()->fetch<ChatMessage>(FetchDescriptor().whereEqual("matrixEventId", "$sent"));
        QCOMPARE(reread.size(), 1);
        QCOMPARE(reread.first()->status(), MessageStatus::sent);
    }

    // A save that cannot write leaves everything pending; a later save writes it all once.
    void failedSaveKeepsChanges()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto existing = message("!r", "existing", 1);
        context->insert(existing);
        context->save();

        existing->setText("changed");
        auto added = message("!r", "added", 2);
        context->insert(added);

        // A second connection to the same file plays the part of another writer. It needs its own
        // name, because adding a connection under a name in use replaces the old one.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "blocker");
        other.setDatabaseName(path);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // BEGIN IMMEDIATE takes SQLite's write lock at once but leaves reading possible. That is
        // why the save fails while the fetch below, made with the lock still held, succeeds.
        QVERIFY2(lock.exec("BEGIN IMMEDIATE"), qPrintable(lock.lastError().text()));
        try {
            context->save();
            QFAIL("save went through a locked store");
        } catch (const StoreError &error) {
            QCOMPARE(error.kind(), AppError::Kind::Storage);
            QCOMPARE(error.fault(), StoreError::Fault::unavailable);
        }
        QVERIFY(context->hasChanges());
        QCOMPARE(added->text(), QStringLiteral("added"));
        // The failed save must not leave the new record marked as stored, or the next save could
        // skip it.
        QVERIFY(!added->isStored());
        QCOMPARE(texts(context->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"added", "changed"}));

        QVERIFY(lock.exec("ROLLBACK"));
        // The query and the connection handle have to be released before removeDatabase(), since
        // Qt warns about removing a connection that is still in use and leaves it broken.
        lock = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("blocker");

        // The edit and the insert left over from the failed attempt are both written now. The list
        // that follows has each of them once, so the first attempt left nothing half done.
        context->save();
        QVERIFY(added->isStored());
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"added", "changed"}));
    }

    // The look-ups of the room model: by message id and by event id within a room, stored or not.
    void lookUpsSeeUnsavedRecords()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto stored = message("!r", "stored", 1, QStringLiteral("M1"));
        stored->setMatrixEventId(QStringLiteral("$e1"));
        context->insert(stored);
        // Uses the same msgId as the pending message but in another room, and it is already
        // stored. A look-up for "M2" in "!r" that ignored the room would find this one as well.
        context->insert(message("!s", "other room", 2, QStringLiteral("M2")));
        context->save();
        auto pending = message("!r", "pending", 3, QStringLiteral("M2"));
        context->insert(pending);

        // Both conditions must hold for a match. Records with pending changes have to be tested
        // against them in memory, since the file does not know their current values.
        const auto lookUp = [&](const QString &attribute, const QString &value) {
            return context->fetch<ChatMessage>(FetchDescriptor().whereEqual(attribute, value).whereEqual("roomId", "!r").limit(1));
        };
        // The match exists only in the context, not yet in the file. Comparing lists of shared
        // pointers also shows that the very same object is returned and not a copy.
        QCOMPARE(lookUp("msgId", "M2"), QList<std::shared_ptr<ChatMessage>>{pending});
        QCOMPARE(lookUp("msgId", "M1"), QList<std::shared_ptr<ChatMessage>>{stored});
        QCOMPARE(lookUp("matrixEventId", "$e1"), QList<std::shared_ptr<ChatMessage>>{stored});
        QVERIFY(lookUp("msgId", "M3").isEmpty());
        QVERIFY(lookUp("matrixEventId", "$e2").isEmpty());
    }

    // Failures a test injects behave like the store's own: nothing is touched, changes stay pending.
    void injectedFailures()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto existing = message("!r", "existing", 1);
        context->insert(existing);
        context->save();

        int failures = 0;
        ContextOperations failing;
        // Captures the list by reference, so assigning a new value to failing below changes which
        // operations throw without setting another injector. The list starts empty, and nothing
        // fails until it is filled.
        context->setFailureInjector([&](ModelContext::Operation operation) {
            if (failing.contains(operation)) {
                ++failures;
                throw StoreError(QStringLiteral("injected"), StoreError::Fault::unavailable);
            }
        });
        existing->setText("changed");
        context->insert(message("!r", "added", 2));

        failing = {ModelContext::Operation::save};
        QVERIFY_THROWS_EXCEPTION(StoreError, context->save());
        QVERIFY(context->hasChanges());
        // Fetching still works here because only save is in the list. The pending edit and insert
        // both show, while the new context on the next line still reads the old text from the
        // store.
        QCOMPARE(texts(context->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"added", "changed"}));
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"existing"}));

        failing = {ModelContext::Operation::fetch};
        QVERIFY_THROWS_EXCEPTION(StoreError, context->fetch<ChatMessage>(newestOf("!r", 10)));
        // One failure from the save and one from the fetch. The injector was therefore asked once
        // per failed operation, and the fetches in between did not count.
        QCOMPARE(failures, 2);

        // With the list empty again the same context saves normally, so an injected failure leaves
        // no lasting mark on it.
        failing = {};
        context->save();
        QVERIFY(!context->hasChanges());
        QCOMPARE(texts(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10))), QStringList({"added", "changed"}));
    }

    // Image and audio bytes stay in the file until read, and a save of other changes leaves them there.
    void largeBytesAreReadOnDemand()
    {
        const QByteArray image(300'000, 'i');
        {
            auto container = openStore();
            auto context = container->mainContext();
            auto withImage = message("!r", "photo", 1);
            withImage->setImageData(image);
            context->insert(withImage);
            context->insert(message("!r", "plain", 2));
            context->save();
        }
        {
            auto container = openStore();
            auto context = container->mainContext();
            const auto page = context->fetch<ChatMessage>(newestOf("!r", 10));
            QCOMPARE(texts(page), QStringList({"plain", "photo"}));
            // Attributes are numbered from 0 in the order of the record's properties: id, msgId,
            // text, imageData. audioData is missing from the list because it has no value, and
            // absent bytes leave nothing to load.
            QCOMPARE(page.at(1)->unloadedAttributes(), QList<int>({3})); // imageData: present, not read
            QCOMPARE(page.at(0)->unloadedAttributes(), QList<int>());
            QCOMPARE(page.at(0)->imageData(), std::nullopt);
            // Makes the record dirty while its image is unread. The save must leave the image
            // column alone; writing the unread value as absent would erase the picture, which the
            // next block would notice.
            page.at(1)->setStatus(MessageStatus::failed); // bytes not read yet
            context->save();
        }
        {
            auto container = openStore();
            auto context = container->mainContext();
            auto photo = context->fetch<ChatMessage>(newestOf("!r", 10)).at(1);
            QCOMPARE(photo->status(), MessageStatus::failed);
            // Calling the getter is what brings the bytes in. The photo is at position 1 because
            // the plain message is newer.
            QCOMPARE(photo->imageData(), std::optional<QByteArray>(image));
            QCOMPARE(photo->audioData(), std::nullopt);
            // Bytes set on a fetched record are saved like other changes, and a second context can
            // read them back.
            photo->setAudioData(QByteArray("voice"));
            context->save();
            QCOMPARE(container->makeContext()->fetch<ChatMessage>(newestOf("!r", 10)).at(1)->audioData(),
                     std::optional<QByteArray>("voice"));
        }
    }

    // The attribute names must match as a whole: "timestamp DESC" contains a real name but is not
    // one. imageData is a real attribute, yet it is refused in a filter because its bytes are
    // loaded on demand.
    void unknownAttributesAreRefused_data()
    {
        QTest::addColumn<FetchDescriptor>("descriptor");
        QTest::newRow("filter") << FetchDescriptor().whereEqual("roomId; DROP TABLE ChatMessage", "x");
        QTest::newRow("sort") << FetchDescriptor().sortBy("timestamp DESC");
        QTest::newRow("deferred bytes") << FetchDescriptor().whereEqual("imageData", QByteArray("x"));
    }

    void unknownAttributesAreRefused()
    {
        QFETCH(FetchDescriptor, descriptor);
        auto container = openStore();
        // The error is raised by the fetch, not while the descriptor is being built, so a wrong
        // name goes unnoticed until the descriptor is used.
        QVERIFY_THROWS_EXCEPTION(StoreError, container->mainContext()->fetch<ChatMessage>(descriptor));
        // Shows that the table is still there, so the text of the first row was not run as SQL.
        QCOMPARE(container->rows("SELECT name FROM sqlite_master WHERE name = 'ChatMessage'").size(), 1);
    }

    // Each query the room model runs reads an index and needs no sort step, so its cost does not
    // grow with the history.
    void queriesUseIndexes_data()
    {
        QTest::addColumn<FetchDescriptor>("descriptor");
        QTest::addColumn<QString>("index");
        QTest::newRow("first page") << newestOf("!r", 150) << "ChatMessage_roomId_timestamp";
        QTest::newRow("older page") << newestOf("!r", 60).whereLessThan("timestamp", at(5)) << "ChatMessage_roomId_timestamp";
        // Both conditions are given, but the plan is expected to use the index on msgId; the room
        // is then checked on the few rows that share the message id.
        QTest::newRow("by message id") << FetchDescriptor().whereEqual("msgId", "m").whereEqual("roomId", "!r").limit(1)
                                       << "ChatMessage_msgId";
        QTest::newRow("by event id") << FetchDescriptor().whereEqual("matrixEventId", "$e").whereEqual("roomId", "!r").limit(1)
                                     << "ChatMessage_matrixEventId";
    }

    // Builds the same kind of statement from the entity and the descriptor, asks SQLite how it
    // would run it, and searches the answer. No rows are needed, since the plan is read and the
    // query itself is not run.
    void queriesUseIndexes()
    {
        QFETCH(FetchDescriptor, descriptor);
        QFETCH(QString, index);
        auto container = openStore();
        const FetchStatement statement(ChatMessage::entity(), descriptor);
        QStringList steps;
        // EXPLAIN QUERY PLAN returns four columns per step, and the one at position 3 holds the
        // readable description.
        for (const QVariantList &step : container->rows("EXPLAIN QUERY PLAN " + statement.sql(), statement.bindValues(std::nullopt)))
            steps.append(step.value(3).toString());
        QVERIFY2(steps.join('\n').contains("USING INDEX " + index), qPrintable(steps.join('\n')));
        // SQLite reports a separate sorting step as "USE TEMP B-TREE". Its absence means the index
        // already delivers rows in the wanted order, so a limited page can stop early.
        QVERIFY2(!steps.join('\n').contains("TEMP B-TREE"), qPrintable(steps.join('\n')));
    }

    // compareStored() has to order values the way SQLite does, or records compared in memory could
    // take a different place from the one a query gives them. NULL comes before numbers, even -5,
    // and numbers come before text, so 9 sorts before "1". Integers and reals compare by value, so
    // 2 is less than 2.5.
    void compareLikeSqlite()
    {
        QVERIFY(FetchStatement::compareStored(QVariant(QMetaType::fromType<QString>()), QVariant(qint64(-5))) < 0);
        QVERIFY(FetchStatement::compareStored(QVariant(qint64(2)), QVariant(2.5)) < 0);
        QVERIFY(FetchStatement::compareStored(QVariant(qint64(9)), QVariant(QStringLiteral("1"))) < 0);
        // Code point order: U+FF5E sorts before U+1F600, although its UTF-16 unit is larger.
        QVERIFY(FetchStatement::compareStored(QVariant(QStringLiteral("\uff5e")), QVariant(QStringLiteral("😀"))) < 0);
    }
};

// Needs no display, only a core application. As the test class lives in this .cpp file, the moc
// output has to be included after it.
QTEST_GUILESS_MAIN(TestModelContext)
#include "tst_modelcontext.moc"
