// Streams one agent reply of 2,000 deltas (10 characters each, 20,000 in all) into a room whose
// window holds a loaded page of 150 stored messages, inside a sync frame as the session delivers
// them, and reports the time from each delta's envelope to the message list's dataChanged for
// its row: median, 99th percentile and worst, and the medians of the first and last 200 deltas,
// which stay alike when no step grows with the reply's length. Then the end's finalize and save.
// Run: build/tools/bench/k9_stream_bench [deltas]

#include "protocol/InnerMessage.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"

#include "FakeSessionApi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace {

// Sorts its own copy, so a caller's samples stay in the order the deltas came. For 200 values it
// returns the one at index 100, the upper of the middle two.
double medianOf(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]);
}

double micros(double ns)
{
    return ns / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that isn't a number becomes 0 and then 1, so at least one delta is sent.
    const int deltas = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    const QString room = QStringLiteral("!bench:example.org");
    const qint64 start = 1'700'000'000'000;
    // Declared before the container and so destroyed after it: the store is let go before its
    // folder is deleted.
    QTemporaryDir folder;
    const auto container = ModelContainer::create(StoreSchema::current(),
                                                  ModelConfiguration::onDisk(folder.filePath(QStringLiteral("bench.store"))));
    {
        const auto writer = container->makeContext();
        for (int i = 0; i < 400; ++i) {
            writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
                .id = QUuid::createUuid(),
                .msgId = QStringLiteral("M%1").arg(i),
                .text = QStringLiteral("message %1 with some ordinary text in it").arg(i),
                .sender = i % 2 ? MessageSender::agent : MessageSender::user,
                .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
                .status = MessageStatus::sent,
                .roomId = room,
            }));
        }
        // The messages are written through a context of their own, which ends with this block; the
        // model reads them from the store through the main context.
        writer->save();
    }

    FakeSessionApi session;
    RoomViewModel model(room, session);
    // The context has to be set before loadHistory(), which fills the window from it.
    model.setModelContext(container->mainContext());
    model.loadHistory();

    QElapsedTimer clock;
    clock.start();
    qint64 sentAt = 0;
    // -1 means that no text change has been seen since the current delta was sent.
    qint64 shownAt = -1;
    QObject::connect(model.messages(), &QAbstractItemModel::dataChanged, &app,
                     [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                         // Runs inside handleInnerMessage(), as sender and receiver share a thread
                         // and the connection is direct. Only the first change that names TextRole
                         // counts; later ones for the same delta leave the time as it is.
                         if (shownAt < 0 && roles.contains(MessageListModel::TextRole))
                             shownAt = clock.nsecsElapsed();
                     });

    // One id for all the deltas and for the end, which ties them to a single reply.
    const QString streamId = QStringLiteral("$stream");
    const QString piece = QStringLiteral("word word ");
    const SenderInfo plugin{.role = SenderRole::Plugin, .deviceId = QStringLiteral("@agent:example.org"),
                            .deviceName = QStringLiteral("@agent:example.org")};
    // The stored messages end at start + 399,000, so the reply is dated 101 seconds after the
    // newest of them.
    const qint64 ts = start + 500'000;
    std::vector<qint64> perDelta;
    perDelta.reserve(size_t(deltas));
    // Stays open over all the deltas and the end, and is closed under a timer of its own further
    // down.
    model.openSyncFrame();
    for (int i = 0; i < deltas; ++i) {
        // Built before the clock is read, so making the id and the envelope isn't part of the
        // delta's time.
        const InnerMessage envelope{.t = InnerMessageType::TextDelta,
                                    .id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                    .from = plugin,
                                    .body = InnerBody::textDelta(TextDeltaBody{.delta = piece, .streamId = streamId}),
                                    .ts = ts};
        // Must be cleared before each call, or the listener would ignore this delta and the time
        // of an earlier one would be used.
        shownAt = -1;
        sentAt = clock.nsecsElapsed();
        model.handleInnerMessage(envelope);
        // A delta sent at 5,000,000 ns and shown at 5,080,000 ns adds 80,000, printed as 80 µs.
        // One without a text change adds -1, which is counted below as missed.
        perDelta.push_back(shownAt < 0 ? -1 : shownAt - sentAt);
    }
    // Read before the end is handled, while the stream is still current; the end envelope then
    // carries the whole text.
    const QString whole = model.currentStreamText();
    const InnerMessage endEnvelope{.t = InnerMessageType::TextEnd,
                                   .id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                   .from = plugin,
                                   .body = InnerBody::textEnd(TextBody{.text = whole, .streamId = streamId}),
                                   .ts = ts};
    qint64 before = clock.nsecsElapsed();
    model.handleInnerMessage(endEnvelope);
    const qint64 finalizeNs = clock.nsecsElapsed() - before;
    before = clock.nsecsElapsed();
    // Timed apart from the end's handling, so the cost of closing the frame shows as its own
    // figure.
    model.closeSyncFrame();
    const qint64 saveNs = clock.nsecsElapsed() - before;

    QTextStream out(stdout);
    const qint64 missed = std::count(perDelta.begin(), perDelta.end(), qint64(-1));
    // A sorted copy serves the percentile and the worst value; perDelta keeps the order of
    // arrival, which the position of the worst and the first and last groups depend on.
    std::vector<qint64> sorted = perDelta;
    std::sort(sorted.begin(), sorted.end());
    // With fewer than 400 deltas the two groups overlap, and with 200 or fewer they are the same.
    const size_t edge = std::min<size_t>(200, perDelta.size());
    out << "deltas=" << deltas << " reply_chars=" << whole.size() << " window=" << model.messages()->count()
        << " without_dataChanged=" << missed << "\n";
    // For 2,000 deltas p99 is the sorted value at index 1,980. worst_at counts from 0.
    out << "per_delta_us median=" << micros(medianOf(perDelta)) << " p99=" << micros(double(sorted[sorted.size() * 99 / 100]))
        << " worst=" << micros(double(sorted.back()))
        << " worst_at=" << (std::max_element(perDelta.begin(), perDelta.end()) - perDelta.begin())
        << " worst_after_first=" << micros(double(*std::max_element(perDelta.begin() + 1, perDelta.end()))) << "\n";
    out << "median_us first_" << edge << "=" << micros(medianOf({perDelta.begin(), perDelta.begin() + long(edge)}))
        << " last_" << edge << "=" << micros(medianOf({perDelta.end() - long(edge), perDelta.end()})) << "\n";
    out << "end_finalize_us=" << micros(double(finalizeNs)) << " frame_save_us=" << micros(double(saveNs)) << "\n";
    // The exit code is 1 if even one delta brought no text change, so a script can tell that the
    // timings are incomplete.
    return missed == 0 ? 0 : 1;
}
