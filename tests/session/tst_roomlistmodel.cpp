/*
 * Applies one list after another to RoomListModel through setRows and counts the signals the model
 * sends on the way. The rows helper turns short texts such as "a b* c" into lists, so a data row
 * can state a before, an after and the number of inserts, removes, moves and changes between them.
 * Further tests check which roles a change names and which field a role reads.
 */
#include "session/RoomListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Rows named after their ids; a "*" after an id marks one unread message.
QList<RoomSummary> rows(const QString &ids)
{
    QList<RoomSummary> list;
    // Empty parts are skipped, so an empty text gives an empty list, as "first list" and "emptied"
    // need.
    for (QString id : ids.split(' ', Qt::SkipEmptyParts)) {
        const bool unread = id.endsWith('*');
        if (unread)
            id.chop(1);
        // Pinned and muted stay false and the name follows from the id. Two rows with the same id
        // can therefore differ only in their unread count.
        list.append(RoomSummary{id, "name " + id, unread ? 1 : 0, false, false});
    }
    return list;
}

} // namespace

// The sidebar's list model: every new list is applied row by row, so a view never sees a reset,
// and ends up showing exactly the rows of the list.
class TestRoomListModel : public QObject
{
    Q_OBJECT

private slots:
    void aNewListIsAppliedRowByRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("first list") << "" << "a b c" << 3 << 0 << 0 << 0;
        QTest::newRow("unchanged") << "a b c" << "a b c" << 0 << 0 << 0 << 0;
        // Bringing c up counts as one move, not as a and b each moving down.
        QTest::newRow("one pinned to the top") << "a b c" << "c a b" << 0 << 0 << 1 << 0;
        QTest::newRow("unread count") << "a b c" << "a b* c" << 0 << 0 << 0 << 1;
        QTest::newRow("one removed") << "a b c" << "a c" << 0 << 1 << 0 << 0;
        QTest::newRow("one added in the middle") << "a c" << "a b c" << 1 << 0 << 0 << 0;
        // Three moves are enough for four rows: d to the top, then c, then b, after which a is
        // already last.
        QTest::newRow("reversed") << "a b c d" << "d c b a" << 0 << 0 << 3 << 0;
        // b and c are removed, e is inserted, d moves above a, and d also gains an unread message:
        // 1, 2, 1 and 1.
        QTest::newRow("everything at once") << "a b c d" << "e d* a" << 1 << 2 << 1 << 1;
        QTest::newRow("emptied") << "a b" << "" << 0 << 2 << 0 << 0;
    }

    void aNewListIsAppliedRowByRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        RoomListModel model;
        // Attached before the first setRows so that it watches both lists being applied; a broken
        // model rule fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rows(before));
        // The spies are made after the first list is in place, so they count only the step from
        // before to after.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&model, &RoomListModel::countChanged);

        model.setRows(rows(after));

        QCOMPARE(model.rows(), rows(after));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), inserted);
        QCOMPARE(removes.size(), removed);
        QCOMPARE(moves.size(), moved);
        QCOMPARE(changes.size(), changed);
        // The count is announced once per new list, and only when the size differs. Going from
        // four rows to three gives one signal, although one row came and two went.
        QCOMPARE(counts.size(), rows(before).size() == rows(after).size() ? 0 : 1);
        // The unread count is the only field the helper can vary, so no other role may be named.
        for (const QList<QVariant> &change : changes)
            QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{RoomListModel::UnreadCountRole});
    }

    // A row changed in place names exactly the roles whose field changed.
    void aChangedRowNamesItsRoles_data()
    {
        QTest::addColumn<RoomSummary>("next");
        QTest::addColumn<QList<int>>("roles");
        // Starting from the row "name a", unread 0, unpinned and unmuted. The name is read by two
        // roles and both must be named; the lists are compared in order.
        QTest::newRow("name") << RoomSummary{"a", "renamed", 0, false, false}
                              << QList<int>{RoomListModel::NameRole, Qt::DisplayRole};
        QTest::newRow("pinned") << RoomSummary{"a", "name a", 0, true, false}
                                << QList<int>{RoomListModel::IsPinnedRole};
        QTest::newRow("muted and unread") << RoomSummary{"a", "name a", 4, false, true}
                                          << QList<int>{RoomListModel::UnreadCountRole, RoomListModel::IsMutedRole};
    }

    void aChangedRowNamesItsRoles()
    {
        QFETCH(RoomSummary, next);
        QFETCH(QList<int>, roles);
        RoomListModel model;
        model.setRows(rows("a b"));
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        // Row b is handed in unchanged, so a single change is expected, and it must point at row
        // 0.
        model.setRows({next, rows("b").first()});

        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changes.first().at(2).value<QList<int>>(), roles);
        QCOMPARE(model.rows().first(), next);
    }

    void eachRoleReadsItsField()
    {
        RoomListModel model;
        model.setRows({{"!a:t", "Build bot", 3, true, false}});
        const QModelIndex row = model.index(0);
        const QHash<int, QByteArray> roles = model.roleNames();

        QCOMPARE(model.data(row, RoomListModel::IdRole).toString(), QString("!a:t"));
        QCOMPARE(model.data(row, RoomListModel::NameRole).toString(), QString("Build bot"));
        QCOMPARE(model.data(row, Qt::DisplayRole).toString(), QString("Build bot"));
        // The unread count is 3 and the two flags differ, so a role reading the wrong one of these
        // fields shows up.
        QCOMPARE(model.data(row, RoomListModel::UnreadCountRole).toLongLong(), 3);
        QCOMPARE(model.data(row, RoomListModel::IsPinnedRole).toBool(), true);
        QCOMPARE(model.data(row, RoomListModel::IsMutedRole).toBool(), false);
        QCOMPARE(roles.value(RoomListModel::IdRole), QByteArray("roomId"));
        QCOMPARE(roles.value(RoomListModel::UnreadCountRole), QByteArray("unreadCount"));
        // The model has one row, so index 1 lies past the end and yields an invalid value, not a
        // default one.
        QVERIFY(!model.data(model.index(1), RoomListModel::IdRole).isValid());
    }
};

QTEST_GUILESS_MAIN(TestRoomListModel)
#include "tst_roomlistmodel.moc"
