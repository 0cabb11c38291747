/*
 * Walks the help of the pairing-code screen by calling its models directly and compares both the
 * state reached and the analytics events recorded on the way. EnterPairingCodeModel owns the
 * route, its help() handles the menu, and freshInstall() under that handles the questions about
 * the agent and the install command. Events go through a real TelemetryManager into
 * RecordingAnalytics, and taken() empties that record, so each compare covers only what happened
 * since the last one. Order is part of what is checked: an event list must match in full and in
 * sequence.
 */
#include "onboarding/EnterPairingCodeModel.h"
#include "onboarding/FreshInstallHelpModel.h"
#include "onboarding/InstallCommand.h"
#include "onboarding/SetupHelpModel.h"
#include "telemetry/TelemetryManager.h"

#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using HelpRoute = EnterPairingCodeModel::HelpRoute;
using MenuRow = SetupHelpModel::MenuRow;
using SubScreen = FreshInstallHelpModel::SubScreen;
using Agent = FreshInstallHelpModel::Agent;

using EventList = QList<QPair<QString, QVariantMap>>;

// The pairing-code screen's help driven without a window: where each control leads and what it
// records, in order, through a telemetry of the test's own.
class TestSetupHelpModel : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared with the telemetry manager, which writes the events here, while the tests read and
    // clear them.
    std::shared_ptr<RecordingAnalytics> analytics;
    // The screen is given this as a plain pointer, so it must outlive the screen, in the order of
    // the members as in cleanup.
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<EnterPairingCodeModel> screen;

    // These refer into the current screen and are not valid after cleanup has reset it.
    SetupHelpModel &help() const { return *screen->help(); }
    FreshInstallHelpModel &fresh() const { return *screen->help()->freshInstall(); }

    // The events recorded since the last call, each with only its own properties.
    EventList taken()
    {
        // The properties that telemetry adds by itself, taken from an event without any. One is
        // removed below only if key and value both match: with a base of {a: 1}, the event {a: 1,
        // route: have_agent} is left with {route: have_agent}, while {a: 2} would stay as it is.
        const QVariantMap base = telemetry->eventProperties({});
        EventList events;
        for (const RecordingAnalytics::Event &event : std::as_const(analytics->events)) {
            QVariantMap own = event.properties;
            for (auto it = base.cbegin(); it != base.cend(); ++it) {
                if (own.value(it.key()) == it.value())
                    own.remove(it.key());
            }
            events.append({event.name, own});
        }
        // Emptied so that the next call starts after these events. A test that needs an event with
        // all its properties has to read it before calling this.
        analytics->events.clear();
        return events;
    }

    // The event expected whenever a help step comes into view, including when it is reached again
    // by going back.
    static QPair<QString, QVariantMap> step(const char *name)
    {
        return {QStringLiteral("help_step_viewed"), {{QStringLiteral("step"), QString::fromLatin1(name)}}};
    }

    // Leaves three events in the record: the menu opening, the route and the first step. Tests
    // interested only in what follows call taken() before going on.
    void openFreshInstall()
    {
        screen->openHelp();
        help().chooseRow(MenuRow::FreshInstall);
    }

private slots:
    void init()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        // Telemetry is configured before the screen gets it, so the first control a test uses can
        // already be recorded.
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        screen = std::make_unique<EnterPairingCodeModel>();
        screen->setTelemetry(telemetry.get());
        // Comes last, so nothing recorded while setting up is counted in a test.
        analytics->events.clear();
    }

    void cleanup()
    {
        // The screen goes first, as it still points to the telemetry.
        screen.reset();
        // Undoes everyControlWorksWithoutCollection. It is done here because cleanup runs even
        // when a test stops at a failed check.
        telemetry->setCollectionEnabled(true);
        telemetry.reset();
    }

    // Closing the help from its menu leads back to the code entry and adds no event to the one
    // from opening it.
    void menuBackRecordsOnlyTheOpening()
    {
        screen->openHelp();
        help().closeHelp();
        QCOMPARE(screen->helpRoute(), HelpRoute::None);
        QCOMPARE(analytics->names(), QStringList{QStringLiteral("help_menu_opened")});
    }

    // The recorded value is not the name of the row or of the route: MenuRow::FreshInstall records
    // have_agent, and the step that comes into view with it is agent_question.
    void menuRowRecordsItsRouteEachTime_data()
    {
        QTest::addColumn<MenuRow>("row");
        QTest::addColumn<HelpRoute>("route");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("step");
        QTest::newRow("other device") << MenuRow::OtherDevice << HelpRoute::OtherDevice << "have_other_device"
                                      << "other_device";
        QTest::newRow("fresh install") << MenuRow::FreshInstall << HelpRoute::FreshInstall << "have_agent"
                                       << "agent_question";
        QTest::newRow("no agent") << MenuRow::NoAgent << HelpRoute::NoAgent << "have_neither" << "no_agent";
    }
    void menuRowRecordsItsRouteEachTime()
    {
        QFETCH(MenuRow, row);
        QFETCH(HelpRoute, route);
        QFETCH(QString, value);
        QFETCH(QString, step);
        screen->openHelp();
        // Drops the event of opening the menu, so the next compare starts at the row.
        taken();

        // The route comes first and then the step it shows. The same list serves for both visits,
        // so a route recorded only the first time would fail the second compare.
        const EventList once{{QStringLiteral("help_route_selected"), {{QStringLiteral("route"), value}}},
                             {QStringLiteral("help_step_viewed"), {{QStringLiteral("step"), step}}}};
        help().chooseRow(row);
        QCOMPARE(screen->helpRoute(), route);
        QCOMPARE(taken(), once);

        // Back to the menu records nothing; the same row again records both again.
        help().backToMenu();
        QCOMPARE(screen->helpRoute(), HelpRoute::Menu);
        QCOMPARE(taken(), EventList{});
        help().chooseRow(row);
        QCOMPARE(taken(), once);
    }

    // One call both leaves the help and opens the scanner. The route is None afterwards, not Menu,
    // so closing the scanner does not lead back into the help.
    void scanQrLeavesHelpWithTheScannerOpen()
    {
        screen->openHelp();
        help().chooseRow(MenuRow::OtherDevice);
        taken();
        help().scanQr();
        QCOMPARE(screen->helpRoute(), HelpRoute::None);
        QVERIFY(screen->showScanner());
        // The event carries the base properties and nothing of its own.
        QCOMPARE(taken(), (EventList{{QStringLiteral("help_scan_qr_tapped"), {}}}));
    }

    // Two rows cover both agents and both ways of sending the command. All four pairs are run in
    // textsFollowTheAgentAndTheWay.
    void freshInstallRecordsItsEventsInOrder_data()
    {
        QTest::addColumn<Agent>("agent");
        QTest::addColumn<bool>("hasMessaging");
        QTest::addColumn<QString>("agentValue");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("command");
        QTest::newRow("openclaw by chat") << Agent::OpenClaw << true << "openclaw" << "messaging"
                                          << InstallCommand::chat();
        QTest::newRow("hermes by ssh") << Agent::Hermes << false << "hermes" << "ssh" << InstallCommand::terminal();
    }
    void freshInstallRecordsItsEventsInOrder()
    {
        QFETCH(Agent, agent);
        QFETCH(bool, hasMessaging);
        QFETCH(QString, agentValue);
        QFETCH(QString, method);
        QFETCH(QString, command);
        // The copy and done events carry the same two properties, unlike the answer event, which
        // has has_messaging in place of the method.
        const QVariantMap agentAndMethod{{QStringLiteral("agent"), agentValue}, {QStringLiteral("method"), method}};

        openFreshInstall();
        QCOMPARE(fresh().subScreen(), SubScreen::AgentChoice);
        fresh().chooseAgent(agent);
        QCOMPARE(fresh().subScreen(), SubScreen::MessagingQuestion);
        fresh().answerMessaging(hasMessaging);
        QCOMPARE(fresh().subScreen(), SubScreen::Command);
        QCOMPARE(fresh().installCommand(), command);
        fresh().copyCommand();
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QVERIFY(fresh().installCommandCopied());
        fresh().done();
        // Read before taken() empties the record and strips the base properties; the check of the
        // type below needs it.
        const QList<RecordingAnalytics::Event> answered = analytics->named(QStringLiteral("help_messaging_answered"));

        // The whole way in one list of nine events. The name of the command step is built from the
        // method, so the ssh row expects command_ssh and the chat row command_messaging.
        const EventList expected{
            {QStringLiteral("help_menu_opened"), {{QStringLiteral("source"), QStringLiteral("setup")}}},
            {QStringLiteral("help_route_selected"), {{QStringLiteral("route"), QStringLiteral("have_agent")}}},
            step("agent_question"),
            {QStringLiteral("help_agent_selected"), {{QStringLiteral("agent"), agentValue}}},
            step("messaging_question"),
            {QStringLiteral("help_messaging_answered"),
             {{QStringLiteral("agent"), agentValue}, {QStringLiteral("has_messaging"), hasMessaging}}},
            {QStringLiteral("help_step_viewed"), {{QStringLiteral("step"), QStringLiteral("command_") + method}}},
            {QStringLiteral("help_install_command_copied"), agentAndMethod},
            {QStringLiteral("help_fresh_done"), agentAndMethod},
        };
        QCOMPARE(taken(), expected);
        // has_messaging is a Boolean, not a text.
        QCOMPARE(answered.size(), 1);
        // A QVariant holding the number 1 compares equal to one holding true, so the compare of
        // the lists does not settle the type.
        QCOMPARE(answered.constFirst().properties.value(QStringLiteral("has_messaging")).typeId(),
                 int(QMetaType::Bool));

        // "Done — enter code" leads back to the code entry and keeps the answers.
        QCOMPARE(screen->helpRoute(), HelpRoute::None);
        QCOMPARE(fresh().freshInstallAgent(), agentValue);
        // Built explicitly because false is an answer here: in the ssh row the value is an
        // optional that holds false, which is not the same as nullopt, no answer yet.
        QCOMPARE(fresh().freshInstallHasMessaging(), std::optional<bool>(hasMessaging));
    }

    // Each step back records the step it arrives at and nothing else. The agent is still known
    // after the first step back, so the question can be answered again without choosing anew.
    void backStepsRecordEachSubScreenAgain()
    {
        openFreshInstall();
        fresh().chooseAgent(Agent::Hermes);
        fresh().answerMessaging(true);
        taken();

        fresh().backToQuestion();
        QCOMPARE(fresh().subScreen(), SubScreen::MessagingQuestion);
        QCOMPARE(fresh().freshInstallAgent(), QStringLiteral("hermes"));
        fresh().backToAgentChoice();
        QCOMPARE(fresh().subScreen(), SubScreen::AgentChoice);
        QCOMPARE(taken(), (EventList{step("messaging_question"), step("agent_question")}));
    }

    // Going back to the menu drops nothing; choosing the row again does. That is why the sub
    // screen is still Command after backToMenu, and AgentChoice with both answers empty after
    // chooseRow.
    void menuRowStartsTheRouteOver()
    {
        openFreshInstall();
        fresh().chooseAgent(Agent::OpenClaw);
        fresh().answerMessaging(false);
        // The header's "Back" goes straight to the menu and keeps the answers.
        help().backToMenu();
        QCOMPARE(screen->helpRoute(), HelpRoute::Menu);
        QCOMPARE(fresh().subScreen(), SubScreen::Command);
        taken();

        help().chooseRow(MenuRow::FreshInstall);
        QCOMPARE(fresh().subScreen(), SubScreen::AgentChoice);
        QCOMPARE(fresh().freshInstallAgent(), QString());
        QCOMPARE(fresh().freshInstallHasMessaging(), std::nullopt);
        QCOMPARE(taken(), (EventList{{QStringLiteral("help_route_selected"),
                                      {{QStringLiteral("route"), QStringLiteral("have_agent")}}},
                                     step("agent_question")}));
    }

    // By chat the title names the agent; by ssh the title is the same for both agents and only the
    // body names it. All four pairs are listed, so a mix-up of agent and way shows in at least one
    // row.
    void textsFollowTheAgentAndTheWay_data()
    {
        QTest::addColumn<Agent>("agent");
        QTest::addColumn<bool>("hasMessaging");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("openclaw by chat")
            << Agent::OpenClaw << true << QStringLiteral("Send this to your 🦞 OpenClaw agent")
            << QStringLiteral("Paste it into Telegram — or wherever you chat with 🦞 OpenClaw. It installs kestrel9 "
                              "and replies with a single-use 6-digit code.");
        QTest::newRow("hermes by chat")
            << Agent::Hermes << true << QStringLiteral("Send this to your ☤ Hermes agent")
            << QStringLiteral("Paste it into Telegram — or wherever you chat with ☤ Hermes. It installs kestrel9 "
                              "and replies with a single-use 6-digit code.");
        QTest::newRow("hermes by ssh")
            << Agent::Hermes << false << QStringLiteral("SSH into the machine and run this")
            << QStringLiteral("Run it on the computer where ☤ Hermes lives. It installs kestrel9 and prints a "
                              "single-use 6-digit code.");
        QTest::newRow("openclaw by ssh")
            << Agent::OpenClaw << false << QStringLiteral("SSH into the machine and run this")
            << QStringLiteral("Run it on the computer where 🦞 OpenClaw lives. It installs kestrel9 and prints a "
                              "single-use 6-digit code.");
    }
    void textsFollowTheAgentAndTheWay()
    {
        QFETCH(Agent, agent);
        QFETCH(bool, hasMessaging);
        QFETCH(QString, title);
        QFETCH(QString, body);
        openFreshInstall();
        fresh().chooseAgent(agent);
        fresh().answerMessaging(hasMessaging);
        QCOMPARE(fresh().commandTitle(), title);
        QCOMPARE(fresh().commandBody(), body);
        // Neither ending fits the other command: the one for the chat goes on with a remark after
        // bash, while the one for the terminal stops there.
        QVERIFY(fresh().installCommand().endsWith(hasMessaging ? QStringLiteral(" | bash # run script pls")
                                                               : QStringLiteral("install.sh | bash")));
    }

    void copyConfirmationEndsByItself()
    {
        openFreshInstall();
        fresh().chooseAgent(Agent::OpenClaw);
        fresh().answerMessaging(true);
        // Connected before the copy, so it sees the flag being set as well as being taken back,
        // which makes the two changes counted below.
        QSignalSpy changed(&fresh(), &FreshInstallHelpModel::installCommandCopiedChanged);
        fresh().copyCommand();
        QVERIFY(fresh().installCommandCopied());
        // The flag falls on a real timer. The ten seconds are only an upper limit, as the wait
        // ends as soon as the flag is false.
        QTRY_VERIFY_WITH_TIMEOUT(!fresh().installCommandCopied(), 10000);
        QCOMPARE(changed.size(), 2);
    }

    // The controls must not depend on telemetry: with collection off the routes, the clipboard and
    // the way back to the code entry work as before, and no event is recorded.
    void everyControlWorksWithoutCollection()
    {
        telemetry->setCollectionEnabled(false);
        // Leaves out anything recorded by turning collection off, so the empty list at the end
        // speaks only for the controls.
        analytics->events.clear();

        screen->openHelp();
        help().chooseRow(MenuRow::OtherDevice);
        help().backToMenu();
        help().chooseRow(MenuRow::FreshInstall);
        fresh().chooseAgent(Agent::Hermes);
        fresh().answerMessaging(false);
        fresh().copyCommand();
        QCOMPARE(QGuiApplication::clipboard()->text(), InstallCommand::terminal());
        fresh().done();
        QCOMPARE(screen->helpRoute(), HelpRoute::None);
        QCOMPARE(analytics->names(), QStringList{});
    }
};

// The clipboard belongs to QGuiApplication, so this test needs a GUI application although it opens
// no window.
QTEST_MAIN(TestSetupHelpModel)
#include "tst_setuphelpmodel.moc"
