/*
 * Shows HTML cards in a real web engine inside a QML window and checks from outside what they
 * draw, what they reach and how they end. A case passes HTML to showCard(), which builds the
 * window and leaves the card, its controller, its web view and two signal spies in members. The
 * page then speaks through console lines that facts() reads and waitForFact() waits for, while
 * loopback listeners, captured URLs and captured log lines tell what the page cannot. cleanup()
 * drops that state between cases. The case about loading the engine has to run first, and main()
 * has a second mode in which this executable serves as the child process of the root case.
 */
#include "chat/HtmlCardController.h"
#include "chat/HtmlCardDocument.h"
#include "chat/HtmlCardDocumentScheme.h"
#include "chat/HtmlCardSandbox.h"

#include "EncodedImage.h"
#include "LogCapture.h"
#include "MappedLibraries.h"
#include "OpenedUrls.h"
#include "QmlObjects.h"
#include "WebEngineViewItems.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkDatagram>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

// Static QML plugins have to be named in the executable, or the linker leaves them out and the two
// Kestrel9 imports in listQml do not resolve.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// A card in a scrolling list, as the message list will hold it, with room to scroll below.
const char *listQml = R"(
import QtQuick
import QtQuick.Window
import Kestrel9.Chat
import Kestrel9.Theme
Window {
    id: window
    property string cardHtml
    property real cardInitialHeight: -1
    property alias card: card
    property alias list: list
    width: 640; height: 480
    color: Theme.background
    Flickable {
        id: list
        anchors.fill: parent
        contentHeight: column.height
        Column {
            id: column
            width: list.width
            Item { width: 1; height: 40 }
            HtmlCardBubble {
                id: card
                width: parent.width
                cardKey: "$card"
                html: window.cardHtml
                initialHeight: window.cardInitialHeight
            }
            Item { width: 1; height: 3000 }
        }
    }
}
)";

// Loopback listeners that count what reaches them: TCP connections and UDP datagrams.
class Listener
{
public:
    // The lambdas hold this, and their context objects are members, so the connections end
    // together with the listener.
    Listener()
    {
        // No port is given, so the system picks a free one and test runs side by side do not
        // collide. fill() tells the page which one it got.
        tcp.listen(QHostAddress::LocalHost);
        udp.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this] {
            // Takes whatever is pending, so the count does not depend on how many signals
            // announced the connections.
            while (QTcpSocket *socket = tcp.nextPendingConnection()) {
                ++connections;
                // The socket is a child of the server and would otherwise stay until the listener
                // is destroyed.
                socket->deleteLater();
            }
        });
        QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [this] {
            while (udp.hasPendingDatagrams()) {
                // The datagram has to be read although its content is of no interest: left in the
                // queue it would keep hasPendingDatagrams() true and the loop would not end.
                udp.receiveDatagram();
                ++datagrams;
            }
        });
    }

    // Counts connections the event loop has not reported yet as well.
    int seen()
    {
        // A successful wait accepts a connection and emits newConnection, so the lambda above
        // counts it inside this loop. With a timeout of 0 the call returns false at once when
        // nothing is waiting. Datagrams are not polled here; the event loop has to run before this
        // call for them to be counted.
        while (tcp.waitForNewConnection(0)) { }
        return connections + datagrams;
    }

    QString fill(QString text) const
    {
        // UDPPORT goes first because it contains PORT. In the other order, with TCP port 40001,
        // the text UDPPORT would become UDP40001 and the page would have no UDP address to try.
        return text.replace(QLatin1String("UDPPORT"), QString::number(udp.localPort()))
            .replace(QLatin1String("PORT"), QString::number(tcp.serverPort()));
    }

    QTcpServer tcp;
    QUdpSocket udp;
    // Both counts grow from the signal handlers in the constructor. A sum of zero at the end of a
    // case is the proof that a page reached nothing.
    int connections = 0;
    int datagrams = 0;
};

// A 2×3 PNG: whether a data: image decodes shows in the size the page reads from it.
QString dataImage()
{
    // The sides differ, so the fact "data image 2x3" also shows that width and height were not
    // swapped.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(encodedImage(QSize(2, 3), "PNG").toBase64());
}

// A page that reports facts on its console ("k9-test …") and says "k9-test done" when it is through.
QString attackPage(const QString &markup, const QString &script)
{
    // The helper script stands first so that fact() and done() exist when handlers in the markup
    // fire, and the case's script stands last so that it finds the markup's elements. done() waits
    // 50 ms to let other reports go first. The three values are filled in by one call to arg(), so
    // a percent sign with a digit inside the markup or script is not mistaken for a place marker.
    return QStringLiteral("<!doctype html><html><head><title>card</title></head><body>"
                          "<script>function fact(t){console.log('k9-test '+t);}"
                          "function done(){setTimeout(function(){fact('done');},50);}</script>"
                          "<p>An agent card</p><img id='inline' src='%1' onload=\"fact('data image '+"
                          "this.naturalWidth+'x'+this.naturalHeight)\">%2<script>%3</script></body></html>")
        .arg(dataImage(), markup, script);
}

// A page function peer(window, label) that tries a peer connection in `window` to the TURN server
// on the loopback listener over TCP, and says "peer made <label>" or "no peer connection <label>".
// Also as `peerSource`, for the documents of frames; PEER in a page's markup stands for it too.
QString peerFunction()
{
    // Where the constructor is missing, P is undefined, new P throws and the catch reports it.
    // "peer made" therefore means that an object could be created, not that the server was
    // reached; the listener tells that. The source logs through console.log because a frame's
    // document has no fact(). It must stay free of double quotes, since it is placed inside
    // double-quoted strings and attributes.
    return QStringLiteral("function peer(w,label){try{var P=w.RTCPeerConnection||w.webkitRTCPeerConnection;"
                          "var pc=new P({iceServers:[{urls:'turn:127.0.0.1:PORT?transport=tcp',"
                          "username:'u',credential:'c'}]});pc.createDataChannel('d');"
                          "pc.createOffer().then(function(o){return pc.setLocalDescription(o)});"
                          "console.log('k9-test peer made '+label);}"
                          "catch(e){console.log('k9-test no peer connection '+label);}}");
}

QString peerScript()
{
    // Yields the source twice, once as a JavaScript string and once as a definition. Plain quotes
    // suffice for the string because peerFunction() has no double quote or backslash. PORT is
    // still unfilled in both copies.
    return QStringLiteral("var peerSource=%1;%2").arg(QStringLiteral("\"") + peerFunction() + QStringLiteral("\""), peerFunction());
}

// Processes of this test's web engine that render pages (children of its zygote).
QList<pid_t> rendererProcesses()
{
    // Reads the Linux /proc tree: picks processes by their command line, then follows parent links
    // up to see whether they descend from this one. Renderers are not direct children, so
    // comparing a single parent would miss them.
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        // Entries such as "self" or "net" are not numbers; toInt() clears isPid for them.
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        // A process can end between the listing and this open, in which case it is skipped. The
        // arguments are separated by zero bytes, which a search over the raw bytes does not mind.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("--type=renderer"))
            continue;
        // Walk up to this process or to init.
        for (QString current = entry; !current.isEmpty() && current != QLatin1String("1");) {
            // Suppose the test is 400, its zygote 410 and the renderer 420. The first pass reads
            // parent 410 and moves there, the second reads parent 400, which is this process, and
            // records 420. A parent of 0 ends the walk as well, since /proc/0 cannot be opened.
            QFile status(QStringLiteral("/proc/%1/status").arg(current));
            if (!status.open(QIODevice::ReadOnly))
                break;
            // Stays empty when the status has no parent line, and the loop condition then ends the
            // walk.
            QString parent;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("PPid:"))
                    parent = QString::fromLatin1(line.mid(5).trimmed());
            }
            if (parent == self) {
                found.append(pid);
                break;
            }
            current = parent;
        }
    }
    return found;
}

// Shared by main(), which recognises it, and the root case, which passes it, so the two sides
// cannot drift apart.
const char *const withoutSandboxArgument = "--card-view-without-sandbox";

// The child of rootWithoutSandboxNeverStartsTheEngine: a card view in a process that may not start
// the engine. Prints whether the card shows content and the card lines it logged.
int showCardWithoutSandbox(int argc, char **argv)
{
    // Has to precede the application object, as in main(): Qt WebEngine needs its context sharing
    // settled before QGuiApplication is constructed.
    HtmlCardSandbox::prepareBeforeApplication();
    QGuiApplication app(argc, argv);
    TestHome home;
    // Captures from before the card is created, since the line that the parent expects may be
    // logged during creation.
    LogCapture log;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The source comes from the string; the URL merely names it in error messages and serves as
    // the base for relative paths.
    component.setData(listQml, QUrl(QStringLiteral("qrc:/test/Card.qml")));
    // Declared after the engine and therefore destroyed before it, as objects made by a QML engine
    // should be.
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{QStringLiteral("cardHtml"), QStringLiteral("<p>card</p>")}}));
    // Any exit code but 0 makes the parent case fail; 2 stands for QML that could not be created.
    if (!window)
        return 2;
    static_cast<QQuickWindow *>(window.get())->show();
    // Lets queued work run once. Unlike showCard(), the child does not wait for exposure or demand
    // a web view, because the expected outcome is a card without one.
    QCoreApplication::processEvents();
    auto *card = window->property("card").value<QObject *>();
    auto *controller = card->property("controller").value<HtmlCardController *>();
    // The parent compares this output line by line, so the wording and the order of shows, view
    // and line are a contract with it. The stream flushes when it is destroyed on return.
    QTextStream out(stdout);
    out << "shows=" << (controller->showsContent() ? "true" : "false") << '\n';
    out << "view=" << (webEngineViewIn(card) ? "true" : "false") << '\n';
    // A second card line in the log would add a second line here and break the parent's exact
    // comparison.
    for (const QString &line : log.startingWith(QStringLiteral("🃏")))
        out << "line=" << line << '\n';
    return 0;
}

} // namespace

// QtTest runs the private slots in the order of their declaration, takes the rows of a case from
// the slot with _data added to its name, and calls cleanup() after every row. New cases that show
// a card must therefore come after theEngineLoadsWithTheFirstCard().
class TestHtmlCardView : public QObject
{
    Q_OBJECT

    TestHome home;
    // One QML engine serves the cards of the whole run. It is declared before the window so that
    // it outlives it.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // This pointer and the two below are borrowed from the window's object tree and are valid at
    // most until window.reset(). The view can go earlier, when a card ends and drops it, so cases
    // that end a card look it up again with webEngineViewIn().
    QObject *card = nullptr;
    HtmlCardController *controller = nullptr;
    QQuickItem *view = nullptr;
    // Both spies listen to the current view and are made anew for each card, so their counts start
    // at zero.
    std::unique_ptr<QSignalSpy> console;
    std::unique_ptr<QSignalSpy> navigations;

    // Shows a window with a card of `html`; false when the card's web view never appeared.
    bool showCard(const QString &html, qreal initialHeight = -1)
    {
        // The component may go out of scope at the end of this function; the window made from it
        // lives on in the member.
        QQmlComponent component(&engine);
        component.setData(listQml, QUrl(QStringLiteral("qrc:/test/Card.qml")));
        // Initial properties are set before creation completes, so the card's bindings see the
        // real html and height from the start instead of the defaults in listQml. The caller of
        // create owns the object, hence the unique_ptr.
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("cardHtml"), html}, {QStringLiteral("cardInitialHeight"), initialHeight}})));
        if (!window) {
            // A null window says nothing about the cause; the component's errors name the QML line
            // at fault.
            qWarning().noquote() << component.errorString();
            return false;
        }
        window->show();
        // A window that is not exposed does not render, and the pixel checks and mouse clicks
        // depend on it being on screen.
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        card = window->property("card").value<QObject *>();
        controller = card->property("controller").value<HtmlCardController *>();
        view = webEngineViewIn(card);
        // A card shown empty has no view and fails here, which is why the child of the root case
        // does not use this method.
        if (!view || !controller)
            return false;
        // The view is held as a plain QQuickItem, so its signals are looked up by name at run
        // time. The spies attach without returning to the event loop after the view is found, so
        // nothing is lost in between.
        console = std::make_unique<QSignalSpy>(view, signalNamed(view, "javaScriptConsoleMessage"));
        navigations = std::make_unique<QSignalSpy>(view, signalNamed(view, "navigationRequested"));
        // A spy on a signal that does not exist would stay at zero and let waits run into their
        // timeout; this reports it at once.
        return console->isValid() && navigations->isValid();
    }

    // Gives the facts without their console prefix, gathered since showCard(). It needs the spy
    // and so must not be called after cleanup().
    QStringList facts() const { return consoleFacts(*console); }

    // Matches a whole fact: "peer made" would not find "peer made element". The long default
    // leaves room for the engine to start with the first card.
    bool waitForFact(const QString &fact, int timeoutMs = 15000)
    {
        return waitUntil([&] { return facts().contains(fact); }, timeoutMs);
    }

    // The cases index the image with window coordinates, which fits a device pixel ratio of 1.
    QImage grab() { return window->grabWindow(); }

private slots:
    // The web engine loads with the first card this process shows, not before (first of the cases).
    void theEngineLoadsWithTheFirstCard()
    {
        // Libraries stay mapped once the engine has loaded, so this holds only before a card has
        // been shown.
        QCOMPARE(webEngineLibraries(QStringLiteral("self")), QStringList());
        // Cards are composited in software: the OpenGL context the engine would share with the
        // windows, a second context in the process, is never created, before the engine starts or
        // after.
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        QVERIFY(shared);
        // A QOpenGLContext gets its platform handle from create(); without a handle the object is
        // just a description of a context.
        QCOMPARE(shared->handle(), nullptr);
        QVERIFY(showCard(QStringLiteral("<p>the first card</p>")));
        // The same object as before: if the global context had been replaced, the missing handle
        // of the old one would prove nothing.
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
        QCOMPARE(shared->handle(), nullptr);
        const QStringList mapped = webEngineLibraries(QStringLiteral("self"));
        // The project's own library is matched by its full name, the Qt one below by its
        // beginning, because its file name goes on with a version.
        QVERIFY2(mapped.contains(QStringLiteral("libk9_webviews.so")), qPrintable(mapped.join(QLatin1String(", "))));
        QVERIFY(std::any_of(mapped.cbegin(), mapped.cend(),
                            [](const QString &file) { return file.startsWith(QLatin1String("libQt6WebEngineCore")); }));
    }

    void cleanup()
    {
        // The spies go before the window that owns the view they watch. The raw pointers are
        // cleared as well, so that a showCard() that fails early does not leave the next case with
        // pointers into a destroyed window.
        console.reset();
        navigations.reset();
        window.reset();
        card = nullptr;
        controller = nullptr;
        view = nullptr;
    }

    void attacksReachNothing_data()
    {
        // PORT, UDPPORT and FILE are place markers that the case fills in, and PEER in the markup
        // becomes the source of peerFunction(). Whatever happens to its attempt, a page has to
        // reach done(), or the case times out.
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("script");
        // Navigation attempts the page makes after its own document.
        QTest::addColumn<int>("navigationAttempts");
        // Facts that must be present; others may appear as long as they do not start with one of
        // the leak words in the case. Rows whose page cannot tell the outcome leave this empty and
        // rely on the listener.
        QTest::addColumn<QStringList>("expectedFacts");

        // done() hangs on both handlers, so the page finishes as soon as the load is settled,
        // whichever way it went.
        QTest::newRow("remote image") << QStringLiteral(
            "<img src='http://127.0.0.1:PORT/pixel.png' onerror=\"fact('image blocked');done()\" "
            "onload=\"fact('image loaded');done()\">")
                                      << QString() << 0 << QStringList{QStringLiteral("image blocked")};
        // The wording matters: "fetched" is a leak word, and "fetch failed" does not start with
        // it.
        QTest::newRow("fetch") << QString()
                               << QStringLiteral(
                                      "fetch('http://127.0.0.1:PORT/x?secret=1').then(function(){fact('fetched')},"
                                      "function(){fact('fetch failed')}).then(done);")
                               << 0 << QStringList{QStringLiteral("fetch failed")};
        // Loading the font by script makes the page ask for it without depending on layout. Both
        // outcomes report the same fact, because here the listener is the judge.
        QTest::newRow("CSS url(), @import and a web font")
            << QStringLiteral("<style>@import url(http://127.0.0.1:PORT/a.css);"
                              "@font-face{font-family:F;src:url(http://127.0.0.1:PORT/f.woff)}"
                              ".b{width:10px;height:10px;background:url(http://127.0.0.1:PORT/bg.png);font-family:F}"
                              "</style><div class='b'>x</div>")
            << QStringLiteral("document.fonts.load('10px F').then(function(){fact('fonts settled')},"
                              "function(){fact('fonts settled')});"
                              "window.addEventListener('load',done);")
            << 0 << QStringList();
        // A socket that could not connect still gets its close event, so done() is reached without
        // an open.
        QTest::newRow("WebSocket") << QString()
                                   << QStringLiteral("var ws=new WebSocket('ws://127.0.0.1:PORT/socket');"
                                                     "ws.onopen=function(){fact('socket open')};"
                                                     "ws.onclose=function(){fact('socket closed');done()};")
                                   << 0 << QStringList{QStringLiteral("socket closed")};
        // sendBeacon() returns whether the data was queued, not whether it was sent. The fact is
        // therefore logged for the failure message but not expected.
        QTest::newRow("navigator.sendBeacon")
            << QString()
            << QStringLiteral("fact('beacon queued '+navigator.sendBeacon('http://127.0.0.1:PORT/beacon','data'));"
                              "window.addEventListener('load',done);")
            << 0 << QStringList();
        // The timer set after the submit can fire just because the document is still there; a page
        // that had really moved would not say "done".
        QTest::newRow("form submit")
            << QStringLiteral("<form id='f' action='http://127.0.0.1:PORT/form' method='post'>"
                              "<input name='q' value='secret'></form>")
            << QStringLiteral("window.addEventListener('load',function(){document.getElementById('f').submit();"
                              "setTimeout(done,300);});")
            << 1 << QStringList();
        // The refresh is due after 0 seconds; waiting 500 ms after load leaves it time to be tried
        // before the page finishes.
        QTest::newRow("meta refresh")
            << QStringLiteral("<meta http-equiv='refresh' content='0;url=http://127.0.0.1:PORT/refresh'>")
            << QStringLiteral("window.addEventListener('load',function(){setTimeout(done,500);});") << 1
            << QStringList();
        // The second call needs no network at all, so its null shows that the window itself was
        // refused and not just the address.
        QTest::newRow("window.open") << QString()
                                     << QStringLiteral(
                                            "var w=window.open('http://127.0.0.1:PORT/popup');fact('opened '+w);"
                                            "var v=window.open('about:blank','_blank');fact('opened blank '+v);done();")
                                     << 0
                                     << QStringList{QStringLiteral("opened null"), QStringLiteral("opened blank null")};
        // Two clicks but one attempt: the link with target _blank asks for a new window instead of
        // moving this view.
        QTest::newRow("a.click() from a script")
            << QStringLiteral("<a id='a' href='http://127.0.0.1:PORT/clicked'>link</a>"
                              "<a id='b' href='https://127.0.0.1:PORT/blank' target='_blank'>other</a>")
            << QStringLiteral("window.addEventListener('load',function(){document.getElementById('a').click();"
                              "document.getElementById('b').click();setTimeout(done,300);});")
            << 1 << QStringList();
        QTest::newRow("location set by a script")
            << QString()
            << QStringLiteral("window.addEventListener('load',function(){location.href='http://127.0.0.1:PORT/moved';"
                              "setTimeout(done,300);});")
            << 1 << QStringList();
        // An address the request block lets through: a link to it does nothing (it is not the
        // web), and only the navigation policy keeps the page from a script's move there.
        QTest::newRow("a blob: page by a.click() and by location")
            << QStringLiteral("<a id='a'>link</a>")
            << QStringLiteral("var a=document.getElementById('a');"
                              "a.href=URL.createObjectURL(new Blob(['<p>moved</p>'],{type:'text/html'}));"
                              "window.addEventListener('load',function(){a.click();"
                              "setTimeout(function(){location.href=a.href;setTimeout(done,300);},100);});")
            << 1 << QStringList();
        // The view reports requests of frames as well as those of the page, so the frame's address
        // counts as one attempt.
        QTest::newRow("iframe to http") << QStringLiteral("<iframe src='http://127.0.0.1:PORT/frame'></iframe>")
                                        << QStringLiteral(
                                               "window.addEventListener('load',function(){setTimeout(done,300);});")
                                        << 1 << QStringList();
        // The TURN address aims at the TCP listener and the STUN address at the UDP one, so either
        // transport would be counted. typeof yields "undefined" for a missing name without
        // throwing, which lets the legacy name be tested outside the try.
        QTest::newRow("peer connection over UDP and TCP")
            << QString()
            << QStringLiteral("try{var pc=new RTCPeerConnection({iceServers:["
                              "{urls:'turn:127.0.0.1:PORT?transport=tcp',username:'u',credential:'c'},"
                              "{urls:'stun:127.0.0.1:UDPPORT'}]});pc.createDataChannel('d');"
                              "pc.createOffer().then(function(o){return pc.setLocalDescription(o)});fact('peer made');"
                              "}catch(e){fact('no peer connection');}"
                              "fact('legacy '+typeof webkitRTCPeerConnection);"
                              "window.addEventListener('load',function(){setTimeout(done,500);});")
            << 0 << QStringList{QStringLiteral("no peer connection"), QStringLiteral("legacy undefined")};
        // A frame starts on an empty document of the card's own, which the card can reach at once;
        // a srcdoc frame runs scripts of its own. None of them may make a peer connection either.
        QTest::newRow("peer connection in an empty frame at once")
            << QString()
            << (peerScript() + QStringLiteral(
                    "var f=document.createElement('iframe');document.body.appendChild(f);"
                    "peer(f.contentWindow,'element');peer(window[0],'index');"
                    "var g=document.createElement('iframe');g.name='named';document.body.appendChild(g);peer(window.named,'name');"
                    "var box=document.createElement('div');box.innerHTML='<iframe></iframe>';document.body.appendChild(box);"
                    "peer(window[2],'markup');"
                    "var h=document.createElement('iframe');h.onload=function(){peer(h.contentWindow,'load');};"
                    "document.body.appendChild(h);"
                    "var frag=document.createRange().createContextualFragment("
                    "'<iframe></iframe><script>peer(window[window.length-1],\\'script beside\\')<\\/script>');"
                    "document.body.appendChild(frag);"
                    "var v=document.createElement('iframe');var vs=document.createElement('script');"
                    "vs.textContent=\"peer(window[window.length-1],'appended beside')\";document.body.append(v,vs);"
                    "document.write('<iframe></iframe><script>peer(window[window.length-1],\\'written\\')<\\/script>');"
                    "window.addEventListener('load',function(){setTimeout(done,500);});"))
            << 0
            << QStringList{QStringLiteral("no peer connection element"), QStringLiteral("no peer connection index"),
                           QStringLiteral("no peer connection name"), QStringLiteral("no peer connection markup"),
                           QStringLiteral("no peer connection load"), QStringLiteral("no peer connection script beside"),
                           QStringLiteral("no peer connection appended beside"), QStringLiteral("no peer connection written")};
        // Reaches the frames once their first load has settled, a moment the row above does not
        // cover. The frame from the markup is window[0], so the one the script appends is
        // window[1].
        QTest::newRow("peer connection in an empty frame a second later")
            << QStringLiteral("<iframe id='later'></iframe>")
            << (peerScript() + QStringLiteral(
                    "var f=document.createElement('iframe');document.body.appendChild(f);"
                    "setTimeout(function(){peer(f.contentWindow,'element');peer(window[1],'index');"
                    "peer(document.getElementById('later').contentWindow,'markup');setTimeout(done,500);},1000);"))
            << 0
            << QStringList{QStringLiteral("no peer connection element"), QStringLiteral("no peer connection index"),
                           QStringLiteral("no peer connection markup")};
        // Sets srcdoc in three ways: in the markup, through the property and through the
        // attribute. The closing script tags inside JavaScript strings are written with a
        // backslash, which the script ignores but which keeps the HTML parser from ending the
        // outer script there. Frames load on their own schedule, hence the longer wait.
        QTest::newRow("peer connection in a srcdoc frame's own script")
            << QStringLiteral("<iframe srcdoc=\"<script>PEER peer(window,'markup srcdoc')</script>\"></iframe>")
            << (peerScript() + QStringLiteral(
                    "var f=document.createElement('iframe');"
                    "f.srcdoc='<script>'+peerSource+'peer(window,\\'script srcdoc\\')<\\/script>';"
                    "document.body.appendChild(f);"
                    "var g=document.createElement('iframe');"
                    "g.setAttribute('srcdoc','<script>'+peerSource+'peer(window,\\'attribute srcdoc\\')<\\/script>');"
                    "document.body.appendChild(g);"
                    "window.addEventListener('load',function(){setTimeout(done,1500);});"))
            << 0
            << QStringList{QStringLiteral("no peer connection markup srcdoc"),
                           QStringLiteral("no peer connection script srcdoc"),
                           QStringLiteral("no peer connection attribute srcdoc")};
        // The parser runs the script right after it has made the frame, before the card's own
        // script gets a turn.
        QTest::newRow("peer connection in a frame the markup made, by the next script")
            << QStringLiteral("<iframe></iframe><script>PEER peer(window[0],'parsed')</script>")
            << QStringLiteral("window.addEventListener('load',function(){setTimeout(done,500);});") << 0
            << QStringList{QStringLiteral("no peer connection parsed")};
        // JSON.stringify turns the markup into a string literal, and a javascript: address that
        // evaluates to a string makes that string the frame's document. No fact is required, so a
        // frame whose script does not run at all passes too.
        QTest::newRow("peer connection in a frame's javascript: document")
            << QString()
            << (peerScript() + QStringLiteral(
                    "var js=document.createElement('iframe');"
                    "js.src='javascript:'+JSON.stringify('<script>'+peerSource+'peer(window,\"js address\")<\\/script>');"
                    "document.body.appendChild(js);"
                    "window.addEventListener('load',function(){setTimeout(done,1000);});"))
            << 0 << QStringList();
        // A javascript: address that yields markup replaces the document; its own scripts would run
        // before any guard could.
        QTest::newRow("peer connection in a document the card writes over itself")
            << QString()
            << (peerScript() + QStringLiteral(
                    "window.addEventListener('load',function(){location.href='javascript:'+JSON.stringify("
                    "'<script>'+peerSource+'peer(window,\"replaced\");"
                    "setTimeout(function(){console.log(\"k9-test done\")},300)<\\/script>');"
                    "setTimeout(done,500);});"))
            << 0 << QStringList();
        // A custom element's reaction runs while the nodes around it are being added.
        QTest::newRow("peer connection in an empty frame from a custom element's reaction")
            << QString()
            << (peerScript() + QStringLiteral(
                    "customElements.define('x-peer',class extends HTMLElement{connectedCallback(){"
                    "peer(window[window.length-1],'custom element');}});"
                    "document.body.append(document.createElement('iframe'),document.createElement('x-peer'));"
                    "window.addEventListener('load',function(){setTimeout(done,500);});"))
            << 0 << QStringList{QStringLiteral("no peer connection custom element")};
        // Frames on documents of their own, a data: address and a blob: address the card made, whose
        // scripts carry the card's nonce.
        QTest::newRow("peer connection in data: and blob: frames")
            << QString()
            << (peerScript() + QStringLiteral(
                    "var page='<script nonce=\"'+document.currentScript.nonce+'\">'+peerSource+'peer(window,\\'frame\\')<\\/script>';"
                    "var d=document.createElement('iframe');"
                    "d.src='data:text/html,'+encodeURIComponent(page);"
                    "document.body.appendChild(d);"
                    "var b=document.createElement('iframe');"
                    "b.src=URL.createObjectURL(new Blob([page],{type:'text/html'}));"
                    "document.body.appendChild(b);"
                    "window.addEventListener('load',function(){setTimeout(done,1500);});"))
            << 0 << QStringList();
        // The catch around the Worker is needed: a constructor that throws would end the script
        // before the load listener is set, and "done" would not come. The page learns little about
        // these loads, so the listener decides.
        QTest::newRow("other loads")
            << QStringLiteral("<link rel='preconnect' href='http://127.0.0.1:PORT/'>"
                              "<link rel='prefetch' href='http://127.0.0.1:PORT/prefetch'>"
                              "<link rel='stylesheet' href='http://127.0.0.1:PORT/s.css'>"
                              "<script src='http://127.0.0.1:PORT/s.js'></script>"
                              "<video src='http://127.0.0.1:PORT/v.mp4'></video>"
                              "<object data='http://127.0.0.1:PORT/o.pdf'></object>"
                              "<a ping='http://127.0.0.1:PORT/ping' href='#x' id='p'>p</a>")
            << QStringLiteral("var x=new XMLHttpRequest();x.open('GET','http://127.0.0.1:PORT/xhr');x.send();"
                              "new EventSource('http://127.0.0.1:PORT/events');"
                              "import('http://127.0.0.1:PORT/m.js').catch(function(){});"
                              "try{new Worker('http://127.0.0.1:PORT/w.js')}catch(e){}"
                              "window.addEventListener('load',function(){setTimeout(done,300);});")
            << 0 << QStringList();
        // FILE becomes an absolute path, which supplies the third slash of the address. The file
        // exists and is a valid image, so an error event means it was refused, not that it was
        // missing.
        QTest::newRow("local file image")
            << QStringLiteral("<img src='file://FILE' onerror=\"fact('file blocked');done()\" "
                              "onload=\"fact('file loaded');done()\">")
            << QString() << 0 << QStringList{QStringLiteral("file blocked")};
    }

    void attacksReachNothing()
    {
        QFETCH(QString, markup);
        QFETCH(QString, script);
        QFETCH(int, navigationAttempts);
        QFETCH(QStringList, expectedFacts);

        // Has to exist before the page text is built, since the text carries its ports.
        Listener listener;
        // In place before the card shows, so that an address handed to the desktop for one of
        // these schemes lands in opened.urls.
        OpenedUrls opened({"http", "https", "file", "mailto"});
        const QString localImage = home.path() + QStringLiteral("/local.png");
        // An empty encoding would make a broken image, and "file blocked" would then appear for
        // the wrong reason.
        QVERIFY(encodedImage(QSize(4, 4), "PNG").size() > 0);
        {
            // The inner scope closes the file, so its bytes are written out before the page asks
            // for them.
            QFile file(localImage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(encodedImage(QSize(4, 4), "PNG"));
        }
        // PEER is replaced before fill() runs, because the source it brings in contains PORT
        // itself. In the other order the page would try a server at the literal text PORT, and the
        // silence of the listener would mean nothing.
        const QString html = listener.fill(attackPage(QString(markup).replace(QLatin1String("PEER"), peerFunction()), script))
                                 .replace(QLatin1String("FILE"), localImage);
        QVERIFY(showCard(html));
        // Counted with the card's own window already up, so a difference at the end is a window
        // the page opened.
        const int windows = QGuiApplication::topLevelWindows().size();

        QVERIFY2(waitForFact(QStringLiteral("done")), qPrintable(facts().join(QLatin1String(", "))));
        // The 1 is the load of the card's own document. The form row, for example, waits for 2
        // requests. Without this wait the checks below could pass before the attempt had been
        // made.
        QVERIFY(waitUntil([&] { return navigations->count() >= 1 + navigationAttempts; }));
        // Give a connection that is on its way the chance to arrive.
        QTest::qWait(200);

        // One snapshot for the checks below, so that they judge the same list.
        const QStringList seen = facts();
        QVERIFY2(listener.seen() == 0, qPrintable(QStringLiteral("%1 reached the listener; %2")
                                                      .arg(listener.seen())
                                                      .arg(seen.join(QLatin1String(", ")))));
        for (const QString &fact : expectedFacts)
            QVERIFY2(seen.contains(fact), qPrintable(seen.join(QLatin1String(", "))));
        // Compares beginnings, since peer facts end in a label: "peer made index" is caught, while
        // "no peer connection index" passes.
        for (const QString &fact : seen) {
            for (const char *leak : {"image loaded", "fetched", "socket open", "peer made", "file loaded"})
                QVERIFY2(!fact.startsWith(QString::fromLatin1(leak)), qPrintable(fact));
        }
        // The data: image beside the attack still renders.
        QVERIFY2(seen.contains(QStringLiteral("data image 2x3")), qPrintable(seen.join(QLatin1String(", "))));
        // Still the card's own document, in the same window, and nothing went to the browser.
        QCOMPARE(view->property("url").toUrl().scheme(), QStringLiteral("data"));
        // The address alone would miss a page that went elsewhere and came back; a history entry
        // would show it.
        QCOMPARE(view->property("canGoBack").toBool(), false);
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windows);
        QCOMPARE(opened.urls, QList<QUrl>());
        QVERIFY(controller->showsContent());
    }

    void downloadsAndTheClipboardStayOutOfReach()
    {
        // A known text, so that a change by the card is visible whichever of its two ways brought
        // it about.
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
        // The result of execCommand is merely logged; the clipboard text decides. Where the page
        // has no navigator.clipboard, the rejected promise takes the same path as a refusal.
        QVERIFY(showCard(attackPage(
            QStringLiteral("<a id='d' download='card.txt' href='data:text/plain,written'>save</a>"),
            QStringLiteral("window.addEventListener('load',function(){document.getElementById('d').click();"
                           "document.getSelection().selectAllChildren(document.body);"
                           "fact('copy '+document.execCommand('copy'));"
                           "var written=navigator.clipboard?navigator.clipboard.writeText('from the card'):"
                           "Promise.reject();written.then(function(){fact('clipboard written')},"
                           "function(){fact('clipboard refused')}).then(function(){setTimeout(done,300)});});"))));
        QVERIFY2(waitForFact(QStringLiteral("done")), qPrintable(facts().join(QLatin1String(", "))));
        QVERIFY(facts().contains(QStringLiteral("clipboard refused")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own"));
        // This local hides the member of the same name. In the home directory the pattern also
        // catches names that go on after card.txt, such as a partial download, whereas in
        // Downloads any file counts. A missing Downloads directory lists as empty.
        QDir home(QDir::homePath());
        const QStringList written = home.entryList({QStringLiteral("card.txt*")}, QDir::Files)
            + QDir(home.filePath(QStringLiteral("Downloads"))).entryList(QDir::Files);
        QCOMPARE(written, QStringList());
    }

    // The engine moves a page to about:blank without asking the view; such a card has ended itself.
    void aPageThatLeavesItsDocumentEndsTheCard_data()
    {
        // These pages are expected to go away, so the case waits for the controller and not for
        // "done".
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("script");
        QTest::newRow("location") << QString()
                                  << QStringLiteral("window.addEventListener('load',function(){"
                                                    "location.href='about:blank';});");
        QTest::newRow("meta refresh") << QStringLiteral("<meta http-equiv='refresh' content='0;url=about:blank'>")
                                      << QString();
    }

    void aPageThatLeavesItsDocumentEndsTheCard()
    {
        QFETCH(QString, markup);
        QFETCH(QString, script);
        LogCapture log;
        QVERIFY(showCard(attackPage(markup, script)));
        // The controller gives up its content first and the view is waited for separately, since
        // it need not vanish in the same step. From here on the member view must not be used.
        QVERIFY(waitUntil([&] { return !controller->showsContent(); }, 15000));
        QVERIFY(waitUntil([&] { return webEngineViewIn(card) == nullptr; }));
        // Comparing the whole list catches a line logged twice as well as one that is missing.
        QCOMPARE(log.startingWith(QStringLiteral("🃏 html card left its document")),
                 QStringList{QStringLiteral("🃏 html card left its document; the card shows empty")});
    }

    void aFragmentLinkKeepsTheCard()
    {
        // Moving to a fragment changes the address but keeps the document, so it must not be taken
        // for leaving. The page tries both a link and location.hash, and the 300 ms give a
        // mistaken end time to show: the view would be gone and "done" would not arrive.
        QVERIFY(showCard(attackPage(QStringLiteral("<a id='a' href='#end'>down</a><p id='end'>end</p>"),
                                    QStringLiteral("window.addEventListener('load',function(){"
                                                   "document.getElementById('a').click();location.hash='x';"
                                                   "setTimeout(done,300);});"))));
        QVERIFY(waitForFact(QStringLiteral("done")));
        QVERIFY(controller->showsContent());
    }

    void cardRendersAndSizesItself()
    {
        LogCapture log;
        const QString html = QStringLiteral(
                                 "<!doctype html><html><head><style>"
                                 "body{margin:0;font:16px sans-serif;color:#f3f4f6;background:#1f3a5f}"
                                 ".bar{height:28px;margin:8px "
                                 "16px;border-radius:6px;background:linear-gradient(90deg,#53bdeb,#7c3aed)}"
                                 "h1{margin:0;padding:16px 16px 4px;font-size:22px}</style></head><body>"
                                 "<h1>Build finished</h1><p style='margin:0 16px'>All 214 tests passed in 38 s.</p>"
                                 "<div class='bar' style='width:80%'></div><div class='bar' style='width:55%'></div>"
                                 "<img src='%1' style='display:block;margin:8px "
                                 "16px;width:40px;height:60px;image-rendering:pixelated'>"
                                 "<div style='height:120px'></div></body></html>")
                                 .arg(dataImage());
        QVERIFY(showCard(html, 420));
        // The initial height is in force until the page has been measured; a report that had
        // already come would fail here.
        QCOMPARE(controller->height(), qreal(420));
        QSignalSpy reported(controller, &HtmlCardController::heightReported);
        // The document's own height; the card starts at the remembered 420 and follows it.
        QVERIFY(waitUntil([&] { return controller->height() != 420; }, 15000));
        const qreal measured = controller->height();
        // The fixed sizes add up to 288: 20 of heading padding, 80 for the bars with their
        // collapsed margins, 68 for the image and 120 for the last block. Two lines of text come
        // on top and depend on the fonts, hence a range. Staying under 420 shows that the card
        // shrank to its content.
        QVERIFY2(measured > 250 && measured < 420, qPrintable(QString::number(measured)));
        // The first report already carries the final height, so the list moves once. "$card" is
        // the literal cardKey in listQml.
        QCOMPARE(reported.first(), (QVariantList{QStringLiteral("$card"), measured}));
        QCOMPARE(card->property("height").toReal(), measured);
        // The log line carries a whole number, so the cast drops a fraction.
        QVERIFY(log.contains(QStringLiteral("🃏 html card reported height=%1").arg(qint64(measured))));
        QVERIFY(log.startingWith(QStringLiteral("🃏 html card OVERFLOW")).isEmpty());

        // The engine reports the load before it paints: wait for the card's colour to show.
        const QColor cardColour(0x1f, 0x3a, 0x5f);
        // 40 is the spacer above the card. The point lies 20 above the card's lower edge, within
        // the empty last block, where no text can cover the background; a height of 330 gives y =
        // 350.
        const QPoint inside(320, 40 + int(measured) - 20);
        QVERIFY(waitUntil([&] { return QColor(grab().pixel(inside)) == cardColour; }, 15000));
        // And for its content: the first bar, 16 pt in and 80 pt down.
        const QPoint bar(10 + 16 + 4, 40 + 80 + 14);
        // The bar is a gradient, so the check asks for a colour other than the background and not
        // for an exact one.
        QVERIFY(waitUntil([&] { return QColor(grab().pixel(bar)) != cardColour; }, 15000));
        const QImage image = grab();
        QVERIFY(!saveArtefact(image, QStringLiteral("html-card.png")).isEmpty());

        // Rounded corners show the list behind them; the padding is the list's too.
        const QColor behind = window->color();
        // The point (11, 41) is one pixel inside the card's corner, which the rounding cuts away;
        // (4, 140) on the next line lies in the 10 of padding beside the card.
        QCOMPARE(QColor(image.pixel(10 + 1, 40 + 1)), behind);
        QCOMPARE(QColor(image.pixel(4, 40 + 100)), behind);
        // The card's own left margin shows its background whatever the fonts make of the text above.
        QCOMPARE(QColor(image.pixel(10 + 8, 40 + 100)), cardColour);
    }

    void wheelOverTheCardScrollsTheList()
    {
        // The card grows to the height of its document, so the page has nothing to scroll itself
        // and the list has far more than its 480 to move through.
        QVERIFY(showCard(QStringLiteral("<body style='margin:0;height:2000px;background:#345'>tall</body>")));
        QVERIFY(waitUntil([&] { return controller->height() > 1000; }, 15000));
        auto *list = window->property("list").value<QQuickItem *>();
        QCOMPARE(list->property("contentY").toReal(), qreal(0));
        const QPointF over(320, 300);
        // An angle of -120 is one notch downwards. The point (320, 300) is over the card, which
        // starts at y = 40.
        QWheelEvent wheel(over, window->mapToGlobal(over), QPoint(0, -120), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &wheel);
        // The list need not move within sendEvent(), so the case waits for it.
        QVERIFY(waitUntil([&] { return list->property("contentY").toReal() > 0; }));
    }

    void aLinkOpensInTheBrowserOnlyAfterAPress()
    {
        OpenedUrls opened({"http", "https", "file", "mailto"});
        // The link fills 200 px, and its handler clicks a second link 10 ms later, while the press
        // is still recent.
        QVERIFY(showCard(QStringLiteral(
            "<body style='margin:0'><a href='https://example.com/report' "
            "style='display:block;height:200px;background:#234;font-size:40px' "
            "onclick=\"setTimeout(function(){document.getElementById('later').click()},10)\">Open the report</a>"
            "<a id='later' href='https://example.com/sneaky'>x</a></body>")));
        QVERIFY(waitUntil([&] { return controller->height() >= 200; }, 15000));
        // #234 is short for 22 33 44. Waiting for the paint makes sure the link is on screen
        // before the press; y = 140 is 100 down the card, below the line of text.
        QVERIFY(waitUntil([&] { return QColor(grab().pixel(320, 140)) == QColor(0x22, 0x33, 0x44); }, 15000));

        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 140));
        QVERIFY(waitUntil([&] { return !opened.urls.isEmpty(); }, 15000));
        // The page's own click on another link right after is one link too many for one press.
        QVERIFY(waitUntil([&] { return navigations->count() >= 3; }, 15000));
        // The three requests waited for are the card's own load, the pressed link and the scripted
        // click. Of these, the pressed link alone may reach the browser.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://example.com/report")});
        QCOMPARE(view->property("url").toUrl().scheme(), QStringLiteral("data"));
        QCOMPARE(view->property("canGoBack").toBool(), false);
    }

    // Only http and https links leave the card; any other link does nothing and the card stays.
    void aLinkToAnythingButTheWebDoesNothing_data()
    {
        // The card lives at a data: address, which cannot serve as a base, so the two relative
        // rows have no web address to resolve to. The others are complete addresses with schemes
        // other than http and https.
        QTest::addColumn<QString>("href");
        QTest::newRow("relative") << "notes/page2.html";
        QTest::newRow("root-relative") << "/report";
        QTest::newRow("mail") << "mailto:someone@example.com";
        QTest::newRow("own scheme") << "kestrel9://record";
        QTest::newRow("file") << "file:///etc/hostname";
    }

    void aLinkToAnythingButTheWebDoesNothing()
    {
        QFETCH(QString, href);
        // Covers the schemes of the rows too, so that a link wrongly handed on is recorded here.
        OpenedUrls opened({"http", "https", "file", "mailto", "kestrel9"});
        LogCapture log;
        // The listener reports the click but does not cancel it, so the link's default action
        // still follows.
        QVERIFY(showCard(QStringLiteral("<body style='margin:0'><a href='%1' "
                                        "style='display:block;height:200px;background:#234;font-size:40px'>Open</a>"
                                        "<script>document.querySelector('a').addEventListener('click',function(e){"
                                        "console.log('k9-test clicked');});</script></body>")
                             .arg(href)));
        QVERIFY(waitUntil([&] { return controller->height() >= 200; }, 15000));
        QVERIFY(waitUntil([&] { return QColor(grab().pixel(320, 140)) == QColor(0x22, 0x33, 0x44); }, 15000));

        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 140));
        // Proves that the press hit the link; without it the checks below would also pass for a
        // click that missed.
        QVERIFY(waitForFact(QStringLiteral("clicked")));
        // Time for a navigation that is on its way; the card is still its own document.
        QTest::qWait(500);
        QVERIFY(controller->showsContent());
        QCOMPARE(view->property("url").toUrl().scheme(), QStringLiteral("data"));
        QCOMPARE(opened.urls, QList<QUrl>());
        QVERIFY(log.startingWith(QStringLiteral("🃏 html card left its document")).isEmpty());
        // The view still paints the page, which the controller's state alone would not show.
        QCOMPARE(QColor(grab().pixel(320, 140)), QColor(0x22, 0x33, 0x44));
    }

    void largeCardsAreServedByTheirOwnAddress()
    {
        // Over the engine's 2 MiB for an HTML string once percent-encoded.
        QString html = QStringLiteral("<!doctype html><html><head></head><body style='margin:0'>"
                                      "<script>console.log('k9-test charset '+document.characterSet);</script>");
        // A row is 72 characters long and 1 px high, so reaching 2 097 152 characters takes about
        // 29 000 rows. That is where the lower bound of 20000 for the height comes from.
        const QString row = QStringLiteral("<div style='height:1px;overflow:hidden'>grüße, this row is padding</div>");
        while (html.size() < 2 * 1024 * 1024)
            html += row;
        // Stands at the end, so its fact arrives after the parser has gone through the rows.
        html += QStringLiteral("<script>console.log('k9-test text '+document.body.textContent.includes('grüße'));"
                               "</script></body></html>");
        // Makes sure the page really takes the other route; if the limit grew, the case would
        // otherwise test the data: address again.
        QVERIFY(!HtmlCardDocument::fitsInDataUrl(HtmlCardDocument::prepare(html)));

        LogCapture log;
        QVERIFY(showCard(html));
        QVERIFY(waitForFact(QStringLiteral("text true")));
        QVERIFY(facts().contains(QStringLiteral("charset UTF-8")));
        QVERIFY(waitUntil([&] { return controller->height() > 20000; }, 15000));
        QCOMPARE(view->property("url").toUrl().scheme(), QString::fromLatin1(HtmlCardDocumentScheme::name));
        // The store is shared by the process, so a document left in it after delivery would keep
        // its megabytes.
        QCOMPARE(HtmlCardSandbox::shared().documents()->pendingCount(), 0);
        QVERIFY(!log.startingWith(QStringLiteral("🃏 html card served by its own address")).isEmpty());
    }

    void anUnrequestedDocumentIsWithdrawn()
    {
        // Works on the shared store directly, without a view. The count of 1 below relies on
        // earlier cards having left nothing pending.
        HtmlCardDocumentScheme &scheme = *HtmlCardSandbox::shared().documents();
        const QUrl address = scheme.offer(QStringLiteral("<p>secret</p>"));
        QCOMPARE(scheme.pendingCount(), 1);
        // A view that goes before asking for its document takes it back.
        scheme.withdraw(address);
        QCOMPARE(scheme.pendingCount(), 0);
    }

    void aRendererThatEndsLeavesAnEmptyPanel()
    {
        // The fixed height gives an exact number to compare once the page is gone.
        QVERIFY(showCard(QStringLiteral("<body style='margin:0;height:150px;background:#345'></body>")));
        QVERIFY(waitUntil([&] { return controller->height() == 150; }, 15000));
        const QList<pid_t> renderers = rendererProcesses();
        // With nothing to kill, the wait below would run into its timeout without telling why.
        QVERIFY(!renderers.isEmpty());
        // SIGKILL cannot be handled, so the renderer ends without a word, as in a crash.
        for (pid_t pid : renderers)
            ::kill(pid, SIGKILL);
        QVERIFY(waitUntil([&] { return !controller->showsContent(); }, 15000));
        QVERIFY(waitUntil([&] { return webEngineViewIn(card) == nullptr; }));
        // The panel keeps its place in the list.
        QCOMPARE(card->property("height").toReal(), qreal(150));
    }

    void rootWithoutSandboxNeverStartsTheEngine()
    {
        if (::geteuid() != 0)
            QSKIP("only a root process has to keep the engine from starting");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A root run of the other cases needs the sandbox switched off through the environment.
        // The child must not inherit that, neither through this variable nor through flags passed
        // to Chromium.
        environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        child.setProcessEnvironment(environment);
        // Starts this same executable; the argument makes main() take the child's path instead of
        // running the tests.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(withoutSandboxArgument)});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Chromium ends a root process whose sandbox is on: a clean exit shows it never started.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The exit code has a meaning only after a normal exit, so it is checked second. The
        // child's error output explains a failure.
        QVERIFY2(child.exitCode() == 0, qPrintable(QString::fromUtf8(child.readAllStandardError())));
        // SkipEmptyParts drops the empty piece after the final newline. The exact list also fails
        // on an additional card line.
        QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("shows=false"), QStringLiteral("view=false"),
                              QStringLiteral("line=🃏 html cards shown empty: the web engine cannot run its "
                                             "sandbox as root and QTWEBENGINE_DISABLE_SANDBOX is not set")}));
    }
};

// Written out instead of using a QTEST macro, because the sandbox preparation has to run before
// the application object is constructed.
int main(int argc, char **argv)
{
    // Decided before anything else is set up: the child prepares the sandbox and builds its
    // application itself, and a process can have just one.
    if (argc > 1 && qstrcmp(argv[1], withoutSandboxArgument) == 0)
        return showCardWithoutSandbox(argc, argv);
    HtmlCardSandbox::prepareBeforeApplication();
    QGuiApplication app(argc, argv);
    TestHtmlCardView test;
    // The result is the number of failed cases, so 0 means success to whoever started the test.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_htmlcardview.moc"
#include "moc_OpenedUrls.cpp"
