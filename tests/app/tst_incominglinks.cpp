/*
 * Follows a pairing link from its text to a redeemed code: which links carry a code, what the
 * application does with one on each screen, and how a second process passes its arguments to the
 * running one. Most tests that start the application use a fake session and read its journal, the
 * recorded events and the log; two run the product's session against a fake registrar. Links are
 * held until shellReady, so the order of that call and receiveArguments matters. Credentials,
 * settings and the registrar override outlive a harness and are cleared around every test.
 */
#include "app/AppController.h"
#include "app/IncomingLinks.h"
#include "app/Kestrel9App.h"
#include "app/PairingLink.h"
#include "chat/LaunchActionStore.h"
#include "core/AppPaths.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"

#include "AppHarness.h"
#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using Screen = AppScreen::Screen;

namespace {

// Passed to pairingCode in place of the build's own hosts. The second is in mixed case because
// QUrl lower-cases a link's host, so only a comparison that ignores case finds it.
const QStringList testHosts{QStringLiteral("pair.example.test"), QStringLiteral("Example.Test")};
const QString duplicateLine = QStringLiteral("🔗 Ignoring duplicate pairing while already connecting");

// The link as this build's pairing host carries it.
QString webPairingLink(const QString &pathAndQuery)
{
    // The argument follows the host directly, so it has to start with "/" or "?": "?code=654321"
    // gives a link with an empty path.
    return QStringLiteral("https://") + PairingLink::configuredHosts().constFirst() + pathAndQuery;
}

} // namespace

// Qt Test runs init and cleanup around every data row, not just around every slot. The harness is
// null until a test calls makeApp; the grammar tests do without one.
class TestIncomingLinks : public QObject
{
    Q_OBJECT

    TestHome home;
    // Holds the settings file that initTestCase writes, and removes it with the folder when the
    // test object goes.
    QTemporaryDir files;
    QString telemetryOn;
    std::unique_ptr<AppHarness> h;

    // Builds a fresh application on the stored state as it stands, so credentials and settings
    // that should shape the first screen must be written before this call.
    AppHarness &makeApp(AppHarness::SessionKind kind = AppHarness::SessionKind::Fake)
    {
        // The old harness goes before the new one is made; assigning alone would have both alive
        // for a moment.
        h.reset();
        h = std::make_unique<AppHarness>(telemetryOn, kind);
        // Whatever was recorded while starting is dropped, so that eventNames lists only what the
        // test itself causes.
        h->analytics->events.clear();
        return *h;
    }

    // This and links() need a harness, so makeApp comes first.
    AppController &shell() { return h->controller(); }
    IncomingLinks &links() { return h->app->links(); }

    // Opened with the application once its shell is up.
    void open(const QString &link)
    {
        // Ready first, so the link is acted on within the next call instead of being held. Calling
        // this again for a second link does no harm.
        links().shellReady();
        links().receiveArguments({link});
    }

    // The recorded events in order, without the onboarding's step views, so that tests can compare
    // the whole list and notice an event too many.
    QStringList eventNames() const
    {
        QStringList names;
        for (const RecordingAnalytics::Event &event : std::as_const(h->analytics->events)) {
            if (event.name != QLatin1String("onboarding_step_viewed"))
                names.append(event.name);
        }
        return names;
    }

    // Every code redemption the registrar received (the onboarding also asks it for its poll).
    static QStringList redeems(const FakeRegistrar &registrar)
    {
        // Takes the path of any code, unlike redeemRequests, which is asked about one. A
        // redemption of some other code would therefore show up in the list.
        QStringList paths;
        for (const FakeHttpRequest &request : registrar.requests()) {
            if (request.path().startsWith("/codes/"))
                paths.append(QString::fromUtf8(request.path()));
        }
        return paths;
    }

    // The application started again with `arguments`: it hands them to this process, the running
    // instance, and ends without an error.
    static bool launchSecondInstance(const QStringList &arguments)
    {
        // Started without blocking, because the guard that receives the arguments lives in this
        // same process. A run longer than 30 seconds, a crash or a nonzero exit code gives false.
        QProcess second;
        second.setProgram(QStringLiteral(K9_APP_BINARY));
        second.setArguments(arguments);
        second.start();
        return waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000)
            && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    // The first `event`'s own `key` (the base properties aside).
    QString property(const char *event, const char *key) const
    {
        // A missing event yields a marker text, so a failed comparison tells it apart from an
        // event whose property is absent or empty. Inside this class the name hides
        // QObject::property.
        const QList<RecordingAnalytics::Event> found = h->analytics->named(QString::fromLatin1(event));
        return found.isEmpty() ? QStringLiteral("<no event>") : found.constFirst().properties.value(QString::fromLatin1(key)).toString();
    }

    // Checks the full trace of a pairing begun by a link: three events in this order and no others
    // since makeApp or the last clearing. It does not wait, so the pairing must already have been
    // started when it is called.
    void expectPairingStartedByLink(const QString &source)
    {
        QCOMPARE(eventNames(), (QStringList{"pairing_link_opened", "pairing_code_submitted", "pairing_started"}));
        QCOMPARE(property("pairing_link_opened", "source"), source);
        QCOMPARE(property("pairing_code_submitted", "input_type"), QStringLiteral("code"));
        QCOMPARE(property("pairing_started", "flow"), QStringLiteral("matrix_join"));
        QCOMPARE(shell().currentScreen(), Screen::PairingConnecting);
    }

private slots:
    void initTestCase()
    {
        telemetryOn = files.filePath(QStringLiteral("dev-config.json"));
        QFile config(telemetryOn);
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The file is flushed and closed when config goes out of scope, before the first harness
        // is given its path.
        config.write("{\"analyticsApiKey\": \"K\", \"analyticsHost\": \"https://ingest.test\"}");
    }

    void init()
    {
        // Tests leave credentials, the first-setup flag and a pending launch action behind. With
        // the first two still there, the next application would open on the chat instead of the
        // onboarding.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
        UserDefaults::standard().remove(QString::fromLatin1(LaunchActionStore::pendingKey));
    }

    void cleanup()
    {
        // The harness goes before the override it was started under. Tests that never set the
        // variable lose nothing by unsetting it.
        h.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
    }

    // --- The grammar ---

    void pairingCodeTable_data()
    {
        // As the rows have it, a custom link needs "pair" as its host or "/pair" as its path, and
        // a web link needs a known host with the path "/pair", "/" or none. Spaces and dashes in
        // the code are dropped, and exactly six decimal digits must remain.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code"); // "" for none
        QTest::newRow("custom scheme") << "kestrel9://pair?code=123456" << "123456";
        // QUrl lower-cases the scheme and the host but leaves the query alone, so the name CODE
        // has to be matched without regard to case.
        QTest::newRow("upper case") << "KESTREL9://PAIR?CODE=123456" << "123456";
        // Three slashes leave the host empty and make "/pair" the path. Each %20 decodes to a
        // space, so "12 34 56" becomes 123456.
        QTest::newRow("empty host, encoded spaces") << "kestrel9:///pair?code=12%2034%2056" << "123456";
        QTest::newRow("other host, pair path") << "kestrel9://open/pair?code=123456" << "123456";
        QTest::newRow("dashes") << "kestrel9://pair?code=12-34-56" << "123456";
        QTest::newRow("pairing host, pair path") << "https://pair.example.test/pair?code=123-456" << "123456";
        // The code need not be the first parameter; ref is skipped.
        QTest::newRow("pairing host, empty path") << "https://pair.example.test?ref=x&code=654321" << "654321";
        QTest::newRow("web domain, slash, http") << "http://EXAMPLE.test/?code=111222" << "111222";
        // Decimal digits of other scripts are the same code, in ASCII; other numerals are no digits.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("kestrel9://pair?code=١٢٣٤٥٦") << "123456";
        QTest::newRow("full-width digits") << QString::fromUtf8("kestrel9://pair?code=１２３４５６") << "123456";
        // The escapes decode to the Devanagari digits 4, 5, 6, 1, 2, 3, so decoding comes before
        // the digits are turned into ASCII.
        QTest::newRow("devanagari digits, encoded") << "kestrel9://pair?code=%E0%A5%AA%E0%A5%AB%E0%A5%AC%E0%A5%A7%E0%A5%A8%E0%A5%A9"
                                                    << "456123";
        // Unicode gives these a digit value but does not class them as decimal digits. A check on
        // the value alone would read 123456 here, and in the next row too.
        QTest::newRow("circled numbers") << QString::fromUtf8("kestrel9://pair?code=①②③④⑤⑥") << "";
        QTest::newRow("superscripts") << QString::fromUtf8("kestrel9://pair?code=¹²³⁴⁵⁶") << "";
        QTest::newRow("roman numerals") << QString::fromUtf8("kestrel9://pair?code=ⅠⅡⅢⅣⅤⅥ") << "";
        QTest::newRow("five digits and a half") << QString::fromUtf8("kestrel9://pair?code=12345½") << "";
        // The odd character makes the whole code invalid; it is not dropped to leave the six good
        // digits.
        QTest::newRow("six digits and a half") << QString::fromUtf8("kestrel9://pair?code=123456½") << "";
        QTest::newRow("six digits and a letter") << "kestrel9://pair?code=123456a" << "";
        QTest::newRow("empty code") << "kestrel9://pair?code=" << "";
        // "/pair/" is a different path from "/pair", even though a lone "/" is accepted on a web
        // host.
        QTest::newRow("trailing slash") << "https://pair.example.test/pair/?code=123456" << "";
        QTest::newRow("custom scheme, trailing slash") << "kestrel9://open/pair/?code=123456" << "";
        QTest::newRow("other host") << "https://elsewhere.test/pair?code=123456" << "";
        QTest::newRow("pairing host, other path") << "https://pair.example.test/join?code=123456" << "";
        QTest::newRow("other scheme") << "ftp://pair.example.test/?code=123456" << "";
        QTest::newRow("five numbers") << "kestrel9://pair?code=12345" << "";
        QTest::newRow("five numbers and a letter") << "kestrel9://pair?code=12345a" << "";
        QTest::newRow("seven digits") << "kestrel9://pair?code=1234567" << "";
        // Separators go before the digits are counted: 123-456-7 is 1234567, one too many, and is
        // not cut down to six.
        QTest::newRow("seven digits, separated") << "https://pair.example.test/?code=123-456-7" << "";
        QTest::newRow("code without a value") << "kestrel9://pair?code" << "";
        QTest::newRow("no query") << "kestrel9://pair" << "";
        // The first code, "1", is too short, and the valid one after it is not tried instead.
        QTest::newRow("only the first code counts") << "kestrel9://pair?code=1&code=123456" << "";
        // With "record" as the host and no "/pair" path this is no pairing link, however good its
        // code.
        QTest::newRow("launch action") << "kestrel9://record?code=123456" << "";
    }
    void pairingCodeTable()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        // The table writes "no code" as an empty string, while pairingCode answers with an empty
        // optional.
        const std::optional<QString> expected = code.isEmpty() ? std::nullopt : std::optional(code);
        QCOMPARE(PairingLink::pairingCode(QUrl(link), testHosts), expected);
    }

    void buildHostsAreTheDefaults()
    {
        // With no host list given, the build's own hosts apply. The test host of the table is not
        // among them, so the second link yields nothing.
        QCOMPARE(PairingLink::pairingCode(QUrl(webPairingLink(QStringLiteral("/?code=482913")))), QStringLiteral("482913"));
        QCOMPARE(PairingLink::pairingCode(QUrl(QStringLiteral("https://pair.example.test/?code=482913"))), std::nullopt);
    }

    void linkSource_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("source");
        // QUrl has lower-cased the scheme by the time it is compared.
        QTest::newRow("custom scheme") << "KeStReL9://pair?code=123456" << "url_scheme";
        QTest::newRow("web link") << "https://pair.example.test/?code=123456" << "universal_link";
        // The source goes by the scheme alone: without one the link counts as universal_link,
        // although it could not pair.
        QTest::newRow("no scheme") << "pair?code=123456" << "universal_link";
    }
    void linkSource()
    {
        QFETCH(QString, link);
        QFETCH(QString, source);
        QCOMPARE(PairingLink::linkSource(QUrl(link)), source);
    }

    // --- Handling ---

    void linkOnOnboardingPairsAtOnce_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("source");
        // Each row pairs a link with its log line, in which the kind of link picks the prefix and
        // the code's value is replaced. The journal must still receive the code without its
        // dashes.
        QTest::newRow("custom scheme") << "kestrel9://pair?code=12-34-56"
                                       << "🎯 onOpenURL kestrel9://pair?code=<redacted-code>" << "url_scheme";
        QTest::newRow("web link") << webPairingLink(QStringLiteral("/pair?code=12-34-56"))
                                  << QStringLiteral("🎯 universalLink ") + webPairingLink(QStringLiteral("/pair?code=<redacted-code>"))
                                  << "universal_link";
    }
    void linkOnOnboardingPairsAtOnce()
    {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QFETCH(QString, source);
        // Created before the application, so lines logged while it starts are searched for the
        // code as well.
        LogCapture log;
        makeApp();
        open(link);
        expectPairingStartedByLink(source);
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
        QVERIFY(log.contains(logged));
        for (const QString &line : log.messages())
            QVERIFY2(!line.contains(QStringLiteral("12-34-56")), qPrintable(line));
        QVERIFY(!links().showsPairingQuestion());
    }

    void secondLinkMeetsTheDuplicateGuard()
    {
        LogCapture log;
        makeApp();
        open(QStringLiteral("kestrel9://pair?code=123456"));
        // Drops the three events of the first link, so that what remains belongs to the second.
        h->analytics->events.clear();
        links().receiveArguments({QStringLiteral("kestrel9://pair?code=654321")});
        // The second link is recorded as opened, but no code is submitted for it. The journal
        // below still holds only 123456, so the running pairing is not replaced by 654321.
        QCOMPARE(eventNames(), QStringList{QStringLiteral("pairing_link_opened")});
        QVERIFY(log.contains(duplicateLine));
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
        QVERIFY(!links().showsPairingQuestion());
    }

    void linksWaitForTheShell()
    {
        LogCapture log;
        makeApp();
        links().receiveArguments({QStringLiteral("kestrel9://pair?code=123456")});
        // Gives a link that is wrongly acted on too early the time to show itself in the log, the
        // journal or the screen.
        settle();
        QVERIFY(log.startingWith(QStringLiteral("🎯")).isEmpty());
        QVERIFY(h->journal->isEmpty());
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
        links().shellReady();
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
        // The held link is logged only when it is handled, so there is one line even though it was
        // received earlier.
        QCOMPARE(log.startingWith(QStringLiteral("🎯 onOpenURL")).size(), 1);
        // Only once, however often the shell says it is ready.
        links().shellReady();
        QCOMPARE(h->journal->size(), 1);
    }

    void otherLinksNameLaunchActions()
    {
        LogCapture log;
        makeApp();
        open(QStringLiteral("kestrel9://compose"));
        QCOMPARE(LaunchActionStore::pending(), std::optional(LaunchAction::OpenComposer));
        // This link names no launch action, so the composer stays pending from the link before.
        // Its five digits are no valid code either, yet the log hides them all the same.
        open(QStringLiteral("kestrel9://settings?code=12345"));
        QCOMPARE(LaunchActionStore::pending(), std::optional(LaunchAction::OpenComposer));
        QVERIFY(h->journal->isEmpty());
        QVERIFY(eventNames().isEmpty());
        QCOMPARE(log.startingWith(QStringLiteral("🎯 onOpenURL")),
                 (QStringList{"🎯 onOpenURL kestrel9://compose", "🎯 onOpenURL kestrel9://settings?code=<redacted-code>"}));
    }

    void argumentsThatAreNoLinksArePassedOver()
    {
        LogCapture log;
        makeApp();
        open(QStringLiteral("--verbose"));
        // A path, a link of another scheme and a bare code: six digits alone do not pair when they
        // come as an argument.
        links().receiveArguments({QStringLiteral("/home/person/file.txt"), QStringLiteral("mailto:a@example.test"),
                                  QStringLiteral("123456")});
        QVERIFY(log.startingWith(QStringLiteral("🎯")).isEmpty());
        QVERIFY(h->journal->isEmpty());
        QVERIFY(eventNames().isEmpty());
    }

    // A link without a valid code is no pairing link: nothing is asked, recorded or redeemed,
    // whether or not this computer is signed in.
    void linksWithoutAValidCodeDoNothing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("signedIn");
        const QStringList links{QString::fromUtf8("kestrel9://pair?code=①②③④⑤⑥"),
                                QString::fromUtf8("kestrel9://pair?code=¹²³⁴⁵⁶"),
                                QString::fromUtf8("kestrel9://pair?code=ⅠⅡⅢⅣⅤⅥ"),
                                QString::fromUtf8("kestrel9://pair?code=12345½"),
                                QStringLiteral("kestrel9://pair?code=1234567"),
                                QStringLiteral("kestrel9://pair?code=")};
        // Every link runs twice, on the onboarding and signed in, because a valid code would pair
        // at once in the first case and raise the question in the second.
        for (const QString &link : links) {
            QTest::addRow("%s, onboarding", qPrintable(link)) << link << false;
            QTest::addRow("%s, signed in", qPrintable(link)) << link << true;
        }
    }
    void linksWithoutAValidCodeDoNothing()
    {
        QFETCH(QString, link);
        QFETCH(bool, signedIn);
        // Both are stored before makeApp, so the application starts on the chat.
        if (signedIn) {
            storeCredentials();
            UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        }
        makeApp();
        // Noted before the link arrives, since the two kinds of row start on different screens.
        const Screen screen = shell().currentScreen();
        open(link);
        settle();
        QVERIFY(!links().showsPairingQuestion());
        QVERIFY(eventNames().isEmpty());
        QVERIFY(h->journal->isEmpty());
        QCOMPARE(shell().currentScreen(), screen);
        QVERIFY(shell().errorMessageText().isEmpty());
        // Holds both ways: a refused link neither removes stored credentials nor brings any into
        // being.
        QCOMPARE(awaitTask(MatrixCredentialStore::loadCredentials()).isFound(), signedIn);
    }

    void typedCodes()
    {
        makeApp();
        // Blanks alone count as no input and get the same message as text without a valid code.
        shell().submitPairingCode(QStringLiteral("   "));
        QCOMPARE(shell().errorMessageText(), QStringLiteral("Enter a pairing code"));
        QVERIFY(eventNames().isEmpty());
        QVERIFY(h->journal->isEmpty());
        // Text without a code's six digits is never redeemed, not even as an empty code.
        for (const char *text : {"abc", "12345", "①②③④⑤⑥", "½"}) {
            shell().submitPairingCode(QString::fromUtf8(text));
            QCOMPARE(shell().errorMessageText(), QStringLiteral("Enter a pairing code"));
        }
        QVERIFY(eventNames().isEmpty());
        QVERIFY(h->journal->isEmpty());
        // Blanks and a line break around the code are dropped, so the journal shows the bare
        // digits.
        shell().submitPairingCode(QStringLiteral(" 123456 \n"));
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
        QVERIFY(!links().showsPairingQuestion());
    }

    // --- The launch option ---

    // --enter-code asks for the pairing-code screen: shown at once while nothing is paired (also
    // before the window is up, so the first launch opens on it), ignored once credentials exist or
    // while a pairing connects.
    void enterCodeOption_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("pairing");
        QTest::addColumn<Screen>("before");
        QTest::addColumn<Screen>("after");
        QTest::newRow("nothing paired") << false << false << Screen::Onboarding << Screen::EnterPairingCode;
        QTest::newRow("paired, first setup done") << true << false << Screen::Chat << Screen::Chat;
        // Differs from the row above only in the first-setup flag, which the test derives from the
        // "before" screen: set for Chat, unset for AppConnecting.
        QTest::newRow("paired, first setup pending") << true << false << Screen::AppConnecting << Screen::AppConnecting;
        QTest::newRow("a pairing connects") << false << true << Screen::PairingConnecting << Screen::PairingConnecting;
    }
    void enterCodeOption()
    {
        QFETCH(bool, credentials);
        QFETCH(bool, pairing);
        QFETCH(Screen, before);
        QFETCH(Screen, after);
        if (credentials) {
            storeCredentials();
            UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, before == Screen::Chat);
        }
        makeApp();
        if (pairing)
            shell().submitPairingCode(QStringLiteral("123456"));
        QCOMPARE(shell().currentScreen(), before);
        // Opened after the start and after any pairing has begun, so the lines counted below come
        // from the option.
        LogCapture log;
        // Sent without shellReady on purpose: unlike a link, the option is not held back.
        links().receiveArguments({IncomingLinks::enterCodeOption});
        QCOMPARE(shell().currentScreen(), after);
        QCOMPARE(log.startingWith(QStringLiteral("🎯 launch option")), QStringList{"🎯 launch option --enter-code"});
        // An unchanged screen means the option was refused, which is logged exactly once. Only the
        // "nothing paired" row changes screens and expects no such line.
        QCOMPARE(log.startingWith(QStringLiteral("🔗 Pairing-code screen not opened")).size(), before == after ? 1 : 0);
        // Acted on at once; the shell's readiness changes nothing for it.
        links().shellReady();
        QCOMPARE(shell().currentScreen(), after);
        QVERIFY(!links().showsPairingQuestion());
    }

    // --- The question ---

    void whenTheLinkAsksFirst_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<bool>("asks");
        QTest::newRow("signed in, chat") << true << Screen::Chat << true;
        // Stored credentials are enough to raise the question, even on the onboarding, since
        // pairing would replace them.
        QTest::newRow("credentials, onboarding") << true << Screen::Onboarding << true;
        // The setup screen raises the question although no credentials are stored.
        QTest::newRow("no credentials, setup") << false << Screen::Setup << true;
        QTest::newRow("no credentials, pairing-code entry") << false << Screen::EnterPairingCode << false;
    }
    void whenTheLinkAsksFirst()
    {
        QFETCH(bool, credentials);
        QFETCH(Screen, screen);
        QFETCH(bool, asks);
        // init removed the credentials, so every row starts on the onboarding and is moved on from
        // there.
        makeApp();
        if (screen == Screen::Chat) {
            // The flag has to be set before the session reports its connection, because it decides
            // that the shell goes on to the chat.
            UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
            emit h->session->connectionStateChange(ConnectionState::connected());
        } else if (screen == Screen::Setup) {
            // The phase is in place before the connection is reported, so that the shell lands on
            // the setup screen.
            h->shell->setPhase(ShellSession::SetupPhase::WaitingForPlugin);
            emit h->session->connectionStateChange(ConnectionState::connected());
        } else if (screen == Screen::EnterPairingCode) {
            shell().finishOnboarding();
            QVERIFY(waitUntil([&] { return shell().currentScreen() == screen; }));
        }
        settle();
        QCOMPARE(shell().currentScreen(), screen);
        // Stored only once the screen is reached. Present at the start, they would have opened the
        // chat or the connecting screen, and the onboarding row could not exist.
        if (credentials)
            storeCredentials();

        open(QStringLiteral("kestrel9://pair?code=123456"));
        QCOMPARE(links().showsPairingQuestion(), asks);
        // Either the question is shown or the pairing has started, never both: while asking, the
        // journal stays empty.
        QCOMPARE(h->journal->isEmpty(), asks);
        QCOMPARE(eventNames().first(), QStringLiteral("pairing_link_opened"));
        // Asking records only the opened link. Pairing at once adds the submitted code and the
        // started pairing, which makes three.
        QCOMPARE(eventNames().size(), asks ? 1 : 3);
    }

    void cancelLeavesEverythingAlone()
    {
        storeCredentials();
        UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        makeApp();
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        LogCapture log;
        QSignalSpy question(&links(), &IncomingLinks::pairingQuestionChanged);
        open(QStringLiteral("kestrel9://pair?code=111111"));
        open(QStringLiteral("kestrel9://pair?code=123456"));
        // The newer link is the one asked about.
        QCOMPARE(links().pairingQuestionCode(), QStringLiteral("123456"));
        // One change when the question appears for 111111 and one when 123456 takes its place.
        QCOMPARE(question.count(), 2);
        links().cancelPairing();
        settle();
        QVERIFY(!links().showsPairingQuestion());
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        QVERIFY(h->journal->isEmpty());
        QVERIFY(!h->session->calls.contains(QStringLiteral("signOut")));
        // Declining must leave the old pairing usable: no sign-out and the credentials still
        // stored.
        QVERIFY(awaitTask(MatrixCredentialStore::loadCredentials()).isFound());
        QCOMPARE(eventNames(), (QStringList{"pairing_link_opened", "pairing_link_opened"}));
        QVERIFY(log.contains(QStringLiteral("🔗 Pairing link declined")));
        // A later answer has nothing left to act on.
        links().confirmPairing();
        // Cancelling dropped the code, so a late confirmation starts no pairing.
        QVERIFY(h->journal->isEmpty());
    }

    void pairProceeds()
    {
        storeCredentials();
        UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        makeApp();
        open(QStringLiteral("kestrel9://pair?code=123456"));
        QVERIFY(links().showsPairingQuestion());
        links().confirmPairing();
        // The question closes within the confirming call, before the pairing has any result.
        QVERIFY(!links().showsPairingQuestion());
        // The trace equals that of a link on the onboarding: the opening was recorded when the
        // link arrived, and the answer adds the other two events.
        expectPairingStartedByLink(QStringLiteral("url_scheme"));
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
    }

    // --- With the product's session and the registrar ---

    void secondLaunchHandsItsLinkOver()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // Set before makeApp, so the product's session is built with the fake registrar's address
        // already in place.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        // The answer is held: the test looks at the pairing while it runs.
        registrar.scriptRedeem("123456", {FakeRegistrar::matrixError(400, QStringLiteral("M_NOT_FOUND"), QStringLiteral("no"))
                                              .delayedBy(1000)});
        LogCapture log;
        makeApp(AppHarness::SessionKind::Product);
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);

        // This process is the running instance, wired as the application's entry wires it.
        SingleInstanceGuard instance(AppPaths::dataDirectory());
        QCOMPARE(instance.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        // Connected before the second launch, or the arguments would arrive with nobody listening.
        connect(&instance, &SingleInstanceGuard::argumentsReceived, &links(), &IncomingLinks::receiveArguments);
        links().shellReady();

        QVERIFY(launchSecondInstance({QStringLiteral("kestrel9://pair?code=12-34-56")}));

        // The second process may have ended before the redemption goes out, so the request is
        // waited for.
        QVERIFY(waitUntil([&] { return registrar.redeemRequests("123456").size() == 1; }));
        const FakeHttpRequest redeem = registrar.redeemRequests("123456").constFirst();
        QCOMPARE(redeem.method, QByteArray("POST"));
        QCOMPARE(redeem.path(), QByteArray("/codes/123456/redeem"));
        // The body is compared whole: it carries the device name and nothing else, as the code
        // travels in the path.
        QCOMPARE(QJsonDocument::fromJson(redeem.body).object(), (QJsonObject{{"device_name", "kestrel9 Mac"}}));
        expectPairingStartedByLink(QStringLiteral("url_scheme"));
        QVERIFY(log.contains(QStringLiteral("🎯 onOpenURL kestrel9://pair?code=<redacted-code>")));
        for (const QString &line : log.messages())
            QVERIFY2(!line.contains(QStringLiteral("12-34-56")), qPrintable(line));
        QCOMPARE(redeems(registrar), QStringList{QStringLiteral("/codes/123456/redeem")});
        // The refusal ends the pairing before the next test's registrar could take this port.
        QVERIFY(waitUntil([&] { return shell().currentScreen() == Screen::Onboarding; }));
        QCOMPARE(shell().errorMessageText(), QStringLiteral("Invalid pairing code."));
    }

    // A later launch with --enter-code hands it over like a link, and the running window follows it.
    void secondLaunchHandsTheEnterCodeOptionOver()
    {
        // The fake session is enough here, since the option only changes the screen and redeems
        // nothing.
        makeApp();
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
        SingleInstanceGuard instance(AppPaths::dataDirectory());
        QCOMPARE(instance.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        connect(&instance, &SingleInstanceGuard::argumentsReceived, &links(), &IncomingLinks::receiveArguments);
        links().shellReady();

        QVERIFY(launchSecondInstance({IncomingLinks::enterCodeOption}));
        // The hand-over can reach the shell after the second process has ended, hence the wait.
        QVERIFY(waitUntil([&] { return shell().currentScreen() == Screen::EnterPairingCode; }));
    }

    void firstLaunchLinkIsRedeemedOnceTheShellIsUp()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        // Answered without a delay, since this test looks at the request and at the end of the
        // pairing, not at the time between.
        registrar.scriptRedeem("654321", {FakeRegistrar::matrixError(400, QStringLiteral("M_NOT_FOUND"), QStringLiteral("no"))});
        makeApp(AppHarness::SessionKind::Product);
        // The browser started the application with the link.
        links().receiveArguments({webPairingLink(QStringLiteral("?code=654321"))});
        // Leaves time for a request sent too early to reach the registrar; checked at once, the
        // empty list would prove little.
        QTest::qWait(50);
        QVERIFY(redeems(registrar).isEmpty());
        links().shellReady();
        QVERIFY(waitUntil([&] { return registrar.redeemRequests("654321").size() == 1; }));
        QCOMPARE(property("pairing_link_opened", "source"), QStringLiteral("universal_link"));
        // The refusal sends the shell back to the onboarding with its text.
        QVERIFY(waitUntil([&] { return shell().currentScreen() == Screen::Onboarding; }));
        // Still a single redemption after the refusal, so the code is not tried again.
        QCOMPARE(redeems(registrar), QStringList{QStringLiteral("/codes/654321/redeem")});
    }
};

QTEST_MAIN(TestIncomingLinks)
#include "tst_incominglinks.moc"
