// From process start to the first painted frame of the chat pane, over a store of 100,000
// messages in 100 rooms, and the process's proportional memory (PSS) 5 s later.
//
// Run: build/tools/bench/k9_chat_start_bench [runs] [--keep-cache]
// The program fills a store in a temporary folder, then for each run drops the page cache (as root,
// where the kernel lets it; otherwise it says so), starts itself afresh as the measured process
// (offscreen) and times from the start call until that process reports its first frame.
// The measured process opens the store, makes the chat view model with the newest room active
// (its window loads from the store, as at launch) and shows the chat pane in a window.

#include "rooms/ChatViewModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"
#include "telemetry/TelemetryManager.h"

#include "FakeSessionApi.h"
#include "RecordingAnalytics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

// Links the statically built QML modules into the program; without these the imports in `paneQml`
// would not resolve and `runChat` would get no window.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

constexpr int roomCount = 100;
constexpr int messagesPerRoom = 1000;

// Zero-padded to three digits, so room 7 is `!room007:bench.example`. `fillStore` and `runChat`
// both build ids here, so the room selected is one that was filled.
QString roomId(int room)
{
    return QStringLiteral("!room%1:bench.example").arg(room, 3, 10, QLatin1Char('0'));
}

// `chat` is handed over at creation, so `viewModel` is bound to the real model from the start.
// `visible: true` shows the window without a call to `show()`.
const char *paneQml = "import QtQuick\n"
                      "import QtQuick.Window\n"
                      "import Kestrel9.Chat\n"
                      "import Kestrel9.Rooms\n"
                      "Window {\n"
                      "    property ChatViewModel chat: null\n"
                      "    width: 950; height: 700; visible: true; color: '#0F0F0F'\n"
                      "    ChatView { anchors.fill: parent; viewModel: chat }\n"
                      "}\n";

// Inserts everything into one context and saves once at the end. Container and context go out of
// scope on return, before the first measured process opens the file.
void fillStore(const QString &path)
{
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(path));
    const auto writer = container->makeContext();
    const qint64 start = 1'700'000'000'000;
    const QString longText = QStringLiteral("Here is what I found: the **build** passes, `ctest` is green, and the "
                                            "numbers are below. Tell me if you want the details of each step.");
    // Messages are dealt round the rooms one second apart: room 99 gets i = 99, 199, ... 99,999,
    // so it holds the newest message. With an even `roomCount` its i is odd throughout, so the
    // measured room consists of the long agent text.
    for (int i = 0; i < roomCount * messagesPerRoom; ++i) {
        const bool agent = i % 2 == 1;
        writer->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(),
            .msgId = QStringLiteral("M%1").arg(i),
            .text = agent ? longText : QStringLiteral("message %1 from the user").arg(i),
            .sender = agent ? MessageSender::agent : MessageSender::user,
            .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000, Qt::UTC),
            .status = MessageStatus::delivered,
            .roomId = roomId(i % roomCount),
        }));
    }
    writer->save();
}

// The page cache is dropped system-wide; only root may, and a container may forbid it.
QString dropPageCache()
{
    ::sync();
    // The sync above comes first because the kernel drops only clean pages, and the store has just
    // been written. Writing "1" frees the page cache but not dentries and inodes.
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    // `QFile` buffers the write, so a refusal by the kernel may show only at `flush()`.
    if (!control.open(QIODevice::WriteOnly) || control.write("1") != 1 || !control.flush())
        return QStringLiteral("not dropped (") + control.errorString() + QLatin1Char(')');
    return QStringLiteral("dropped");
}

// Returns -1 when the process is gone or the file can't be read, and that value is printed as it
// is.
double pssMiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        // The colon keeps out `Pss_Anon:` and similar lines. The value is in kB: "Pss:  51200 kB"
        // gives 51200 / 1024 = 50 MiB.
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    }
    return -1;
}

// The measured process: shows the chat and says when its first frame is drawn, then idles.
int runChat(int argc, char **argv, const QString &storePath)
{
    // Started before `QGuiApplication`, so both in-process times include its construction; what
    // comes before `main` shows only in the parent's time.
    QElapsedTimer sinceMain;
    sinceMain.start();
    QGuiApplication app(argc, argv);
    const auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::onDisk(storePath));
    TelemetryManager telemetry(std::make_shared<RecordingAnalytics>(), nullptr);
    auto session = std::make_unique<FakeSessionApi>();
    // Kept because ownership of the session moves into `chat` below, while the room still has to
    // be selected through the fake.
    FakeSessionApi *fake = session.get();
    ChatViewModel::Options options;
    options.telemetry = &telemetry;
    ChatViewModel chat(std::move(session), std::move(options));
    chat.setModelContext(container->mainContext());
    // Comes after `setModelContext`, so the store is in place when the room becomes active. The
    // last room is the one with the newest message.
    fake->selectRoom(roomId(roomCount - 1));
    const qint64 modelReadyMs = sinceMain.elapsed();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(paneQml, QUrl(QStringLiteral("qrc:/bench/Chat.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("chat"), QVariant::fromValue(&chat)}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    // A failed creation leaves `root` null, which also ends here. The parent then sees the process
    // stop without a report.
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // With a threaded render loop this signal comes from the render thread; the direct connection
    // takes the time at the swap instead of waiting for the event loop.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        static bool reported = false;
        if (reported)
            return;
        reported = true;
        // `main` looks for the "first-frame" prefix and prints the rest from offset 12, the length
        // of "first-frame "; change them together.
        std::printf("first-frame rows=%d, in the process: %lld ms, of which store and window load %lld ms\n",
                    int(chat.roomViewModel(roomId(roomCount - 1))->messages()->count()), sinceMain.elapsed(),
                    modelReadyMs);
        // Standard output is a pipe here and so fully buffered; unflushed, the line would reach
        // the parent only at exit and spoil its timing.
        std::fflush(stdout);
    }, Qt::DirectConnection);
    // Has to outlast the parent's 5 s sleep and its PSS reading, which leaves about 3 s from here
    // to the first frame.
    QTimer::singleShot(8000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before any application object exists, since `runChat` makes its own
    // `QGuiApplication` and a process may have only one.
    if (argc > 2 && qstrcmp(argv[1], "--chat") == 0)
        return runChat(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool keepCache = arguments.contains(QStringLiteral("--keep-cache"));
    // The count must come first: "5 --keep-cache" gives 5 runs, "--keep-cache 5" gives 3.
    const int runs = !arguments.isEmpty() && arguments.constFirst().toInt() > 0 ? arguments.constFirst().toInt() : 3;
    QTextStream out(stdout);
    QTemporaryDir folder;
    const QString storePath = folder.filePath(QStringLiteral("default.store"));
    QElapsedTimer fill;
    fill.start();
    fillStore(storePath);
    out << "store: " << roomCount * messagesPerRoom << " messages in " << roomCount << " rooms, filled in "
        << fill.elapsed() << " ms, " << QFileInfo(storePath).size() / (1024 * 1024) << " MiB" << Qt::endl;

    for (int run = 1; run <= runs; ++run) {
        const QString cache = keepCache ? QStringLiteral("kept") : dropPageCache();
        QProcess chat;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Private XDG folders keep the user's own settings out of the figures. All runs share them
        // and the store.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        chat.setProcessEnvironment(environment);
        chat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        chat.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--chat"), storePath});
        QByteArray line;
        // Other output lines are discarded. A child that fails or quits ends the loop through its
        // state, so a missing report can't hang the benchmark.
        while (!line.startsWith("first-frame") && chat.state() != QProcess::NotRunning) {
            if (chat.waitForReadyRead(10000))
                line = chat.readLine().trimmed();
        }
        const qint64 firstFrameMs = timer.elapsed();
        if (!line.startsWith("first-frame")) {
            out << "run " << run << ": the chat never drew a frame" << Qt::endl;
            return 1;
        }
        QThread::sleep(5);
        // Read while the child still idles; its `/proc` entry disappears once it has exited and
        // been reaped.
        const double pss = pssMiB(chat.processId());
        // Lets the child quit by its own timer, so it is normally gone before the next run drops
        // the cache and opens the store.
        chat.waitForFinished(10000);
        out << "run " << run << " (page cache " << cache << "): first frame " << firstFrameMs << " ms ("
            << line.mid(12) << "), PSS 5 s later " << QString::number(pss, 'f', 1) << " MiB" << Qt::endl;
    }
    return 0;
}
