/*
 * Checks how MatrixRoomSnapshot records live in a store on disk: a user has one row, a later
 * record for the same user replaces the earlier one, and other users' rows are left alone. Each
 * test run opens its own store file, writes through one context and saves. It then reads back
 * through a new context, so the answer comes from what was saved and not from objects the writing
 * context still holds.
 */
#include "store/MatrixRoomSnapshot.h"

#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Counts seconds from a fixed UTC instant, so at(2) is 1'700'000'002'000 ms and larger arguments
// are later times.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
}

// The schema version is fixed at 1, which emptyDocumentIsKept() reads back and updateInPlace()
// changes to 2.
std::shared_ptr<MatrixRoomSnapshot> snapshot(const QString &user, const QByteArray &data, qint64 seconds)
{
    return std::make_shared<MatrixRoomSnapshot>(user, 1, data, at(seconds));
}

// The session's query: a user's records, newest update first, at most two.
FetchDescriptor recordsOf(const QString &user)
{
    // The limit of two lets a duplicate show: if a user had two rows, the fetch would return both
    // and the size checks of 1 would fail.
    return FetchDescriptor().whereEqual("userId", user).sortBy("updatedAt", FetchDescriptor::Order::reverse).limit(2);
}

// Counts with plain SQL, past the record layer, so a duplicate row is seen even if a fetch would
// hide it. The value(0) calls give 0 instead of failing when no row comes back.
int rowCount(const std::shared_ptr<ModelContainer> &container, const QString &user)
{
    return container->rows("SELECT COUNT(*) FROM MatrixRoomSnapshot WHERE userId = ?", {user}).value(0).value(0).toInt();
}

} // namespace

class TestMatrixRoomSnapshot : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    int opened = 0;

    // The temporary folder is shared by all tests of this object, so the counter gives every call
    // its own file: s1.store, then s2.store. Calling this twice in one test therefore opens two
    // separate stores, not the same one again.
    std::shared_ptr<ModelContainer> openStore()
    {
        return ModelContainer::create(StoreSchema::current(),
                                      ModelConfiguration::onDisk(folder.filePath(QStringLiteral("s%1.store").arg(++opened))));
    }

private slots:
    // The older record can be a saved row or still pending when the newer one is saved; the two
    // rows of the table cover both cases.
    void oneRowPerUser_data()
    {
        QTest::addColumn<bool>("saveBetween");
        QTest::newRow("second insert in a later save") << true;
        QTest::newRow("both inserts in one save") << false;
    }

    void oneRowPerUser()
    {
        QFETCH(bool, saveBetween);
        auto container = openStore();
        auto context = container->mainContext();
        context->insert(snapshot("@a:hs", "{\"v\":1}", 1));
        if (saveBetween)
            context->save();
        // Kept in a variable because the last check compares pointers, not field values.
        auto newer = snapshot("@a:hs", "{\"v\":2}", 2);
        context->insert(newer);
        context->save();

        QCOMPARE(rowCount(container, "@a:hs"), 1);
        const auto found = container->makeContext()->fetch<MatrixRoomSnapshot>(recordsOf("@a:hs"));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->snapshotData(), QByteArray("{\"v\":2}"));
        QCOMPARE(found.first()->updatedAt(), at(2));
        // The record saved last stands for the row in its context.
        QCOMPARE(context->fetch<MatrixRoomSnapshot>(recordsOf("@a:hs")).first(), newer);
    }

    // Uniqueness is by userId, so three users give three rows, and removing one must not touch the
    // other two.
    void usersLiveSideBySide()
    {
        auto container = openStore();
        auto context = container->mainContext();
        auto alice = snapshot("@alice:hs", "a", 1);
        context->insert(alice);
        context->insert(snapshot("@bob:hs", "b", 2));
        context->insert(snapshot("@carol:hs", "c", 3));
        context->save();

        context->remove(alice);
        context->save();
        auto fresh = container->makeContext();
        QVERIFY(fresh->fetch<MatrixRoomSnapshot>(recordsOf("@alice:hs")).isEmpty());
        QCOMPARE(fresh->fetch<MatrixRoomSnapshot>(recordsOf("@bob:hs")).first()->snapshotData(), QByteArray("b"));
        QCOMPARE(fresh->fetch<MatrixRoomSnapshot>(recordsOf("@carol:hs")).first()->snapshotData(), QByteArray("c"));
    }

    // A record whose data is a null QByteArray must still come back as a row. isEmpty() holds for
    // null and zero-length bytes alike, so the check does not settle which of the two is returned.
    void emptyDocumentIsKept()
    {
        auto container = openStore();
        container->mainContext()->insert(snapshot("@a:hs", QByteArray(), 1));
        container->mainContext()->save();
        const auto found = container->makeContext()->fetch<MatrixRoomSnapshot>(recordsOf("@a:hs"));
        QCOMPARE(found.size(), 1);
        QVERIFY(found.first()->snapshotData().isEmpty());
        QCOMPARE(found.first()->schemaVersion(), 1);
    }

    // The session's write: update the found record in place, then save.
    void updateInPlace()
    {
        auto container = openStore();
        container->mainContext()->insert(snapshot("@a:hs", "old", 1));
        container->mainContext()->save();

        auto context = container->makeContext();
        auto record = context->fetch<MatrixRoomSnapshot>(recordsOf("@a:hs")).first();
        // The spy has to exist before the writes. Of the two identical setSnapshotData() calls
        // below only the first changes the value, hence a count of 1.
        QSignalSpy dataChanged(record.get(), &MatrixRoomSnapshot::snapshotDataChanged);
        record->setSchemaVersion(2);
        record->setSnapshotData("new");
        record->setSnapshotData("new");
        record->setUpdatedAt(at(9));
        QCOMPARE(dataChanged.count(), 1);
        context->save();

        const auto reread = container->makeContext()->fetch<MatrixRoomSnapshot>(recordsOf("@a:hs")).first();
        QCOMPARE(reread->schemaVersion(), 2);
        QCOMPARE(reread->snapshotData(), QByteArray("new"));
        QCOMPARE(reread->updatedAt(), at(9));
        // Editing the fetched record rewrites its row; a count of 2 would mean the save had added
        // a new one.
        QCOMPARE(rowCount(container, "@a:hs"), 1);
    }
};

QTEST_GUILESS_MAIN(TestMatrixRoomSnapshot)
#include "tst_matrixroomsnapshot.moc"
