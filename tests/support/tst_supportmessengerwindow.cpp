/*
 * Runs the real support messenger window against an HTTP server on the local machine that plays
 * the widget host. initTestCase starts the server and writes its address into a configuration
 * file; init then gives each test a new controller and telemetry. A test opens the window, calls
 * watchView to listen to the page's console, and waits for lines starting with "k9-test", which
 * the fake widget and the injected scripts print. What leaves the window is read from a recording
 * workspace, an observer of desktop openings, and the server's own list of requests.
 */
#include "chat/HtmlCardSandbox.h"
#include "platform/AppConfiguration.h"
#include "platform/NotificationCenter.h"
#include "support/SupportMessengerBridge.h"
#include "support/SupportMessengerWindowController.h"
#include "telemetry/TelemetryManager.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "OpenedUrls.h"
#include "RecordingAnalytics.h"
#include "RecordingWorkspace.h"
#include "TelemetryReady.h"
#include "TestHome.h"
#include "WaitUntil.h"
#include "WebEngineViewItems.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Links the statically built QML module into this executable; without the reference its types
// could not be found at run time.
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)

namespace {

// Used both in the configuration and in the path of the widget request, so a request counted below
// also proves that the configured id was used.
const QString workspaceId = QStringLiteral("ab12cd34");

// The vendor's script as far as the page uses it: it takes over the calls queued before it loaded,
// reports the settings it was given on the console, and answers 'show' by showing (onShow) with
// three unread messages (onUnreadCountChange).
const QByteArray fakeWidget = R"JS(
(function () {
  var queued = (window.Intercom && window.Intercom.q) || [];
  var onShow = [], onUnread = [];
  function call(command, argument) {
    if (command === 'onShow') onShow.push(argument);
    else if (command === 'onUnreadCountChange') onUnread.push(argument);
    else if (command === 'show') {
      onShow.forEach(function (f) { f(); });
      onUnread.forEach(function (f) { f(3); });
    }
  }
  window.Intercom = function () { call.apply(null, arguments); };
  queued.forEach(function (args) { call.apply(null, args); });
  console.log('k9-test settings ' + JSON.stringify(window.intercomSettings));
  console.log('k9-test injected ' + typeof window.k9Broken);
})();
)JS";

} // namespace

// The support messenger window over a fake widget host on 127.0.0.1: one window at a time, its page,
// its messages, and where its links may go.
class TestSupportMessengerWindow : public QObject
{
    Q_OBJECT

    TestHome home;
    // One server serves all the tests, so init clears its recorded requests to let each test count
    // from zero.
    FakeHttpServer widgetHost;
    std::shared_ptr<RecordingAnalytics> analytics;
    // Declared before the controller, which is given a plain pointer to it, so it is also
    // destroyed after the controller.
    std::unique_ptr<TelemetryManager> telemetry;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<SupportMessengerWindowController> controller;
    // The user info of each notification that asked for the messenger, in the order it arrived.
    QList<QVariantMap> notifications;
    QObject observerContext;
    // Not owned: it lies in the controller's window and is valid only while that window exists.
    // watchView sets it again for each new window.
    QQuickItem *view = nullptr;
    std::unique_ptr<QSignalSpy> console;

    QList<FakeHttpRequest> widgetRequests() const
    {
        return widgetHost.requests("GET", "/widget/" + workspaceId.toUtf8());
    }

    // Watches the open window's web view; false when there is none.
    bool watchView()
    {
        // The web view is known here only as a QQuickItem, so its signal, its url property and its
        // script method are all reached by name.
        view = controller->window() ? webEngineViewIn(controller->window()->contentItem()) : nullptr;
        if (!view)
            return false;
        // The spy records only what is printed after it is created, so this must be called right
        // after opening, before the event loop lets the page load.
        console = std::make_unique<QSignalSpy>(view, signalNamed(view, "javaScriptConsoleMessage"));
        return console->isValid();
    }

    // What the page said on its console after "k9-test ".
    QStringList facts() const { return consoleFacts(*console); }

    // Returns the rest of each matching line: "settings {...}" with the prefix "settings " gives
    // "{...}".
    QStringList factsStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &fact : facts()) {
            if (fact.startsWith(prefix))
                found.append(fact.mid(prefix.size()));
        }
        return found;
    }

    // The settings the page gave the messenger, as the fake widget reported them.
    QJsonObject reportedSettings()
    {
        // The page prints from its own process, so the line arrives some time after loading. On a
        // timeout the empty object makes the caller's comparison fail.
        if (!waitUntil([&] { return !factsStartingWith(QStringLiteral("settings ")).isEmpty(); }, 20000))
            return {};
        return QJsonDocument::fromJson(factsStartingWith(QStringLiteral("settings ")).constFirst().toUtf8()).object();
    }

    // Returns before the script has run, so a script that has a result must print it on the
    // console.
    void runInPage(const QString &script)
    {
        QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(HtmlCardSandbox::shared().isAvailable());
        QVERIFY(widgetHost.listen());
        // Paths outside /widget/ get a 404, but they are still recorded, so a test can prove that
        // one was never requested.
        widgetHost.setHandler([](const FakeHttpRequest &request) {
            if (request.method == "GET" && request.path().startsWith("/widget/"))
                return FakeHttpResponse::bytes(200, fakeWidget, "application/javascript");
            return FakeHttpResponse::bytes(404, "not here", "text/plain");
        });
        // The address is read only after listen has succeeded, which is why the configuration is
        // written here at run time.
        const QString base = widgetHost.baseUrl().toString();
        QFile config(home.path() + QStringLiteral("/app-config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The .invalid domain is reserved and never resolves, so nothing the page sends to the API
        // address can reach a real host.
        config.write(QJsonDocument(QJsonObject{{"messengerWorkspaceId", workspaceId},
                                               {"messengerApiBase", "https://api.messenger.invalid"},
                                               {"messengerWidgetBase", base},
                                               {"messengerPageBaseURL", base + "/"}})
                         .toJson());
        config.close();
        // The variable must point to the finished file before the reset, so that the next read of
        // the configuration takes these values.
        qputenv(AppConfiguration::overrideVariable, config.fileName().toUtf8());
        AppConfiguration::resetForTesting();

        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::install(workspace);
        // Registered once for the whole run, so the list it fills has to be cleared in init.
        NotificationCenter::defaultCenter().addObserver(
            SupportMessengerWindowController::requestedNotification, &observerContext,
            [this](const NotificationCenter::Notification &notification) { notifications.append(notification.userInfo); });
    }

    void init()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever configuring telemetry recorded, so the tests count only the events of the
        // messenger.
        analytics->events.clear();
        controller = std::make_unique<SupportMessengerWindowController>();
        controller->setTelemetry(telemetry.get());
        notifications.clear();
        widgetHost.clearRequests();
        workspace->opened.clear();
    }

    // Goes in order of dependence: the spy before the view it listens to, and the controller with
    // its window before the telemetry it points to.
    void cleanup()
    {
        console.reset();
        view = nullptr;
        controller.reset();
        telemetry.reset();
    }

    void cleanupTestCase()
    {
        Workspace::install(nullptr);
    }

    // Opens with three sources in turn: "a" creates the window, "b" only brings it forward, and
    // "c" comes after closing and must get a new page.
    void oneWindowAtATimeAndANewPageAfterClosing()
    {
        LogCapture log;
        controller->openSupportMessenger(QStringLiteral("a"));
        // A QPointer turns null when the window is destroyed, so the wait further down can tell
        // destruction from mere hiding.
        QPointer<QQuickWindow> first = controller->window();
        QVERIFY(first);
        QCOMPARE(first->title(), QStringLiteral("Chat with team"));
        QCOMPARE(first->size(), QSize(460, 640));
        QCOMPARE(first->minimumSize(), QSize(380, 480));
        QVERIFY(first->isVisible());
        QVERIFY(watchView());

        // The page loads the widget from the host, which shows the messenger and reports three unread.
        SupportMessengerBridge *bridge = controller->bridge();
        QVERIFY(bridge);
        // The fake widget answers 'show' by calling the page's callbacks, the second with 3, and
        // both results have to travel through the console to the bridge.
        QVERIFY(waitUntil([&] { return bridge->isReady() && bridge->unreadCount() == 3; }, 20000));
        QCOMPARE(widgetRequests().size(), 1);
        // The whole object is compared, so an additional setting would fail as well as a wrong
        // one.
        QCOMPARE(reportedSettings(),
                 (QJsonObject{{"api_base", "https://api.messenger.invalid"},
                              {"app_id", workspaceId},
                              {"custom_attributes", QJsonObject{{"source", "a"}, {"platform", "macos"}}}}));

        controller->openSupportMessenger(QStringLiteral("b"));
        // The same window and bridge with the source still "a": the second request neither
        // rebuilds the page nor renames its source, although the log, the event and the
        // notification below carry "b".
        QCOMPARE(controller->window(), first.data());
        QCOMPARE(controller->bridge(), bridge);
        QCOMPARE(bridge->source(), QStringLiteral("a"));
        // A reload would ask the host for the widget again and report its settings anew.
        QTest::qWait(500);
        // A reload that does not happen cannot be waited for, so the half second before this gives
        // one time to show up.
        QCOMPARE(widgetRequests().size(), 1);
        QCOMPARE(factsStartingWith(QStringLiteral("settings ")).size(), 1);

        QCOMPARE(log.startingWith(QStringLiteral("💬")),
                 (QStringList{QStringLiteral("💬 [intercom] opening mac web messenger window source=a"),
                              QStringLiteral("💬 [intercom] presented new mac window source=a"),
                              QStringLiteral("💬 [intercom] opening mac web messenger window source=b"),
                              QStringLiteral("💬 [intercom] focusing existing mac window source=b")}));
        const QList<RecordingAnalytics::Event> opened = analytics->named(QStringLiteral("founder_chat_opened"));
        // Each request to open is counted, not each window created.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).properties.value(QStringLiteral("source")).toString(), QStringLiteral("a"));
        QCOMPARE(opened.at(1).properties.value(QStringLiteral("source")).toString(), QStringLiteral("b"));
        QCOMPARE(notifications, (QList<QVariantMap>{{{"source", "a"}}, {{"source", "b"}}}));

        // Closing lets go of the window, its page and its bridge.
        console.reset();
        // The spy was dropped first because closing destroys the view it listens to. From here
        // until the next watchView, the view pointer must not be used.
        first->close();
        // Destruction happens later, through the event loop, so both the window and the
        // controller's reference to it are awaited.
        QVERIFY(waitUntil([&] { return !first && !controller->window(); }));

        controller->openSupportMessenger(QStringLiteral("c"));
        QVERIFY(controller->window());
        QCOMPARE(controller->window()->size(), QSize(460, 640));
        QVERIFY(watchView());
        QCOMPARE(reportedSettings().value("custom_attributes").toObject().value("source").toString(),
                 QStringLiteral("c"));
        // Two requests since init cleared the list: one for "a", none for "b", one for "c".
        QCOMPARE(widgetRequests().size(), 2);
        QCOMPARE(log.startingWith(QStringLiteral("💬")).constLast(),
                 QStringLiteral("💬 [intercom] presented new mac window source=c"));
    }

    // Each source holds script that would set window.k9Broken if any of it escaped from its
    // string; the fake widget reports the type of that variable.
    void theSourceStaysOneStringValue_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("quotes and a closing script tag")
            << QString::fromUtf8(R"(founder_chat_prompt_"</script><script>window.k9Broken=1</script>)");
        QTest::newRow("a line separator") << QStringLiteral("a\u2028window.k9Broken=1;//\u2029b");
        QTest::newRow("a comment opener") << QStringLiteral("<!--<script>window.k9Broken=1</script>-->");
        // The text starts with a backslash and a quote. Escaping only the quote would leave an
        // escaped backslash followed by a quote that closes the string.
        QTest::newRow("backslashes and a line feed") << QStringLiteral("\\\"; window.k9Broken=1; \"\n\\");
    }

    void theSourceStaysOneStringValue()
    {
        QFETCH(QString, source);
        controller->present(source);
        QVERIFY(watchView());
        QCOMPARE(reportedSettings().value("custom_attributes").toObject().value("source").toString(), source);
        // The widget's next line says whether anything the source held ran as script.
        QVERIFY(waitUntil([&] { return !factsStartingWith(QStringLiteral("injected ")).isEmpty(); }, 20000));
        // typeof gives "undefined" for a variable never set; the assignment to 1 would have made
        // it "number".
        QCOMPARE(factsStartingWith(QStringLiteral("injected ")), QStringList{QStringLiteral("undefined")});
        QVERIFY(waitUntil([&] { return controller->bridge()->isReady(); }, 20000));
    }

    // Covers both ways out of the page, a new window and a move of the page itself. An empty
    // second column means that nothing may open, and HOST is replaced by the server's address in
    // the test.
    void linksLeaveOnlyForTheBrowser_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("externally");
        const QString pairing = QStringLiteral("kestrel9://pair?code=123456");
        QTest::newRow("window.open of a pairing link") << QStringLiteral("window.open('%1');").arg(pairing) << QString();
        QTest::newRow("location of a pairing link") << QStringLiteral("location.href='%1';").arg(pairing) << QString();
        QTest::newRow("a link with a target")
            << QStringLiteral("var a=document.createElement('a');a.href='%1';a.target='_blank';"
                              "document.body.appendChild(a);a.click();")
                   .arg(pairing)
            << QString();
        QTest::newRow("a plain link") << QStringLiteral("var a=document.createElement('a');a.href='%1';"
                                                        "document.body.appendChild(a);a.click();")
                                             .arg(pairing)
                                      << QString();
        QTest::newRow("window.open of a file") << QStringLiteral("window.open('file:///etc/passwd');") << QString();
        QTest::newRow("window.open of a web page")
            << QStringLiteral("window.open('HOST/outside');") << QStringLiteral("HOST/outside");
        QTest::newRow("the page moving itself to the web")
            << QStringLiteral("location.href='HOST/away';") << QStringLiteral("HOST/away");
    }

    void linksLeaveOnlyForTheBrowser()
    {
        QFETCH(QString, script);
        QFETCH(QString, externally);
        const QString host = widgetHost.baseUrl().toString();
        script.replace(QLatin1String("HOST"), host);
        externally.replace(QLatin1String("HOST"), host);

        // Catches addresses of these schemes that reach the desktop without going through the
        // workspace.
        OpenedUrls desktop({"kestrel9", "file", "http", "https"});
        controller->present(QStringLiteral("links"));
        QVERIFY(watchView());
        // The messenger must be ready first, so the page's own first load is finished and the
        // script's navigation counts as a later one.
        QVERIFY(waitUntil([&] { return controller->bridge()->isReady(); }, 20000));
        const QUrl page = view->property("url").toUrl();

        // The timer belongs to the page, so if the link had replaced the page, "done" would never
        // be printed and the wait would fail.
        runInPage(script + QStringLiteral("setTimeout(function(){console.log('k9-test done '+location.href)},300);"));
        QVERIFY(waitUntil([&] { return !factsStartingWith(QStringLiteral("done ")).isEmpty(); }, 20000));
        QTest::qWait(200);

        // Nothing reached the desktop directly; only a web address went to the browser.
        QVERIFY(desktop.urls.isEmpty());
        // For example, window.open of HOST/outside must give exactly that one address, while the
        // pairing and file rows must give an empty list.
        QCOMPARE(workspace->opened, externally.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(externally)});
        // The page stayed where it was, and the host was never asked for the link.
        QCOMPARE(view->property("url").toUrl(), page);
        QCOMPARE(factsStartingWith(QStringLiteral("done ")).size(), 1);
        QVERIFY(widgetHost.requests("GET", "/outside").isEmpty());
        QVERIFY(widgetHost.requests("GET", "/away").isEmpty());
    }

    // Sends a real mouse click through the window, because a browser engine treats a user's
    // gesture differently from a click() made by script.
    void aClickedPairingLinkOpensNothing()
    {
        OpenedUrls desktop({"kestrel9", "file", "http", "https"});
        controller->present(QStringLiteral("click"));
        QVERIFY(watchView());
        QVERIFY(waitUntil([&] { return controller->bridge()->isReady(); }, 20000));
        // The link is stretched over the whole page, so a click at the window's centre must hit
        // it. Its click listener reports after 300 ms, which leaves the navigation time to be
        // decided.
        runInPage(QStringLiteral(
            "var a=document.createElement('a');a.href='kestrel9://pair?code=123456';a.textContent='pair';"
            "a.style.cssText='position:fixed;left:0;top:0;right:0;bottom:0;display:block;background:#345';"
            "a.addEventListener('click',function(){setTimeout(function(){console.log('k9-test clicked')},300)});"
            "document.body.appendChild(a);console.log('k9-test placed');"));
        QVERIFY(waitUntil([&] { return facts().contains(QStringLiteral("placed")); }, 20000));
        QQuickWindow *window = controller->window();
        const QPoint centre(window->width() / 2, window->height() / 2);
        // The colour #345 is short for #334455. Waiting until it is painted at the centre makes
        // sure the link is on screen before the click.
        QVERIFY(waitUntil([&] { return QColor(window->grabWindow().pixel(centre)) == QColor(0x33, 0x44, 0x55); }, 20000));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(waitUntil([&] { return facts().contains(QStringLiteral("clicked")); }, 20000));
        QTest::qWait(200);
        QVERIFY(desktop.urls.isEmpty());
        QVERIFY(workspace->opened.isEmpty());
        QVERIFY(controller->window());
    }
};

// Written out instead of using a QtTest macro because the sandbox has to be prepared before the
// application object exists.
int main(int argc, char **argv)
{
    HtmlCardSandbox::prepareBeforeApplication();
    QGuiApplication app(argc, argv);
    TestSupportMessengerWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_supportmessengerwindow.moc"
#include "moc_OpenedUrls.cpp"
