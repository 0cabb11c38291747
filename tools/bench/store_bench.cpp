// Times the on-device store with a large history: inserting messages in batches, then, in a fresh
// process with the file's pages dropped from the page cache, opening the store and fetching the
// newest page of one room.
//
//   k9_store_bench [--messages N] [--rooms R] [--batch B] [--page P] [--keep DIR]

#include "store/ChatMessage.h"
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
#include <unistd.h>

namespace {

QTextStream out(stdout);

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

QString percentiles(QList<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return ms(samples.at(qMin(samples.size() - 1, qsizetype(q * samples.size())))); };
    return QStringLiteral("p50 %1 ms, p95 %2 ms, max %3 ms (%4 runs)")
        .arg(at(0.5), 0, 'f', 3)
        .arg(at(0.95), 0, 'f', 3)
        .arg(ms(samples.last()), 0, 'f', 3)
        .arg(samples.size());
}

QString roomName(int room)
{
    return QStringLiteral("!room%1:example.org").arg(room);
}

// Asks the kernel to forget the cached pages of the store's files, so the next read comes from disk.
void dropFromPageCache(const QString &store)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const int fd = ::open(QFile::encodeName(store + suffix).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

int populate(const QString &store, int messages, int rooms, int batch)
{
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(store));
    const auto context = container->makeContext();
    QRandomGenerator random(42);
    const QString words = QStringLiteral("the agent ran the tool and wrote back a short summary of what changed in the repository ");
    const qint64 start = 1'700'000'000'000;

    QList<qint64> saves;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < messages; ++i) {
        const int length = 40 + int(random.bounded(360));
        QString text;
        while (text.size() < length)
            text += words;
        text.truncate(length);
        context->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(),
            .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces),
            .text = text,
            .sender = i % 2 ? MessageSender::agent : MessageSender::user,
            .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
            .status = MessageStatus::delivered,
            .roomId = roomName(i % rooms),
            .matrixEventId = QStringLiteral("$event%1").arg(i),
            .kindRaw = QStringLiteral("message"),
        }));
        if ((i + 1) % batch == 0 || i + 1 == messages) {
            QElapsedTimer save;
            save.start();
            context->save();
            saves.append(save.nsecsElapsed());
        }
    }
    const qint64 elapsed = total.nsecsElapsed();
    out << QStringLiteral("insert: %1 messages in %2 rooms, saved every %3: %4 s in all, %5 µs per message, %6 messages/s")
               .arg(messages)
               .arg(rooms)
               .arg(batch)
               .arg(double(elapsed) / 1e9, 0, 'f', 2)
               .arg(double(elapsed) / 1e3 / messages, 0, 'f', 1)
               .arg(qint64(messages / (double(elapsed) / 1e9)))
        << Qt::endl;
    out << QStringLiteral("save of one batch: ") << percentiles(saves) << Qt::endl;
    return 0;
}

int query(const QString &store, int rooms, int page)
{
    QElapsedTimer timer;
    timer.start();
    const auto container = probeModelContainer(StoreSchema::current(), ModelConfiguration::onDisk(store));
    const qint64 open = timer.nsecsElapsed();

    const int room = rooms / 2 - 8;
    const auto newest = FetchDescriptor()
                            .whereEqual(QStringLiteral("roomId"), roomName(room))
                            .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
                            .limit(page);
    timer.restart();
    const auto first = container->mainContext()->fetch<ChatMessage>(newest);
    const qint64 coldFetch = timer.nsecsElapsed();

    out << QStringLiteral("cold open (driver load, open, schema check, probe): %1 ms").arg(ms(open), 0, 'f', 2) << Qt::endl;
    out << QStringLiteral("cold fetch of the newest %1 of room %2: %3 ms (%4 records)")
               .arg(page)
               .arg(room)
               .arg(ms(coldFetch), 0, 'f', 2)
               .arg(first.size())
        << Qt::endl;

    // Warm figures: a new context each run, so every record is made from its row again.
    QList<qint64> warm, older, byMessageId;
    const QDateTime middle = first.isEmpty() ? QDateTime::currentDateTimeUtc() : first.last()->timestamp().addDays(-1);
    for (int run = 0; run < 300; ++run) {
        const QString name = roomName(run % rooms);
        auto context = container->makeContext();
        timer.restart();
        const auto records = context->fetch<ChatMessage>(FetchDescriptor()
                                                             .whereEqual(QStringLiteral("roomId"), name)
                                                             .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
                                                             .limit(page));
        warm.append(timer.nsecsElapsed());

        timer.restart();
        context->fetch<ChatMessage>(FetchDescriptor()
                                        .whereEqual(QStringLiteral("roomId"), name)
                                        .whereLessThan(QStringLiteral("timestamp"), middle)
                                        .sortBy(QStringLiteral("timestamp"), FetchDescriptor::Order::reverse)
                                        .limit(60));
        older.append(timer.nsecsElapsed());

        const QString msgId = records.isEmpty() ? QStringLiteral("none") : *records.last()->msgId();
        timer.restart();
        context->fetch<ChatMessage>(FetchDescriptor()
                                        .whereEqual(QStringLiteral("msgId"), msgId)
                                        .whereEqual(QStringLiteral("roomId"), name)
                                        .limit(1));
        byMessageId.append(timer.nsecsElapsed());
    }
    out << QStringLiteral("warm fetch of the newest %1 of a room: ").arg(page) << percentiles(warm) << Qt::endl;
    out << QStringLiteral("older page (60 before a date): ") << percentiles(older) << Qt::endl;
    out << QStringLiteral("duplicate check by msgId (limit 1): ") << percentiles(byMessageId) << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption messagesOption("messages", "Messages to insert.", "N", "100000");
    const QCommandLineOption roomsOption("rooms", "Rooms they are spread over.", "R", "100");
    const QCommandLineOption batchOption("batch", "Messages per save.", "B", "500");
    const QCommandLineOption pageOption("page", "Page size of the fetch.", "P", "50");
    const QCommandLineOption keepOption("keep", "Folder for the store file, kept afterwards.", "DIR");
    const QCommandLineOption queryOption("query", "Only open STORE and time the fetches.", "STORE");
    parser.addOptions({messagesOption, roomsOption, batchOption, pageOption, keepOption, queryOption});
    parser.process(app);

    const int rooms = qMax(1, parser.value(roomsOption).toInt());
    const int page = qMax(1, parser.value(pageOption).toInt());
    if (parser.isSet(queryOption))
        return query(parser.value(queryOption), rooms, page);

    QTemporaryDir temporary;
    const QString folder = parser.isSet(keepOption) ? parser.value(keepOption) : temporary.path();
    const QString store = folder + QStringLiteral("/default.store");
    wipeStoreFiles(store);
    populate(store, qMax(1, parser.value(messagesOption).toInt()), rooms, qMax(1, parser.value(batchOption).toInt()));
    out << QStringLiteral("store file: %1 MB").arg(double(QFileInfo(store).size()) / 1e6, 0, 'f', 1) << Qt::endl;

    dropFromPageCache(store);
    // A new process, so nothing of the first open (driver, statements, SQLite's cache) is reused.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--query"), store, QStringLiteral("--rooms"), QString::number(rooms), QStringLiteral("--page"),
                 QString::number(page)});
    child.waitForFinished(-1);
    return child.exitCode();
}
