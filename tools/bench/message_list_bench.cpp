// Scrolls a room of 10,000 messages from its newest to its oldest row in the message list, offscreen,
// one frame per 100 pt step, and reports how long frames took (median and worst) and how much memory
// the list added. Run: QT_QPA_PLATFORM=offscreen build/tools/bench/k9_message_list_bench [rows]

#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "FakeSessionApi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

const char *paneQml = "import QtQuick\n"
                      "import QtQuick.Window\n"
                      "import Kestrel9.Chat\n"
                      "import Kestrel9.Rooms\n"
                      "Window {\n"
                      "    property RoomViewModel shownRoom: null\n"
                      "    readonly property Item view: loader.item\n"
                      "    width: 900; height: 700; color: '#0F0F0F'\n"
                      "    Loader { id: loader; anchors.fill: parent; active: shownRoom !== null\n"
                      "             sourceComponent: RoomMessagesView { room: shownRoom } }\n"
                      "}\n";

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void fill(RoomViewModel &room, int count)
{
    const QString longText = QStringLiteral(
        "Here is what I found: the **build** passes, `ctest` is green, and the "
        "benchmark numbers are below. Let me know if you want the details of each.");
    for (int i = 0; i < count; ++i) {
        ChatMessage::Fields fields{.id = QUuid::createUuid(),
                                   .timestamp = QDateTime::currentDateTimeUtc().addSecs(i - count)};
        fields.msgId = fields.id.toString(QUuid::WithoutBraces).toUpper();
        if (i % 7 == 3) {
            fields.sender = MessageSender::agent;
            fields.kindRaw = QStringLiteral("tool_call");
            fields.toolName = QStringLiteral("read_file");
        } else if (i % 2 == 0) {
            fields.sender = MessageSender::user;
            fields.status = MessageStatus::delivered;
            fields.text = QStringLiteral("question %1").arg(i);
        } else {
            fields.sender = MessageSender::agent;
            fields.status = MessageStatus::sent;
            fields.text = i % 3 == 0 ? longText : QStringLiteral("answer %1").arg(i);
        }
        room.messages()->insert(room.messages()->count(), std::make_shared<ChatMessage>(std::move(fields)));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    FakeSessionApi session;
    RoomViewModel room(QStringLiteral("!bench"), session);
    const double beforeRows = residentMiB();
    fill(room, rows);
    const double beforeView = residentMiB();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(paneQml, QUrl(QStringLiteral("qrc:/bench/Pane.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    root->setProperty("shownRoom", QVariant::fromValue(&room));
    auto *view = root->property("view").value<QQuickItem *>();
    auto *list = view->property("listView").value<QQuickItem *>();
    // The first positioning (0.15 s after showing) and its nudges.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    window->grabWindow();
    const double withView = residentMiB();

    QList<double> frames;
    QElapsedTimer frame;
    int guard = 0;
    while (!list->property("atYBeginning").toBool() && guard++ < 100000) {
        frame.start();
        list->setProperty("contentY", list->property("contentY").toDouble() - 100);
        QCoreApplication::processEvents();
        // Rows that left the cache are deleted when control returns to the event loop, which this
        // loop never does: deleted here as the loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grabWindow(); // polish, layout and one rendered frame
        frames.append(frame.nsecsElapsed() / 1e6);
    }
    const double afterScroll = residentMiB();
    std::sort(frames.begin(), frames.end());
    const double median = frames.isEmpty() ? 0 : frames.at(frames.size() / 2);
    const double worst = frames.isEmpty() ? 0 : frames.last();
    std::printf("rows: %d, frames: %lld (100 pt each, %dx%d)\n", rows, qlonglong(frames.size()), window->width(),
                window->height());
    std::printf("frame time: median %.2f ms, worst %.2f ms\n", median, worst);
    std::printf("memory (RSS): rows %.1f MiB, list shown +%.1f MiB, after scrolling to the top +%.1f MiB\n",
                beforeView - beforeRows, withView - beforeView, afterScroll - beforeView);
    return 0;
}
