// Times a room's first history load and one older page on a store of 100,000 messages of that
// room (plus 20,000 of another), the way the room view model runs them on the main thread.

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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString room = QStringLiteral("!bench:example.org");
    const auto container = ModelContainer::create(StoreSchema::current(),
                                                  ModelConfiguration::onDisk(folder.filePath(QStringLiteral("bench.store"))));
    QTextStream out(stdout);
    {
        const auto writer = container->makeContext();
        const qint64 start = 1'700'000'000'000;
        for (int i = 0; i < 120000; ++i) {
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
        QElapsedTimer fill;
        fill.start();
        writer->save();
        out << "fill_save_ms=" << fill.elapsed() << "\n";
    }

    FakeSessionApi session;
    RoomViewModel model(room, session);
    model.setModelContext(container->mainContext());
    QElapsedTimer timer;
    timer.start();
    model.loadHistory();
    const qint64 loadNs = timer.nsecsElapsed();
    timer.restart();
    const bool older = model.loadOlderPage(model.messages()->at(0)->timestamp());
    const qint64 olderNs = timer.nsecsElapsed();
    out << "window=" << model.messages()->count() << " older_added=" << (older ? "true" : "false") << "\n";
    out << "load_history_ms=" << double(loadNs) / 1e6 << " older_page_ms=" << double(olderNs) / 1e6 << "\n";
    return 0;
}
