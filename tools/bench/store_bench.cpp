// Times the on-device store with a large history, beside the same work done through SQLite alone:
// inserting messages in batches, then, in fresh processes with the file's pages dropped from the
// page cache, opening the store and fetching the newest page of one room (cold), and fetching pages
// again once everything is in memory (warm).
//
//   k9_store_bench [--messages N] [--rooms R] [--batch B] [--page P] [--rounds K] [--keep DIR]
//
// The SQLite column is the floor the store is measured against: the same file opened with
// sqlite3_open_v2 and made ready the way any program has to before its first query (WAL journal,
// schema version read), and the store's own SELECT statements prepared once and reused, with
// every column of every row read.

#include "BenchFigures.h"
#include "SqliteFloor.h"

#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/FetchStatement.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/ResilientModelContainer.h"
#include "store/StoreSchema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// Parent and child both write here. In a child, runChild() parses all of standard output as one
// line of six numbers, so nothing else may be printed on the --query path; messages belong on
// standard error.
QTextStream out(stdout);

// With the default 100 rooms, 300 runs go through the rooms three times, as the warm loops take
// room run % rooms.
const int warmRuns = 300;
const int olderPageSize = 60;

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// Takes its samples by value because it sorts them: the caller's list has to keep its order, as
// printRow() pairs two lists by position after asking for their medians.
double percentile(QList<double> samples, double q)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // The index is q times the size, cut down to a whole number. Nine samples at 0.5 give index 4,
    // the middle one; at 1.0 they give 9, which qMin brings back to 8, the largest. With an even
    // count the median is the upper of the two middle values, not their mean.
    return samples.at(qMin(samples.size() - 1, qsizetype(q * samples.size())));
}

// populate() and both measuring functions build room ids here, so the text queried matches the
// text stored. Rooms count from 0.
QString roomName(int room)
{
    return QStringLiteral("!room%1:example.org").arg(room);
}

// The room whose page is fetched cold: one in the middle of the file.
int coldRoom(int rooms)
{
    // 100 rooms give room 42. With 17 rooms or fewer the subtraction reaches zero or below, and
    // qMax settles on room 0.
    return qMax(0, rooms / 2 - 8);
}

// Asks the kernel to forget the cached pages of the store's files, so the next read comes from disk.
void dropFromPageCache(const QString &store)
{
    // The database and the two files that SQLite's WAL mode keeps beside it. Either of those may
    // be absent, and a file that can't be opened is skipped.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        // A read-only descriptor is enough for the advice. The fdatasync comes before it because
        // POSIX_FADV_DONTNEED leaves dirty pages in the cache; without the sync, freshly written
        // data could stay in memory and the cold figures would be too low.
        const int fd = ::open(QFile::encodeName(store + suffix).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Deals messages out to the rooms in turn, one second apart, so neighbours within a room lie
// `rooms` seconds apart and a room's page is gathered from rows inserted far from one another.
// Both rooms and batch are used as divisors and must be at least 1, which main() sees to. The
// container and context end with this function, before a child opens the file.
void populate(const QString &store, int messages, int rooms, int batch)
{
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(store));
    const auto context = container->makeContext();
    // A fixed seed repeats the same sequence of text lengths from run to run; the UUIDs still
    // differ.
    QRandomGenerator random(42);
    const QString words = QStringLiteral("the agent ran the tool and wrote back a short summary of what changed in the repository ");
    const qint64 start = 1'700'000'000'000;

    QList<double> saves;
    // Runs over the whole loop, so the per-message figure includes making the texts and UUIDs as
    // well as inserting and saving.
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < messages; ++i) {
        // bounded(360) yields 0 to 359, so texts are 40 to 399 characters long.
        const int length = 40 + int(random.bounded(360));
        QString text;
        while (text.size() < length)
            text += words;
        // The loop above adds whole phrases and usually overshoots; this cuts the text to the
        // exact length drawn.
        text.truncate(length);
        context->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(),
            .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            .text = text,
            .sender = i % 2 ? MessageSender::agent : MessageSender::user,
            .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
            .status = MessageStatus::delivered,
            .roomId = roomName(i % rooms),
            .matrixEventId = QStringLiteral("$event%1").arg(i),
            .kindRaw = QStringLiteral("message"),
        }));
        // The second condition saves a last, shorter batch: 1,050 messages in batches of 500 are
        // saved after 500, 1,000 and 1,050.
        if ((i + 1) % batch == 0 || i + 1 == messages) {
            // Started after the inserts of the batch, so these samples hold the cost of save()
            // alone.
            QElapsedTimer save;
            save.start();
            context->save();
            saves.append(ms(save.nsecsElapsed()));
        }
    }
    // Read before anything is printed, to keep the output out of the total.
    const qint64 elapsed = total.nsecsElapsed();
    out << QStringLiteral("insert: %1 messages in %2 rooms, saved every %3: %4 s in all, %5 µs per message")
               .arg(messages)
               .arg(rooms)
               .arg(batch)
               .arg(double(elapsed) / 1e9, 0, 'f', 2)
               .arg(double(elapsed) / 1e3 / messages, 0, 'f', 1)
        << Qt::endl;
    // The defaults make 200 saves, so p95 is the sample at index 190 of the sorted list, the tenth
    // slowest.
    out << QStringLiteral("save of one batch: p50 %1 ms, p95 %2 ms")
               .arg(percentile(saves, 0.5), 0, 'f', 2)
               .arg(percentile(saves, 0.95), 0, 'f', 2)
        << Qt::endl;
}

// What one child process measures; every figure in milliseconds.
struct Figures {
    // In a child the four lists hold one sample per warm run; in the parent, runChild() fills them
    // with a single value, the child's median, which compare() takes with first().
    double open = 0;
    double coldFetch = 0;
    QList<double> warm;       // newest page of a room
    QList<double> warmRead;   // the same, then every property of every record read
    QList<double> older;      // 60 before a date
    QList<double> byMessageId; // duplicate check, limit 1

    // The order and number of these fields are a contract with runChild(), which reads them back
    // by position. A new figure has to be added in both places, along with the count checked
    // there.
    void print() const
    {
        // One line the parent reads: open, cold, then the medians of the warm series.
        out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(open, 0, 'f', 4)
                   .arg(coldFetch, 0, 'f', 4)
                   .arg(percentile(warm, 0.5), 0, 'f', 4)
                   .arg(percentile(warmRead, 0.5), 0, 'f', 4)
                   .arg(percentile(older, 0.5), 0, 'f', 4)
                   .arg(percentile(byMessageId, 0.5), 0, 'f', 4)
            << Qt::endl;
    }
};

// The three fetches of a warm run, for one room.
struct WarmQueries {
    QString room;
    QDateTime before;
    QString msgId;
};

// --- the store ----------------------------------------------------------------------------------

FetchDescriptor newestPage(const QString &room, int page)
{
    // Newest first, so the last record of a page is its oldest; the warm runs rely on that to find
    // where the older page starts. In the statement made from this, measureSqlite() binds the room
    // as parameter 1 and the limit as 2.
    return FetchDescriptor()
        .whereEqual(QStringLiteral("roomId"), room)
        .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
        .limit(page);
}

FetchDescriptor olderPage(const QString &room, const QDateTime &before)
{
    // The date condition comes after the room, which makes the parameters room, date, limit.
    // Changing the order of conditions here means changing the binds in measureSqlite().
    return newestPage(room, olderPageSize).whereLessThan(QStringLiteral("timestamp"), before);
}

FetchDescriptor byMessageId(const QString &room, const QString &msgId)
{
    // The message id is the first condition and the room the second, and measureSqlite() binds
    // them in that order.
    return FetchDescriptor()
        .whereEqual(QStringLiteral("msgId"), msgId)
        .whereEqual(QStringLiteral("roomId"), room)
        .limit(1);
}

// Reads every property a view shows, so lazily built values are paid for.
qint64 readEverything(const QList<std::shared_ptr<ChatMessage>> &records)
{
    // The sum has no meaning of its own. It gives the reads a result that the caller stores in a
    // volatile, so the compiler can't drop them.
    qint64 sum = 0;
    for (const auto &record : records) {
        sum += record->id().data1 + record->msgId().value_or(QString()).size() + record->text().size()
             + record->htmlCardHTML().value_or(QString()).size() + int(record->sender())
             + record->timestamp().toMSecsSinceEpoch() + int(record->status()) + record->roomId().value_or(QString()).size()
             + record->matrixEventId().value_or(QString()).size() + int(record->kind())
             + record->audioMimeType().value_or(QString()).size() + qint64(record->audioDuration().value_or(0))
             + record->toolId().value_or(QString()).size() + record->toolName().value_or(QString()).size()
             + record->toolArgs().value_or(QString()).size() + record->toolResult().value_or(QString()).size()
             + record->toolDurationMs().value_or(0) + record->toolIcon().value_or(QString()).size()
             + (record->hasImageData() ? 1 : 0) + (record->hasAudioData() ? 1 : 0);
    }
    return sum;
}

// Runs in a child process, where the first open and the first fetch can happen only once; that is
// why they are single figures and the warm ones are series. Its steps must stay parallel to those
// of measureSqlite(), or the ratios compare different work.
Figures measureStore(const QString &store, int rooms, int page)
{
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(store));
    figures.open = ms(timer.nsecsElapsed());

    timer.restart();
    const auto first = container->mainContext()->fetch<ChatMessage>(newestPage(roomName(coldRoom(rooms)), page));
    figures.coldFetch = ms(timer.nsecsElapsed());
    // A query that matches no row would be quick and look like a good result, so the run is ended
    // instead.
    if (first.isEmpty())
        qFatal("the cold fetch found nothing");

    // A new context each run, so every record is made from its row again.
    volatile qint64 sink = 0;
    for (int run = 0; run < warmRuns; ++run) {
        const QString room = roomName(run % rooms);
        // Made before the timer restarts, so the cost of a new context isn't part of the fetch.
        auto context = container->makeContext();
        timer.restart();
        const auto records = context->fetch<ChatMessage>(newestPage(room, page));
        figures.warm.append(ms(timer.nsecsElapsed()));

        auto other = container->makeContext();
        timer.restart();
        // Fetch and reading are timed together; the difference from the previous figure is roughly
        // what reading the properties costs.
        sink = sink + readEverything(other->fetch<ChatMessage>(newestPage(room, page)));
        figures.warmRead.append(ms(timer.nsecsElapsed()));

        timer.restart();
        // Continues from the oldest record of the page just fetched. With a page of 50 this asks
        // for the 60 messages that come before those 50 in the room.
        sink = sink + context->fetch<ChatMessage>(olderPage(room, records.last()->timestamp())).size();
        figures.older.append(ms(timer.nsecsElapsed()));

        // Taken before the timer restarts. The id belongs to a stored message of this room, so the
        // duplicate check is timed on a hit.
        const QString msgId = records.last()->msgId().value_or(QString());
        timer.restart();
        sink = sink + context->fetch<ChatMessage>(byMessageId(room, msgId)).size();
        figures.byMessageId.append(ms(timer.nsecsElapsed()));
    }
    return figures;
}

// --- SQLite alone -------------------------------------------------------------------------------

using namespace SqliteFloor;

Figures measureSqlite(const QString &store, int rooms, int page)
{
    Figures figures;
    // The store's own statement texts, so both columns run the same queries.
    const auto sqlOf = [](const FetchDescriptor &descriptor) {
        // Only the statement's text is used. The room, date, id and limit are bound later, which
        // lets one prepared statement serve all the runs. Building the texts here, ahead of the
        // timer, keeps that work out of the floor's figures.
        return FetchStatement(ChatMessage::entity(), descriptor).sql().toUtf8();
    };
    const QByteArray newestSql = sqlOf(newestPage(QString(), page));
    const QByteArray olderSql = sqlOf(olderPage(QString(), QDateTime()));
    const QByteArray byIdSql = sqlOf(byMessageId(QString(), QString()));

    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = SqliteFloor::open(QFile::encodeName(store));
    figures.open = ms(timer.nsecsElapsed());

    timer.restart();
    // Preparing counts towards the cold fetch, since a program's first query has to pay for it.
    // The other two statements are prepared outside any timed stretch.
    sqlite3_stmt *newest = prepare(db, newestSql);
    bindText(newest, 1, roomName(coldRoom(rooms)).toUtf8());
    sqlite3_bind_int(newest, 2, page);
    // The warm loop binds this statement again without resetting it, so readRows() must leave it
    // reset: SQLite refuses to bind to a statement that is still being stepped.
    volatile qint64 sink = readRows(db, newest);
    figures.coldFetch = ms(timer.nsecsElapsed());

    sqlite3_stmt *older = prepare(db, olderSql);
    sqlite3_stmt *byId = prepare(db, byIdSql);

    for (int run = 0; run < warmRuns; ++run) {
        const QByteArray room = roomName(run % rooms).toUtf8();
        timer.restart();
        // Binding is inside the timed stretch, as the store's fetch also starts from bare values.
        bindText(newest, 1, room);
        sqlite3_bind_int(newest, 2, page);
        sink = sink + readRows(db, newest);
        figures.warm.append(ms(timer.nsecsElapsed()));

        // The store reads its "every property" page as the second fetch of the room: so does this.
        timer.restart();
        bindText(newest, 1, room);
        sqlite3_bind_int(newest, 2, page);
        sink = sink + readRows(db, newest);
        figures.warmRead.append(ms(timer.nsecsElapsed()));

        // The oldest row of that page gives the date and the message id of the next two queries.
        qint64 oldest = 0;
        QByteArray msgId;
        bindText(newest, 1, room);
        sqlite3_bind_int(newest, 2, page);
        // This pass is not timed. Rows arrive newest first and each overwrites the last, so the
        // oldest row's values remain at the end. Columns 2 and 11 are the message id and timestamp
        // by their place in the store's SELECT; a change to its column order has to be followed
        // here.
        while (sqlite3_step(newest) == SQLITE_ROW) {
            oldest = sqlite3_column_int64(newest, 11);
            // The text is copied into a QByteArray because SQLite's pointer is good only until the
            // next step or reset.
            msgId = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(newest, 2)), sqlite3_column_bytes(newest, 2));
        }
        // Stepped by hand here rather than through readRows(), so the reset has to be done by hand
        // too, before the next run binds again.
        sqlite3_reset(newest);

        timer.restart();
        bindText(older, 1, room);
        sqlite3_bind_int64(older, 2, oldest);
        sqlite3_bind_int(older, 3, olderPageSize);
        sink = sink + readRows(db, older);
        figures.older.append(ms(timer.nsecsElapsed()));

        timer.restart();
        bindText(byId, 1, msgId);
        bindText(byId, 2, room);
        sqlite3_bind_int(byId, 3, 1);
        sink = sink + readRows(db, byId);
        figures.byMessageId.append(ms(timer.nsecsElapsed()));
    }
    // All statements go before the connection: sqlite3_close() refuses to close while one is still
    // open.
    sqlite3_finalize(newest);
    sqlite3_finalize(older);
    sqlite3_finalize(byId);
    sqlite3_close(db);
    return figures;
}

// --- the parent ---------------------------------------------------------------------------------

Figures runChild(const QString &store, const QString &engine, int rooms, int page)
{
    // Done just before each child starts, so whichever engine runs second in a round doesn't find
    // the pages the first one loaded.
    dropFromPageCache(store);
    QProcess child;
    // Standard output stays captured for the figures, while the child's error messages reach the
    // terminal.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--query"), store, QStringLiteral("--engine"), engine, QStringLiteral("--rooms"),
                 QString::number(rooms), QStringLiteral("--page"), QString::number(page)});
    // -1 waits without limit; the default of 30 seconds could cut off a run on a large file or
    // slow disk.
    child.waitForFinished(-1);
    const QStringList values = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    // Empty output splits into one empty string, so a child that printed nothing is caught by the
    // count as well.
    if (child.exitCode() != 0 || values.size() != 6)
        qFatal("the %s run failed", qPrintable(engine));
    Figures figures;
    figures.open = values.at(0).toDouble();
    figures.coldFetch = values.at(1).toDouble();
    figures.warm = {values.at(2).toDouble()};
    figures.warmRead = {values.at(3).toDouble()};
    figures.older = {values.at(4).toDouble()};
    figures.byMessageId = {values.at(5).toDouble()};
    return figures;
}

// Medians of each column, their ratio, and the median of the ratios within a round (the two runs
// of a round meet the same load of the machine, so that figure drifts least).
void printRow(const QString &what, const QList<double> &floor, const QList<double> &store)
{
    // The two ratios can differ. Floors of 1, 2, 4 and stores of 2, 2, 12 have medians 2 and 2, a
    // ratio of 1.00, while the rounds give 2, 1 and 3, whose median is 2.00. Position i must be
    // the same round in both lists. A floor of zero gives a ratio of 0 instead of a division by
    // zero.
    const double f = percentile(floor, 0.5), s = percentile(store, 0.5);
    QList<double> ratios;
    for (int round = 0; round < floor.size(); ++round)
        ratios.append(floor.at(round) > 0 ? store.at(round) / floor.at(round) : 0);
    out << QStringLiteral("| %1 | %2 | %3 | %4× | %5× |")
               .arg(what)
               .arg(f, 0, 'f', 3)
               .arg(s, 0, 'f', 3)
               .arg(f > 0 ? s / f : 0, 0, 'f', 2)
               .arg(percentile(ratios, 0.5), 0, 'f', 2)
        << Qt::endl;
}

// Keeps the order of the runs, which printRow() needs to pair the rounds.
QList<double> collect(const QList<Figures> &runs, const std::function<double(const Figures &)> &figure)
{
    QList<double> values;
    for (const Figures &run : runs)
        values.append(figure(run));
    return values;
}

// Runs one child at a time, so the two engines don't compete for the disk or the processors. A
// failed child ends the program in runChild(), so reaching the end means that all rounds counted.
int compare(const QString &store, int rooms, int page, int rounds)
{
    out << "load average before: " << BenchFigures::loadAverage() << Qt::endl;
    QList<Figures> floorRuns, storeRuns;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which goes first, so neither always meets a disk the other just woke.
        if (round % 2 == 0) {
            floorRuns.append(runChild(store, QStringLiteral("sqlite"), rooms, page));
            storeRuns.append(runChild(store, QStringLiteral("store"), rooms, page));
        } else {
            storeRuns.append(runChild(store, QStringLiteral("store"), rooms, page));
            floorRuns.append(runChild(store, QStringLiteral("sqlite"), rooms, page));
        }
    }
    out << Qt::endl
        << QStringLiteral("medians over %1 fresh processes each (warm rows: median of %2 runs per process), in ms")
               .arg(rounds)
               .arg(warmRuns)
        << Qt::endl;
    out << QStringLiteral("| | SQLite alone | store | ratio | ratio within a round |") << Qt::endl
        << QStringLiteral("|---|---|---|---|---|") << Qt::endl;
    printRow(QStringLiteral("open (cold file)"), collect(floorRuns, [](const Figures &f) { return f.open; }),
             collect(storeRuns, [](const Figures &f) { return f.open; }));
    printRow(QStringLiteral("cold fetch, newest %1").arg(page), collect(floorRuns, [](const Figures &f) { return f.coldFetch; }),
             collect(storeRuns, [](const Figures &f) { return f.coldFetch; }));
    printRow(QStringLiteral("warm fetch, newest %1").arg(page), collect(floorRuns, [](const Figures &f) { return f.warm.first(); }),
             collect(storeRuns, [](const Figures &f) { return f.warm.first(); }));
    printRow(QStringLiteral("warm fetch, newest %1, every property read").arg(page),
             collect(floorRuns, [](const Figures &f) { return f.warmRead.first(); }),
             collect(storeRuns, [](const Figures &f) { return f.warmRead.first(); }));
    printRow(QStringLiteral("older page, %1 before a date").arg(olderPageSize),
             collect(floorRuns, [](const Figures &f) { return f.older.first(); }),
             collect(storeRuns, [](const Figures &f) { return f.older.first(); }));
    printRow(QStringLiteral("duplicate check by msgId"), collect(floorRuns, [](const Figures &f) { return f.byMessageId.first(); }),
             collect(storeRuns, [](const Figures &f) { return f.byMessageId.first(); }));

    const auto coldStore = collect(storeRuns, [](const Figures &f) { return f.coldFetch; });
    const auto coldFloor = collect(floorRuns, [](const Figures &f) { return f.coldFetch; });
    const auto over = [](const QList<double> &values) { return std::count_if(values.begin(), values.end(), [](double v) { return v > 5.0; }); };
    // The marker %2 appears twice and one arg() fills both with the number of rounds. The slowest
    // value is percentile 1.0, the last of the sorted list.
    out << QStringLiteral("cold fetches over 5 ms: store %1 of %2, SQLite alone %3 of %2; slowest: store %4 ms, SQLite alone %5 ms")
               .arg(over(coldStore))
               .arg(rounds)
               .arg(over(coldFloor))
               .arg(percentile(coldStore, 1.0), 0, 'f', 3)
               .arg(percentile(coldFloor, 1.0), 0, 'f', 3)
        << Qt::endl;
    out << "load average after: " << BenchFigures::loadAverage() << Qt::endl;
    return 0;
}

} // namespace

// Plays two parts: started by a user it fills the store and compares; started by runChild() with
// --query it measures one engine and prints its figures.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption messagesOption("messages", "Messages to insert.", "N", "100000");
    const QCommandLineOption roomsOption("rooms", "Rooms they are spread over.", "R", "100");
    const QCommandLineOption batchOption("batch", "Messages per save.", "B", "500");
    const QCommandLineOption pageOption("page", "Page size of the fetch.", "P", "50");
    const QCommandLineOption roundsOption("rounds", "Fresh processes per column.", "K", "9");
    const QCommandLineOption keepOption("keep", "Folder for the store file, kept afterwards.", "DIR");
    const QCommandLineOption queryOption("query", "Only open STORE and time the fetches (one child run).", "STORE");
    const QCommandLineOption engineOption("engine", "With --query: 'store' or 'sqlite'.", "ENGINE", "store");
    parser.addOptions({messagesOption, roomsOption, batchOption, pageOption, roundsOption, keepOption, queryOption, engineOption});
    parser.process(app);

    // toInt() gives 0 for text that isn't a number, and qMax turns that and negative values into
    // 1, so the modulo by rooms can't divide by zero.
    const int rooms = qMax(1, parser.value(roomsOption).toInt());
    const int page = qMax(1, parser.value(pageOption).toInt());
    // Has to return before the code below, which may wipe and refill a store: a child only reads
    // the file it is given.
    if (parser.isSet(queryOption)) {
        const QString store = parser.value(queryOption);
        const Figures figures = parser.value(engineOption) == QLatin1String("sqlite") ? measureSqlite(store, rooms, page)
                                                                                      : measureStore(store, rooms, page);
        figures.print();
        return 0;
    }

    // Removed with its contents when main() returns, after compare() has run its last child. A
    // folder given with --keep is outside it and stays.
    QTemporaryDir temporary;
    const QString folder = parser.isSet(keepOption) ? parser.value(keepOption) : temporary.path();
    const QString store = folder + QStringLiteral("/default.store");
    // A kept file is used again unless --messages is given, which asks for a new fill. On reuse
    // --batch has no effect, while --rooms still decides which rooms are queried.
    const bool reuse = parser.isSet(keepOption) && QFileInfo::exists(store) && !parser.isSet(messagesOption);
    if (!reuse) {
        // Clears what an earlier run left in a kept folder, so the new messages aren't added to
        // the old ones.
        wipeStoreFiles(store);
        populate(store, qMax(1, parser.value(messagesOption).toInt()), rooms, qMax(1, parser.value(batchOption).toInt()));
    }
    out << QStringLiteral("store file: %1 MB").arg(double(QFileInfo(store).size()) / 1e6, 0, 'f', 1) << Qt::endl;
    return compare(store, rooms, page, qMax(1, parser.value(roundsOption).toInt()));
}
