/*
 * Clicks through the help of the pairing-code screen and checks what is visible, what is copied
 * and which events are recorded. ScreenWindow supplies the window with its clicks and lookups, and
 * ConsentRig the telemetry and the recorded analytics; showScreen joins the two by giving the
 * telemetry to the model the view has made. Each test therefore calls showScreen first and then
 * moves only by clicks, using the model just to read the route and whether the scanner is open.
 * Events gather over a whole test unless it clears them itself.
 */
#include "onboarding/EnterPairingCodeModel.h"
#include "onboarding/InstallCommand.h"

#include "ConsentRig.h"
#include "ScreenWindow.h"
#include "TestHome.h"
#include "WindowSizes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// The QML modules are linked in statically, and the engine finds their types only if each plugin
// is imported here by name.
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

using HelpRoute = EnterPairingCodeModel::HelpRoute;

// The help of the pairing-code screen in an offscreen window tall enough for its longest route,
// driven by clicks. Setting K9_SCREENSHOT_DIR keeps a picture of each route there.
class TestSetupHelpView : public QObject, private ConsentRig, private ScreenWindow
{
    Q_OBJECT

    TestHome home;
    // One object runs every test, so this goes on counting across tests and data rows.
    int testNumber = 0;

    bool showScreen(QSize size = {950, 700})
    {
        if (!show("property alias view: screen\nEnterPairingCodeView { id: screen; anchors.fill: parent }", size))
            return false;
        // The view makes its own model, so the telemetry can be set only once the view exists. It
        // has to be set before the first click, or that click's event would be missing from the
        // record.
        screenModel()->setTelemetry(telemetry.get());
        return rendered();
    }

    // Reads the model through the alias that showScreen declares, so it needs a screen that is up.
    EnterPairingCodeModel *screenModel() const
    {
        return root->property("view").value<QObject *>()->property("model").value<EnterPairingCodeModel *>();
    }

    // The numbers of the help steps shown, top to bottom.
    QStringList stepNumbers() const
    {
        // The number is read from the first child of each badge. In the QML, the text therefore
        // has to stay the first item inside helpStepNumber, and a badge without children would
        // break this.
        QStringList numbers;
        for (QQuickItem *badge : allShown(QStringLiteral("helpStepNumber")))
            numbers.append(badge->childItems().constFirst()->property("text").toString());
        return numbers;
    }

    // Covers everything since the record was last emptied, so the list grows by one with each row
    // clicked.
    QStringList routesSelected() const
    {
        QStringList routes;
        for (const RecordingAnalytics::Event &event : analytics->named(QStringLiteral("help_route_selected")))
            routes.append(event.properties.value(QStringLiteral("route")).toString());
        return routes;
    }

    // The names of the help events in order, a step view with its step.
    QStringList helpEvents() const
    {
        QStringList names;
        for (const RecordingAnalytics::Event &event : std::as_const(analytics->events)) {
            // The record is shared with the rest of the screen, so events that are not about the
            // help are left out.
            if (!event.name.startsWith(QStringLiteral("help_")))
                continue;
            const QString step = event.properties.value(QStringLiteral("step")).toString();
            // A step view of agent_question becomes "help_step_viewed:agent_question", while
            // help_menu_opened has no step and stays as it is.
            names.append(step.isEmpty() ? event.name : event.name + QLatin1Char(':') + step);
        }
        return names;
    }

private slots:
    // Runs before each data row too, and gives each its own settings file, defaults-1.ini,
    // defaults-2.ini and so on, so nothing one run stores there is read by the next.
    void init() { setUpSharedConsent(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber)); }

    void cleanup()
    {
        // The window goes first, as the model inside it was given a pointer to the telemetry of
        // the consent set-up.
        close();
        tearDownSharedConsent();
    }

    // Every help screen at the window's size and at its minimum: the card keeps 20 above and below
    // it and scrolls what does not fit. One picture each.
    void everyHelpScreenFitsTheWindow_data() { addWindowSizeRows(); }
    void everyHelpScreenFitsTheWindow()
    {
        QFETCH(QSize, size);
        // Goes at the end of each picture's name, so the pictures of one size do not replace those
        // of another.
        const QString at = sizeSuffix(size);
        QVERIFY(showScreen(size));
        const auto keep = [&](const QString &name) {
            // The name goes into the failure message, since the same check runs for all seven
            // screens.
            QVERIFY2(cardFits(QStringLiteral("pairingCard"), 20), qPrintable(name));
            keepPicture(name + at);
        };
        QVERIFY(click(QStringLiteral("needHelpButton")));
        keep(QStringLiteral("help-01-menu"));
        QVERIFY(click(QStringLiteral("helpRowOtherDevice")));
        keep(QStringLiteral("help-02-other-device"));
        QVERIFY(click(QStringLiteral("backToHelpButton")));
        QVERIFY(click(QStringLiteral("helpRowNoAgent")));
        keep(QStringLiteral("help-03-no-agent"));
        QVERIFY(click(QStringLiteral("backToHelpButton")));
        QVERIFY(click(QStringLiteral("helpRowFreshInstall")));
        keep(QStringLiteral("help-04-fresh-install-agent"));
        QVERIFY(click(QStringLiteral("agentRowHermes")));
        keep(QStringLiteral("help-05-fresh-install-question"));
        QVERIFY(click(QStringLiteral("messagingYesButton")));
        keep(QStringLiteral("help-06-fresh-install-command-chat"));
        // One step back leads to the question, so the other command is reached without choosing
        // the agent again.
        QVERIFY(click(QStringLiteral("helpStepBackButton")));
        QVERIFY(click(QStringLiteral("messagingNoButton")));
        keep(QStringLiteral("help-07-fresh-install-command-ssh"));
        // The last control of the longest screen is reachable.
        QVERIFY(click(QStringLiteral("freshDoneButton")));
        QCOMPARE(screenModel()->helpRoute(), HelpRoute::None);
    }

    // An empty founderSource means that the source of the founder callout is not compared for that
    // row. Empty numbers, however, are compared: those screens must show no numbered steps at all.
    void eachRowLeadsToItsRoute_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("founderSource");
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<QString>("picture");
        QTest::newRow("other device") << "helpRowOtherDevice" << "otherDeviceHelp" << "have_other_device"
                                      << "setup_other_device" << QStringList{"1", "2", "3"} << "help-02-other-device";
        QTest::newRow("fresh install") << "helpRowFreshInstall" << "agentChoice" << "have_agent" << QString()
                                       << QStringList{} << "help-04-fresh-install-agent";
        QTest::newRow("no agent") << "helpRowNoAgent" << "noAgentHelp" << "have_neither" << "setup_no_agent"
                                  << QStringList{} << "help-03-no-agent";
    }
    void eachRowLeadsToItsRoute()
    {
        QFETCH(QString, row);
        QFETCH(QString, route);
        QFETCH(QString, value);
        QFETCH(QString, founderSource);
        QFETCH(QStringList, numbers);
        QFETCH(QString, picture);
        QVERIFY(showScreen());
        QVERIFY(click(QStringLiteral("needHelpButton")));
        QVERIFY(shown(QStringLiteral("helpMenu")));
        QCOMPARE(shown(QStringLiteral("helpFounderButton"))->property("source").toString(),
                 QStringLiteral("setup_help_menu"));
        keepPicture(QStringLiteral("help-01-menu"));

        // Every row is visited twice because its route must be recorded each time, and because
        // there are two ways back to the menu: the first visit leaves by the button inside the
        // help, the second by the one in the header.
        for (int visit = 1; visit <= 2; ++visit) {
            QVERIFY(click(row));
            QVERIFY(shown(route));
            QVERIFY(!shown(QStringLiteral("helpMenu")));
            // A list of as many copies as there were visits: after the second click on the fresh
            // install row it is {have_agent, have_agent}.
            QCOMPARE(routesSelected(), QStringList(visit, value));
            QCOMPARE(stepNumbers(), numbers);
            if (!founderSource.isEmpty())
                QCOMPARE(shown(QStringLiteral("helpFounderCallout"))->property("source").toString(), founderSource);
            if (visit == 1) {
                keepPicture(picture);
                QVERIFY(click(QStringLiteral("backToHelpButton")));
            } else {
                // The header's "Back" leads to the menu as well.
                QVERIFY(click(QStringLiteral("helpBackButton")));
            }
            QVERIFY(shown(QStringLiteral("helpMenu")));
        }

        // The menu's "Back" returns to the code entry.
        QVERIFY(click(QStringLiteral("helpBackButton")));
        QCOMPARE(screenModel()->helpRoute(), HelpRoute::None);
        QVERIFY(shown(QStringLiteral("pairingEntry")));
    }

    // The event lists hold names and steps only. The two rows differ in one entry, the command
    // step, which ends in command_messaging for the chat and in command_ssh for the terminal.
    void freshInstallByClicksEndsAtTheCodeEntry_data()
    {
        QTest::addColumn<QString>("agentRow");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("picture");
        QTest::newRow("openclaw by chat")
            << "agentRowOpenClaw" << "messagingYesButton" << InstallCommand::chat()
            << QStringLiteral("Send this to your 🦞 OpenClaw agent")
            << QStringList{"help_menu_opened", "help_route_selected", "help_step_viewed:agent_question",
                           "help_agent_selected", "help_step_viewed:messaging_question", "help_messaging_answered",
                           "help_step_viewed:command_messaging", "help_install_command_copied", "help_fresh_done"}
            << "help-06-fresh-install-command-chat";
        QTest::newRow("hermes by ssh")
            << "agentRowHermes" << "messagingNoButton" << InstallCommand::terminal()
            << QStringLiteral("SSH into the machine and run this")
            << QStringList{"help_menu_opened", "help_route_selected", "help_step_viewed:agent_question",
                           "help_agent_selected", "help_step_viewed:messaging_question", "help_messaging_answered",
                           "help_step_viewed:command_ssh", "help_install_command_copied", "help_fresh_done"}
            << "help-07-fresh-install-command-ssh";
    }
    void freshInstallByClicksEndsAtTheCodeEntry()
    {
        QFETCH(QString, agentRow);
        QFETCH(QString, answer);
        QFETCH(QString, command);
        QFETCH(QString, title);
        QFETCH(QStringList, events);
        QFETCH(QString, picture);
        QVERIFY(showScreen());
        QVERIFY(click(QStringLiteral("needHelpButton")));
        QVERIFY(click(QStringLiteral("helpRowFreshInstall")));
        QVERIFY(click(agentRow));
        QVERIFY(shown(QStringLiteral("messagingQuestion")));
        keepPicture(QStringLiteral("help-05-fresh-install-question"));
        QVERIFY(click(answer));
        QVERIFY(shown(QStringLiteral("installCommandScreen")));
        // Both ways show two numbered steps, so the list does not depend on the row.
        QCOMPARE(stepNumbers(), (QStringList{"1", "2"}));
        QCOMPARE(shown(QStringLiteral("installCommandStep"))->property("title").toString(), title);
        QCOMPARE(shown(QStringLiteral("helpFounderCallout"))->property("source").toString(),
                 QStringLiteral("setup_fresh_install"));

        // The command shown is the command copied.
        QCOMPARE(shown(QStringLiteral("helpCommandText"))->property("text").toString(), command);
        QVERIFY(click(QStringLiteral("helpCopyCommandButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        // Checked straight after the click, because the label returns to its usual text by itself.
        QCOMPARE(shown(QStringLiteral("copyCommandLabel"))->property("text").toString(), QStringLiteral("Copied"));
        QCOMPARE(shown(QStringLiteral("copyCommandLabel"))->property("color").value<QColor>(), QColor("#EC4899"));
        // Kept here so that the picture still shows the label as "Copied".
        keepPicture(picture);
        // Runs on the real timer; the ten seconds are an upper limit, and the wait ends as soon as
        // the label has changed back.
        QTRY_COMPARE_WITH_TIMEOUT(shown(QStringLiteral("copyCommandLabel"))->property("text").toString(),
                                  QStringLiteral("Copy command"), 10000);

        QVERIFY(click(QStringLiteral("freshDoneButton")));
        QCOMPARE(screenModel()->helpRoute(), HelpRoute::None);
        QVERIFY(shown(QStringLiteral("pairingEntry")));
        // The field already has the focus, so the code can be typed without another click.
        QVERIFY(shown(QStringLiteral("pairingCodeField"))->hasActiveFocus());
        // Compared at the very end, from the opening of the menu to done. The copied label
        // changing back must not have added an event.
        QCOMPARE(helpEvents(), events);
    }

    // The button has the same name on the command and on the question, and each click goes back by
    // one: from the command to the question, then to the choice of agent.
    void backButtonsStepBackInsideTheRoute()
    {
        QVERIFY(showScreen());
        QVERIFY(click(QStringLiteral("needHelpButton")));
        QVERIFY(click(QStringLiteral("helpRowFreshInstall")));
        QVERIFY(click(QStringLiteral("agentRowHermes")));
        QVERIFY(click(QStringLiteral("messagingNoButton")));
        // Drops the events of the way in, so the list below starts at the first step back.
        analytics->events.clear();

        QVERIFY(click(QStringLiteral("helpStepBackButton")));
        QVERIFY(shown(QStringLiteral("messagingQuestion")));
        QVERIFY(click(QStringLiteral("helpStepBackButton")));
        QVERIFY(shown(QStringLiteral("agentChoice")));
        QCOMPARE(helpEvents(),
                 (QStringList{"help_step_viewed:messaging_question", "help_step_viewed:agent_question"}));
    }

    void scanQrLeavesHelpForTheScanner()
    {
        QVERIFY(showScreen());
        QVERIFY(click(QStringLiteral("needHelpButton")));
        QVERIFY(click(QStringLiteral("helpRowOtherDevice")));
        QVERIFY(click(QStringLiteral("helpScanQrButton")));
        QCOMPARE(screenModel()->helpRoute(), HelpRoute::None);
        QVERIFY(screenModel()->showScanner());
        // Leaving the help brings the code entry back, even though the scanner is opened by the
        // same click.
        QVERIFY(shown(QStringLiteral("pairingEntry")));
        QCOMPARE(analytics->named(QStringLiteral("help_scan_qr_tapped")).size(), 1);
    }
};

// The clicks, the focus and the clipboard need a GUI application, which this main creates.
QTEST_MAIN(TestSetupHelpView)
#include "tst_setuphelpview.moc"
