/*
 * Checks applyRowDiff, which turns one list into another by single removals, inserts, moves and
 * updates. DiffedModel turns those edits into model signals, and Observer rebuilds the list from
 * these signals alone. If both end up equal to the wanted list, the edits were right and were
 * announced correctly. The table also fixes how many edits of each sort are used, so a diff that
 * gets there by a longer way fails. A last test drives applyRowDiff on a bare list with no update
 * step.
 */
#include "core/RowDiff.h"

#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QtTest>

namespace {

// A row: its key (a letter) and a value shown by a role of its own.
struct Row {
    QChar key;
    int value = 0;
    // Compares the value as well as the key, so a row that was matched but not updated makes the
    // list comparisons fail.
    bool operator==(const Row &) const = default;
};

// "a b2 c": one row per word, the letter its key and the digits, when there are any, its value.
QList<Row> rowsOf(const QString &words)
{
    // "a b2" gives a with 0 and b with 2. A word without digits equals one with 0, and an empty
    // text gives no rows.
    QList<Row> rows;
    for (const QString &word : words.split(u' ', Qt::SkipEmptyParts))
        rows.append(Row{word.at(0), word.size() > 1 ? word.mid(1).toInt() : 0});
    return rows;
}

// A list model whose new lists go through applyRowDiff, as the application's list models do.
class DiffedModel : public QAbstractListModel
{
public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Row &row = rows.at(index.row());
        if (role == KeyRole)
            return QString(row.key);
        if (role == ValueRole)
            return row.value;
        return {};
    }

    void setRows(const QList<Row> &target)
    {
        // Rows are matched by key alone. Each step below has to change the list itself, between
        // its begin and end calls, because the positions of later steps count on the earlier ones
        // having been made.
        applyRowDiff(rows, target, [](const Row &row) { return row.key; },
                     RowEdits<Row>{
                         .remove =
                             [this](int row) {
                                 beginRemoveRows(QModelIndex(), row, row);
                                 rows.removeAt(row);
                                 endRemoveRows();
                             },
                         .insert =
                             [this](int row, const Row &value) {
                                 beginInsertRows(QModelIndex(), row, row);
                                 rows.insert(row, value);
                                 endInsertRows();
                             },
                         .move =
                             [this](int from, int to) {
                                 // Qt wants the row to insert before, counted while the moved row
                                 // is still in place, whereas QList::move takes the final
                                 // position. Moving a in "a b c" from 0 to 2 is thus announced
                                 // with 3. Going up, from 2 to 0, both numbers are 0.
                                 beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
                                 rows.move(from, to);
                                 endMoveRows();
                             },
                         .update =
                             [this](int row, const Row &value) {
                                 // A kept row may arrive here with nothing new. Returning early
                                 // keeps the change count at 0 for equal lists.
                                 if (rows.at(row) == value)
                                     return;
                                 rows[row] = value;
                                 // A kept row has kept its key, so the value is the only role that
                                 // can have changed.
                                 emit dataChanged(index(row), index(row), {ValueRole});
                             },
                     });
    }

    QList<Row> rows;
};

// A view's copy of the model, kept only from the signals it sees: when the signals are
// consistent, it ends up equal to the model. Also counts what it saw.
struct Observer {
    QList<Row> shown;
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    int changed = 0;
    int resets = 0;
    QList<QList<int>> changedRoles;

    // Starts from a copy of the rows and follows signals from then on. The connected lambdas hold
    // this and the model by address, so an observer must not be copied or moved, and must still
    // exist whenever the model changes.
    explicit Observer(DiffedModel &model)
        : shown(model.rows)
    {
        // Reads through data(), as a view would. The insert and change signals come after the list
        // was altered, so the row numbers they carry are valid in the model by then.
        const auto rowAt = [&model](int row) {
            const QModelIndex index = model.index(row);
            return Row{model.data(index, DiffedModel::KeyRole).toString().at(0),
                       model.data(index, DiffedModel::ValueRole).toInt()};
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this, rowAt](const QModelIndex &, int first, int last) {
                             // Going upwards, each row lands at its final index, since those
                             // before it are already in.
                             for (int row = first; row <= last; ++row)
                                 shown.insert(row, rowAt(row));
                             inserted += last - first + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            shown.remove(first, last - first + 1);
            removed += last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int before) {
                             const QList<Row> block = shown.mid(first, last - first + 1);
                             shown.remove(first, block.size());
                             // The signal counts the target before the block is taken out, so a
                             // move down has to subtract the block's size. With first and last 0
                             // and a target of 3, the row goes back in at 2.
                             const int at = before > last ? before - int(block.size()) : before;
                             for (int i = 0; i < block.size(); ++i)
                                 shown.insert(at + i, block.at(i));
                             moved += last - first + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this, rowAt](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                       const QList<int> &roles) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 // Copies only the roles named in the signal, so a change
                                 // announced under the wrong role leaves the copy out of date and
                                 // is noticed.
                                 if (roles.contains(DiffedModel::ValueRole))
                                     shown[row].value = rowAt(row).value;
                                 if (roles.contains(DiffedModel::KeyRole))
                                     shown[row].key = rowAt(row).key;
                             }
                             changedRoles.append(roles);
                             ++changed;
                         });
        // Only counted: the copy is not rebuilt, as a reset is never expected.
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
};

} // namespace

class TestRowDiff : public QObject
{
    Q_OBJECT

private slots:
    // Any list becomes any other by single row edits a view can follow, with the fewest moves for
    // the common cases (one row taken up or down is one move), and never by a reset.
    void aListBecomesAnother_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("same") << "a b c" << "a b c" << 0 << 0 << 0 << 0;
        QTest::newRow("both empty") << "" << "" << 0 << 0 << 0 << 0;
        QTest::newRow("from empty") << "" << "a b" << 2 << 0 << 0 << 0;
        QTest::newRow("to empty") << "a b c" << "" << 0 << 3 << 0 << 0;
        QTest::newRow("appended") << "a b" << "a b c d" << 2 << 0 << 0 << 0;
        QTest::newRow("prepended") << "c d" << "a b c d" << 2 << 0 << 0 << 0;
        QTest::newRow("inserted in the middle") << "a c" << "a b c" << 1 << 0 << 0 << 0;
        QTest::newRow("removed from the front") << "a b c d e" << "c d e" << 0 << 2 << 0 << 0;
        QTest::newRow("removed in the middle") << "a b c" << "a c" << 0 << 1 << 0 << 0;
        // Taking a to the end is one move, where bringing b and then c forward would be two.
        QTest::newRow("first to the end") << "a b c" << "b c a" << 0 << 0 << 1 << 0;
        QTest::newRow("last to the top") << "a b c" << "c a b" << 0 << 0 << 1 << 0;
        QTest::newRow("swapped") << "a b" << "b a" << 0 << 0 << 1 << 0;
        // One of the four rows can stay where it is, and the other three move around it.
        QTest::newRow("reversed") << "a b c d" << "d c b a" << 0 << 0 << 3 << 0;
        QTest::newRow("one value") << "a b c" << "a b5 c" << 0 << 0 << 0 << 1;
        QTest::newRow("every value") << "a1 b1" << "a2 b2" << 0 << 0 << 0 << 2;
        QTest::newRow("moved and changed") << "a b c" << "c7 a b" << 0 << 0 << 1 << 1;
        // Out go a, c and e, and in come x and y. What is left, b d f, becomes b f d by one move.
        QTest::newRow("mixed") << "a b c d e f" << "x b f d y" << 2 << 3 << 1 << 0;
        // b and c go and e comes in. The remaining a d becomes d a by one move, and d changes from
        // 0 to 1.
        QTest::newRow("everything at once") << "a b c d" << "e d1 a" << 1 << 2 << 1 << 1;
        // Equal keys are paired one to one, so the second a has no partner and is removed.
        QTest::newRow("a key twice becomes once") << "a b a" << "a b" << 0 << 1 << 0 << 0;
        // The old b is paired with the first b of the new list, which costs a move past a, and the
        // second b is inserted. Pairing it with the last b would need no move.
        QTest::newRow("a key once becomes twice") << "a b" << "b a b" << 1 << 0 << 1 << 0;
        QTest::newRow("all replaced") << "a b" << "c d" << 2 << 2 << 0 << 0;
    }

    void aListBecomesAnother()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        DiffedModel model;
        // Fills the model before anything watches it, so these inserts are not counted.
        model.setRows(rowsOf(before));
        // Checks the model's signals and indexes during the change that follows and reports
        // trouble as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Observer observer(model);

        model.setRows(rowsOf(after));

        QCOMPARE(model.rows, rowsOf(after));
        QCOMPARE(observer.shown, rowsOf(after));
        QCOMPARE(observer.resets, 0);
        QCOMPARE(observer.inserted, inserted);
        QCOMPARE(observer.removed, removed);
        QCOMPARE(observer.moved, moved);
        QCOMPARE(observer.changed, changed);
        // The loop also passes when nothing changed, since the count above already covers that
        // case.
        for (const QList<int> &roles : observer.changedRoles)
            QCOMPARE(roles, QList<int>{DiffedModel::ValueRole});
    }

    // Without an update step a kept row is left as it is, whatever the new list holds for it.
    void keptRowsStayWithoutAnUpdate()
    {
        // The keys swap places and the values differ, 1 in the old list and 2 in the new one.
        QList<Row> rows = rowsOf("a1 b1");
        int edits = 0;
        applyRowDiff(rows, rowsOf("b2 a2"), [](const Row &row) { return row.key; },
                     RowEdits<Row>{
                         .remove = [&](int) { ++edits; },
                         .insert = [&](int, const Row &) { ++edits; },
                         .move =
                             [&](int from, int to) {
                                 rows.move(from, to);
                                 ++edits;
                             },
                         .update = {},
                     });
        // The order is the new one, and the old value 1 stays in both rows.
        QCOMPARE(rows, rowsOf("b1 a1"));
        // One move was enough. Replacing a row by a removal and an insert would have counted as
        // two.
        QCOMPARE(edits, 1);
    }
};

QTEST_GUILESS_MAIN(TestRowDiff)
#include "tst_rowdiff.moc"
