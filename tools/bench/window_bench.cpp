// A room's first history load and one older page on a store of 100,000 messages of that room (plus
// 20,000 of another), the way the room view model runs them on the main thread, beside their floor:
// the same rows fetched by the same statements through SQLite alone, every column read.
// Each round loads into a fresh context, so every record is made from its row again.
// Usage: k9_window_bench [rounds]

#include "BenchFigures.h"
#include "SqliteFloor.h"

#include "rooms/MessageListModel.h"
#include "rooms/MessageWindow.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/FetchStatement.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"

#include "FakeSessionApi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

QTextStream out(stdout);

// Nanoseconds divided by a million keep the fraction of a millisecond: 1,250,000 ns gives 1.25,
// where elapsed() would give 1.
double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

FetchDescriptor newest(const QString &room, int count)
{
    return FetchDescriptor()
        .whereEqual(QStringLiteral("roomId"), room)
        .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
        .limit(count);
}

// Only the statement's text is taken; its values are left for the caller to bind. Building it from
// the same descriptor type keeps the floor on the SQL the store's own fetch statement produces.
QByteArray sqlOf(const FetchDescriptor &descriptor)
{
    return FetchStatement(ChatMessage::entity(), descriptor).sql().toUtf8();
}

// Medians keep one disturbed round from shifting a row. The last column is store over floor, so 3
// ms against 1.5 ms prints 2.00×.
void printRow(const QString &what, const QList<double> &store, const QList<double> &floor)
{
    const double s = BenchFigures::median(store), f = BenchFigures::median(floor);
    out << QStringLiteral("| %1 | %2 | %3 | %4× |").arg(what).arg(s, 0, 'f', 3).arg(f, 0, 'f', 3).arg(s / f, 0, 'f', 2)
        << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt() gives 0 for text that is not a number, so such an argument, like zero or a negative
    // one, falls back to 15 rounds.
    const int rounds = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QByteArray(argv[1]).toInt() : 15;
    QTemporaryDir folder;
    const QString room = QStringLiteral("!bench:example.org");
    const QString path = folder.filePath(QStringLiteral("bench.store"));
    // The store has to be a file on disk, because the floor opens the same path through its own
    // SQLite connection.
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(path));
    {
        const auto writer = container->makeContext();
        // Messages lie one second apart, so no two share a timestamp and paging by "earlier than
        // the oldest" neither repeats nor skips a row.
        const qint64 start = 1'700'000'000'000;
        for (int i = 0; i < 120000; ++i) {
            // Every sixth message (i = 5, 11, 17…) goes to the other room: 20,000 of 120,000,
            // interleaved with the measured room's rows.
            const bool ours = i % 6 != 5;
            writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
                .id = QUuid::createUuid(),
                .msgId = QStringLiteral("M%1").arg(i),
                .text = QStringLiteral("message %1 with some ordinary text in it").arg(i),
                .sender = i % 2 ? MessageSender::agent : MessageSender::user,
                .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
                .status = MessageStatus::sent,
                .roomId = ours ? room : QStringLiteral("!other:example.org"),
            }));
        }
        // Times the save alone; the inserts above are already done.
        QElapsedTimer fill;
        fill.start();
        writer->save();
        out << "fill_save_ms=" << fill.elapsed() << Qt::endl;
    }
    out << "load average before: " << BenchFigures::loadAverage() << Qt::endl;

    FakeSessionApi session;
    QList<double> loads, olders, floorLoads, floorOlders;
    sqlite3 *db = SqliteFloor::open(QFile::encodeName(path));
    // The empty room only shapes the SQL; the real one is bound in each round. Preparing here
    // keeps that cost out of the floor's times.
    sqlite3_stmt *first = SqliteFloor::prepare(db, sqlOf(newest(QString(), MessageWindow::firstPageSize)));
    // The null date is a placeholder too. Parameters are bound below as room, timestamp, limit, so
    // a change to the descriptor's conditions must be matched there.
    sqlite3_stmt *older = SqliteFloor::prepare(
        db, sqlOf(newest(QString(), MessageWindow::olderPageSize).whereLessThan(QStringLiteral("timestamp"), QDateTime())));
    // Being volatile, it forces the results of the floor's reads to be used.
    volatile qint64 sink = 0;
    for (int round = 0; round < rounds; ++round) {
        RoomViewModel model(room, session);
        model.setModelContext(container->makeContext());
        // Started only after the model and its context exist, so their construction is not
        // measured.
        QElapsedTimer timer;
        timer.start();
        model.loadHistory();
        loads.append(msSince(timer));
        // Read before the older page is loaded, and bound to the floor's statement as well, so
        // both sides fetch the page before the same message.
        const QDateTime oldest = model.messages()->at(0)->timestamp();
        timer.restart();
        if (!model.window().loadOlderPage(oldest))
            qFatal("no older page");
        olders.append(msSince(timer));

        timer.restart();
        SqliteFloor::bindText(first, 1, room.toUtf8());
        sqlite3_bind_int(first, 2, MessageWindow::firstPageSize);
        sink = sink + SqliteFloor::readRows(db, first);
        floorLoads.append(msSince(timer));
        timer.restart();
        SqliteFloor::bindText(older, 1, room.toUtf8());
        sqlite3_bind_int64(older, 2, oldest.toMSecsSinceEpoch());
        sqlite3_bind_int(older, 3, MessageWindow::olderPageSize);
        sink = sink + SqliteFloor::readRows(db, older);
        floorOlders.append(msSince(timer));
        if (round == 0)
            out << "window=" << model.messages()->count() << Qt::endl;
    }
    // Statements go before the connection: sqlite3_close refuses to close while any is
    // unfinalized.
    sqlite3_finalize(first);
    sqlite3_finalize(older);
    sqlite3_close(db);

    out << "medians of " << rounds << " rounds, in ms" << Qt::endl;
    out << "| | store and window | SQLite alone | ratio |" << Qt::endl << "|---|---|---|---|" << Qt::endl;
    printRow(QStringLiteral("first history load (%1 rows)").arg(MessageWindow::firstPageSize), loads, floorLoads);
    printRow(QStringLiteral("older page (%1 rows)").arg(MessageWindow::olderPageSize), olders, floorOlders);
    out << "load average after: " << BenchFigures::loadAverage() << Qt::endl;
    return 0;
}
