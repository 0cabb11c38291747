// The room message list over 10,000 rows: what a row costs in memory beside the message's own text,
// and frames while the list scrolls from its newest row to its oldest, 100 pt a frame, with the
// software renderer and with OpenGL. Each frame is timed from the scroll step (made as the frame
// begins, after its animations) to the moment it is on screen (frameSwapped); a frame over 16.7 ms
// misses a 60 Hz display's refresh. Windows are shown on an Xvfb server of the benchmark's own
// (OpenGL through Mesa's llvmpipe); without Xvfb only the software renderer runs, offscreen.
// Usage: k9_message_list_bench [ROWS] [--memory]; --memory only fills the rows and reports their
// memory, without a window (for a heap profiler).

#include "BenchDisplay.h"
#include "BenchFigures.h"

#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "FakeSessionApi.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

QTextStream out(stdout);

constexpr double frameBudgetMs = 1000.0 / 60.0;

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

// Fills the room; returns the bytes of the rows' own text (UTF-16, as held).
qint64 fill(RoomViewModel &room, int count)
{
    const QString longText = QStringLiteral(
        "Here is what I found: the **build** passes, `ctest` is green, and the "
        "benchmark numbers are below. Let me know if you want the details of each.");
    qint64 ownBytes = 0;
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
        ownBytes += fields.text.size() * qint64(sizeof(QChar));
        room.messages()->insert(room.messages()->count(), std::make_shared<ChatMessage>(std::move(fields)));
    }
    return ownBytes;
}

// What the scroll measured, in ms per frame.
struct Frames {
    std::mutex mutex;
    QList<double> times;
};

void printRowMemory(int rows, double perRow, qint64 ownBytes)
{
    out << QStringLiteral("rows: %1, heap %2 B per row, of which the message's own text %3 B, the rest %4 B")
               .arg(rows)
               .arg(perRow, 0, 'f', 0)
               .arg(double(ownBytes) / rows, 0, 'f', 0)
               .arg(perRow - double(ownBytes) / rows, 0, 'f', 0)
        << Qt::endl;
}

// One renderer: the list in a window of this process, scrolled to the top. Without a window, only
// the rows' memory.
int measure(int rows, bool withWindow)
{
    const qint64 heapBefore = BenchFigures::heapInUse();
    FakeSessionApi session;
    RoomViewModel room(QStringLiteral("!bench"), session);
    const double beforeRows = residentMiB();
    const qint64 ownBytes = fill(room, rows);
    const double perRow = double(BenchFigures::heapInUse() - heapBefore) / rows;
    const double beforeView = residentMiB();
    if (!withWindow) {
        printRowMemory(rows, perRow, ownBytes);
        return 0;
    }

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(paneQml, QUrl(QStringLiteral("qrc:/bench/Pane.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        out << component.errorString() << Qt::endl;
        return 1;
    }
    QString renderer;
    QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window, [&renderer] {
        // On the render thread, with the scene graph's context current.
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            renderer = QString::fromLatin1(reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER)));
    }, Qt::DirectConnection);
    window->show();
    root->setProperty("shownRoom", QVariant::fromValue(&room));
    auto *list = root->property("view").value<QQuickItem *>()->property("listView").value<QQuickItem *>();
    // The first positioning (0.15 s after showing) and its nudges.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double withView = residentMiB();

    // A step at the start of each frame, timed to the end of that frame on screen; the next frame
    // is asked for once this one is shown.
    Frames frames;
    std::atomic_bool stepPending = false;
    std::atomic<qint64> stepStart = 0;
    bool done = false;
    QEventLoop scrolling;
    const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [&] {
        if (done || stepPending)
            return;
        if (list->property("atYBeginning").toBool()) {
            done = true;
            scrolling.quit();
            return;
        }
        stepStart = now();
        stepPending = true;
        list->setProperty("contentY", list->property("contentY").toDouble() - 100);
    }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!stepPending)
            return;
        {
            std::lock_guard lock(frames.mutex);
            frames.times.append(double(now() - stepStart) / 1e6);
        }
        stepPending = false;
        QMetaObject::invokeMethod(window, &QQuickWindow::update, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    QTimer::singleShot(20 * 60 * 1000, &scrolling, &QEventLoop::quit);
    window->update();
    scrolling.exec();
    const double afterScroll = residentMiB();

    QList<double> times;
    {
        std::lock_guard lock(frames.mutex);
        times = frames.times;
    }
    std::sort(times.begin(), times.end());
    const qsizetype late = std::count_if(times.cbegin(), times.cend(), [](double t) { return t > frameBudgetMs; });
    const QString api = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software
        ? QStringLiteral("software")
        : QStringLiteral("OpenGL");
    out << QStringLiteral("renderer: %1%2, %3").arg(api, renderer.isEmpty() ? QString() : QStringLiteral(" (") + renderer + ')',
                                                     QGuiApplication::platformName())
        << Qt::endl;
    printRowMemory(rows, perRow, ownBytes);
    out << QStringLiteral("frames: %1 (100 pt each, %2x%3), reached the top: %4")
               .arg(times.size())
               .arg(window->width())
               .arg(window->height())
               .arg(done ? QStringLiteral("yes") : QStringLiteral("no (time limit)"))
        << Qt::endl;
    out << QStringLiteral("frame time: median %1 ms, 99th percentile %2 ms, worst %3 ms; late (over %4 ms): %5")
               .arg(BenchFigures::median(times), 0, 'f', 2)
               .arg(times.isEmpty() ? 0 : times.at(qMin(times.size() - 1, times.size() * 99 / 100)), 0, 'f', 2)
               .arg(times.isEmpty() ? 0 : times.last(), 0, 'f', 2)
               .arg(frameBudgetMs, 0, 'f', 1)
               .arg(late)
        << Qt::endl;
    out << QStringLiteral("memory (RSS): rows %1 MiB, list shown +%2 MiB, after scrolling to the top +%3 MiB")
               .arg(beforeView - beforeRows, 0, 'f', 1)
               .arg(withView - beforeView, 0, 'f', 1)
               .arg(afterScroll - beforeView, 0, 'f', 1)
        << Qt::endl;
    return done ? 0 : 1;
}

// Runs this program again as the measured process for one renderer.
bool runRenderer(const QString &name, const QProcessEnvironment &environment, const QString &rows)
{
    out << Qt::endl << "== " << name << " (load average " << BenchFigures::loadAverage() << ")" << Qt::endl;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), rows});
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--measure") == 0) {
        QGuiApplication app(argc, argv);
        return measure(qMax(1, QByteArray(argv[2]).toInt()), true);
    }
    QCoreApplication app(argc, argv);
    const QString rows = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QString::fromLatin1(argv[1]) : QStringLiteral("10000");
    if (app.arguments().contains(QStringLiteral("--memory")))
        return measure(rows.toInt(), false);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    BenchDisplay display;
    QString error;
    const bool onDisplay = BenchDisplay::available() && display.start(error);
    if (onDisplay) {
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        out << "no Xvfb" << (error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error))
            << ": the software renderer only, offscreen" << Qt::endl;
    }
    QProcessEnvironment software = environment;
    software.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    bool passed = runRenderer(QStringLiteral("software renderer"), software, rows);
    if (onDisplay) {
        QProcessEnvironment openGL = environment;
        openGL.remove(QStringLiteral("QT_QUICK_BACKEND"));
        openGL.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
        passed = runRenderer(QStringLiteral("OpenGL renderer"), openGL, rows) && passed;
    }
    out << "load average at the end: " << BenchFigures::loadAverage() << Qt::endl;
    return passed ? 0 : 1;
}
