/*
 * Drives the QML onboarding flow in a window with simulated clicks and key presses, then checks
 * the screens, the manager's step, the recorded analytics and the answers posted to the registrar.
 * Each test gets a fresh rig from init(), starts or prepares the manager, and calls showFlow()
 * before it uses the lookup, click and picture helpers, which all read the window and flow set
 * there. Controls are found by object name on the current screen, so a test waits for settled()
 * after a step change before it looks at the next one. cleanup() takes the view down before the
 * manager it points to.
 */
#include "onboarding/OnboardingManager.h"

#include "chat/Symbols.h"
#include "platform/FileSecretStore.h"
#include "support/FounderChat.h"

#include "AppConfigOverride.h"
#include "OnboardingRig.h"
#include "OnboardingTestData.h"
#include "QmlObjects.h"
#include "RecordingFounderHandOff.h"
#include "WindowSizes.h"
#include "TestHome.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// In a static build nothing else in this program refers to these plugin classes, so the linker
// could drop them and the QML imports would fail when the flow loads.
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

using OnboardingTestData::validPoll;
using Step = OnboardingManager::Step;

// The onboarding flow as the user sees it, in an offscreen window over a real manager, a fake registrar
// and a recording hand-off to the team. Setting K9_SCREENSHOT_DIR keeps a picture of each step there.
class TestOnboardingFlowView : public QObject, private OnboardingRig
{
    Q_OBJECT

    TestHome home;
    // Counts init() calls, which happen once per data row, so each row gets a settings file of its
    // own and stored flags can't leak from one row into the next.
    int testNumber = 0;
    // Kept here as well as installed in FounderChatHandOff, so a test can set the channel
    // beforehand and read the recorded calls afterwards.
    std::shared_ptr<RecordingFounderHandOff> handOff;
    // Declared before root, so that the engine outlives the objects it created even where the
    // members are destroyed implicitly.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    // This and flow point into the tree that root owns. They are valid from showFlow() until
    // cleanup().
    QQuickWindow *window = nullptr;
    QObject *flow = nullptr;

    // The event's own properties named in `keys`, per recorded event (the base properties left out).
    QList<QVariantMap> recorded(const QString &event, const QStringList &keys = {}) const
    {
        // A requested key that the event lacks is still inserted, with an invalid value, so a
        // comparison with expected properties fails instead of passing over the gap. Without keys
        // each entry is an empty map and just the number of events tells anything.
        QList<QVariantMap> found;
        for (const RecordingAnalytics::Event &entry : analytics->named(event)) {
            QVariantMap own;
            for (const QString &key : keys)
                own.insert(key, entry.properties.value(key));
            found.append(own);
        }
        return found;
    }

    // The flow in a window of the application's size, or of another one the test names.
    bool showFlow(QSize size = {950, 700})
    {
        engine = std::make_unique<QQmlEngine>();
        // The alias puts the view on the root object, where C++ can read it as the property
        // "flow". With the default size the text becomes "Window { width: 950; height: 700; ...".
        root = createFromQml(*engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Onboarding\n"
                                      "Window { width: " + QByteArray::number(size.width()) + "; height: "
                                          + QByteArray::number(size.height()) + "; color: 'black'\n"
                                      "  property alias flow: view\n"
                                      "  OnboardingFlowView { id: view; anchors.fill: parent } }");
        window = showWindow(root.get());
        if (!window)
            return false;
        // Active from the start, so the answer field taking focus later moves nothing under the mouse.
        window->requestActivate();
        // Items have active focus just while their window is active, so the focus checks and
        // simulated typing of the tests depend on this wait.
        if (!QTest::qWaitForWindowActive(window))
            return false;
        flow = root->property("flow").value<QObject *>();
        // The view gets a bare pointer and does not own the manager, so the view has to be
        // destroyed before the rig is.
        flow->setProperty("manager", QVariant::fromValue(manager.get()));
        return settled();
    }

    // Read anew at each call because the flow replaces the item when the step changes. It can be
    // null before the first screen is in place, and shownItems() needs a real item, so lookups
    // come after settled().
    QQuickItem *screen() const { return flow->property("currentScreen").value<QQuickItem *>(); }

    // The current screen has slid fully in and no other is on its way out.
    bool settled()
    {
        // The screen is looked up inside the condition, so a screen that replaces another during
        // the wait is the one being judged.
        return waitUntil([&] {
            QQuickItem *shown = screen();
            if (!shown)
                return false;
            // The slot around the screen is what slides and fades. During a transition the
            // outgoing slot is a second child of the same parent, so a count of 1 means that it is
            // gone.
            QQuickItem *slot = shown->parentItem();
            return slot->x() == 0 && slot->opacity() == 1 && slot->parentItem()->childItems().size() == 1;
        });
    }

    // The visible items under `item` (itself included) by object name, through the visual tree: what
    // repeaters make has no object parent.
    static QList<QQuickItem *> shownItems(QQuickItem *item, const QString &name)
    {
        // Collects parents before their children, in child order. A hidden item ends the search of
        // its branch, and an empty name matches every visible item, which the progress dot test
        // uses.
        QList<QQuickItem *> found;
        if (!item->isVisible())
            return found;
        if (name.isEmpty() || item->objectName() == name)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            found.append(shownItems(child, name));
        return found;
    }

    // A control of the current screen by its object name, when it is shown.
    QQuickItem *control(const QString &name) const
    {
        // Null stands for both "not there" and "there but hidden", so tests can use the result
        // directly as a check that something is shown. With several matches the first in tree
        // order wins.
        const QList<QQuickItem *> found = shownItems(screen(), name);
        return found.isEmpty() ? nullptr : found.constFirst();
    }

    // Returns false if the control is missing, disabled, can't be scrolled into view or doesn't
    // report exactly one click. The item must have a clicked() signal.
    bool click(const QString &name)
    {
        // Columns lay out at the next frame: a click before it may miss a card whose place just changed.
        QSignalSpy rendered(window, &QQuickWindow::afterRendering);
        // A still scene may draw no further frame by itself, so one is requested. The spy exists
        // before the request, so the frame can't be missed.
        window->update();
        if (!rendered.wait(2000))
            return false;
        // Looked up after the frame, because the items found before it may have been moved or
        // replaced.
        QQuickItem *item = control(name);
        if (!item || !item->isEnabled())
            return false;
        // A control below the card's fold is scrolled into view first, as a person would.
        if (!scrolledIntoView(item))
            return false;
        // The button's own signal tells whether the click reached it.
        QSignalSpy clicked(item, SIGNAL(clicked()));
        // Mouse events take window coordinates, so the item's centre is mapped there: a 200 by 40
        // button whose corner shows at (100, 300) is clicked at (200, 320).
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return clicked.size() == 1;
    }

    // Searches the object tree, not the visual one, and finds the card whether or not it is
    // visible.
    QQuickItem *card() const { return root->findChild<QQuickItem *>(QStringLiteral("flowCard")); }

    // Where `item` shows in the window: its part inside the card's scrolled area.
    QRectF visiblePart(QQuickItem *item) const
    {
        // Both rectangles are brought to scene coordinates before they are intersected, since the
        // item's position inside the scroller changes as it scrolls.
        QQuickItem *scroller = root->findChild<QQuickItem *>(QStringLiteral("cardScroller"));
        const QRectF area = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).intersected(area);
    }

    bool wholeInView(QQuickItem *item) const
    {
        // If the scrolled area spans y 100 to 500 and a 40 high item lies at 480 to 520, its
        // visible part is 20 high and the sizes differ. QSizeF compares with a tolerance, so
        // rounding in the mapping doesn't count as clipping.
        return visiblePart(item).size() == QSizeF(item->width(), item->height());
    }

    // Does nothing when the item is already whole in view, so a click on a visible control leaves
    // the scroll position alone.
    bool scrolledIntoView(QQuickItem *item)
    {
        if (wholeInView(item))
            return true;
        // A QML function with untyped parameters is called with QVariant arguments, hence the
        // wrapping. The wait gives the scrolling time to finish.
        QMetaObject::invokeMethod(card(), "reveal", Q_ARG(QVariant, QVariant::fromValue(item)));
        return waitUntil([&] { return wholeInView(item); });
    }

    // The card lies inside the window with at least 24 above and below it.
    bool cardFits() const
    {
        // In a 950 by 700 window the card's edges must lie between 24 and 926 across and between
        // 24 and 676 down.
        const QRectF frame = card()->mapRectToScene(QRectF(0, 0, card()->width(), card()->height()));
        return frame.top() >= 24 && frame.bottom() <= window->height() - 24 && frame.left() >= 24
            && frame.right() <= window->width() - 24;
    }

    // Sends one key click per char to whichever item has focus, so the answer field must be
    // focused first and the text should be plain ASCII.
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window, *c);
    }

    // Jumps straight to a step without the answers and choices that lead there, then waits for its
    // screen. Use click() where the way to the step is itself under test.
    bool goTo(Step step)
    {
        manager->setStep(step);
        return settled();
    }

    // QVERIFY needs a function returning void. A failure here marks the test as failed but returns
    // just from this helper, and the calling test runs on.
    void keepPicture(const QString &name)
    {
        QVERIFY2(cardFits(), qPrintable(name));
        const QString folder = qEnvironmentVariable("K9_SCREENSHOT_DIR");
        const QImage picture = window->grabWindow();
        QVERIFY(!picture.isNull());
        // Without the variable the picture is still taken and checked, so the layout and rendering
        // checks apply in every run and just the saving is optional.
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            QVERIFY(picture.save(folder + QStringLiteral("/onboarding-%1.png").arg(name)));
        }
    }

private slots:
    void initTestCase()
    {
        // Set before the first rig is built and shared by all tests of the class, unlike the
        // settings file, which changes with each init().
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void init()
    {
        // The rig comes first because the next line hands out its telemetry object.
        QVERIFY(setUpRig(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber)));
        FounderChat::overrideTelemetryForTesting(telemetry.get());
        handOff = std::make_shared<RecordingFounderHandOff>();
        FounderChatHandOff::install(handOff);
    }

    // The order matters: QML objects go before their engine, the window before the manager it
    // shows, and the global hooks before the rig, since FounderChat was given a bare pointer to
    // the rig's telemetry.
    void cleanup()
    {
        root.reset();
        engine.reset();
        window = nullptr;
        flow = nullptr;
        FounderChatHandOff::install(nullptr);
        FounderChat::overrideTelemetryForTesting(nullptr);
        QVERIFY(tearDownRig());
    }

    // The names are listed by hand, not read from the QML, so a symbol newly used in the flow is
    // covered once it is added here. One row per name makes a failure say which symbol is missing.
    void everySymbolOfTheFlowHasAGlyph_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"sparkles", "point.3.filled.connected.trianglepath.dotted", "chevron.left",
                                 "chevron.right", "questionmark.bubble.fill", "bubble.left.and.bubble.right.fill",
                                 "message.fill", "arrow.right", "doc.on.doc", "checkmark", "person.bubble.fill"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everySymbolOfTheFlowHasAGlyph()
    {
        QFETCH(QString, name);
        const QRawFont font(Symbols::fontResourcePath(), 16);
        const QString glyph = Symbols::glyph(name);
        // The size counts UTF-16 units, so this requires a glyph that fits into one QChar. It also
        // guards the at(0) below against an empty result.
        QCOMPARE(glyph.size(), 1);
        QVERIFY2(font.supportsCharacter(glyph.at(0)), qPrintable(name));
    }

    // One picture per step, in the order a user meets them, at the window's size and at its minimum;
    // the card fits the window at every step.
    void picturesOfEveryStep_data() { addWindowSizeRows(); }
    // Clicks through the first steps as a user would and jumps to the rest with goTo(). It begins
    // without a usable poll, so that the loading state can be seen before the first question.
    void picturesOfEveryStep()
    {
        QFETCH(QSize, size);
        const QString at = sizeSuffix(size);
        manager->start();
        QVERIFY(showFlow(size));
        QCOMPARE(manager->step(), Step::PollSource);
        QVERIFY(control("loadingIndicator"));
        keepPicture(QStringLiteral("01-poll-source-loading") + at);

        // The first attempt has already failed, so the good answer is put in place and the clock
        // moved over the 5 s between attempts. The next request then brings the options.
        pollAnswer = FakeHttpResponse::json(200, validPoll);
        time->advance(std::chrono::seconds(5));
        QVERIFY(waitUntil([&] { return control("option:friend") != nullptr; }));
        QVERIFY(!control("loadingIndicator"));
        keepPicture(QStringLiteral("02-poll-source") + at);

        QVERIFY(click("option:friend"));
        QVERIFY(settled());
        QCOMPARE(manager->step(), Step::ConnectHub);
        // A full run offers all four choices; a connect-only run leaves out the last two.
        for (const char *choice : {"connect:hasAgent", "connect:otherDevice", "connect:neither", "connect:dontKnow"})
            QVERIFY2(control(choice), choice);
        keepPicture(QStringLiteral("03-connect-hub") + at);

        QVERIFY(click("connect:dontKnow"));
        QVERIFY(settled());
        QCOMPARE(manager->step(), Step::PollExpected);
        QVERIFY(click("option:other"));
        QVERIFY(waitUntil([&] { return control("answerField") != nullptr; }));
        keepPicture(QStringLiteral("04-poll-expected-free-text") + at);

        QVERIFY(goTo(Step::InstallChooser));
        keepPicture(QStringLiteral("05-install-chooser") + at);
        QVERIFY(click("install:chat"));
        QVERIFY(settled());
        QCOMPARE(manager->step(), Step::InstallChat);
        keepPicture(QStringLiteral("06-install-chat") + at);
        QVERIFY(goTo(Step::InstallSSH));
        keepPicture(QStringLiteral("07-install-ssh") + at);
        QVERIFY(goTo(Step::ConnectDevice));
        keepPicture(QStringLiteral("08-add-device") + at);
        QVERIFY(goTo(Step::TeamOffer));
        keepPicture(QStringLiteral("09-team-offer") + at);
    }

    // Opening the free-text answer puts the cursor in its field, and the field and Continue come
    // into view with it, also where the card has to scroll to show them.
    void focusedAnswerFieldComesIntoViewWithContinue_data() { addWindowSizeRows(); }
    // The options of PollExpected come from the manager's fixed question, so this test needs no
    // loaded poll and can use the short connect-only start.
    void focusedAnswerFieldComesIntoViewWithContinue()
    {
        QFETCH(QSize, size);
        manager->startConnectOnly();
        QVERIFY(showFlow(size));
        QVERIFY(goTo(Step::PollExpected));
        QVERIFY(click("option:other"));
        QVERIFY(waitUntil([&] { return control("answerField") != nullptr; }));
        QQuickItem *field = control("answerField");
        QQuickItem *continueButton = control("continueButton");
        QVERIFY(field->hasActiveFocus());
        QVERIFY(waitUntil([&] { return wholeInView(field) && wholeInView(continueButton); }));
        QVERIFY(cardFits());
        keepPicture(QStringLiteral("13-answer-field-in-view") + sizeSuffix(size));
        // At the minimum size the card scrolls to show them; at the window's size all of it fits.
        QCOMPARE(card()->property("scrolls").toBool(), size.height() < 700);

        // Back at the top and focused again (a click into the field), they come back into view.
        QMetaObject::invokeMethod(card(), "scrollToTop");
        // When all of the card fits, scrolling to the top hides nothing, so Continue is expected
        // to be out of view just at the smaller size.
        if (size.height() < 700)
            QVERIFY(!wholeInView(continueButton));
        // Focus has to be lost first: forcing it onto a field that already has it would be no
        // change, and nothing would bring the field back into view.
        field->setFocus(false);
        QVERIFY(!field->hasActiveFocus());
        field->forceActiveFocus();
        QVERIFY(waitUntil([&] { return wholeInView(field) && wholeInView(continueButton); }));
    }

    void connectOnlyOffersTwoChoicesWithoutDots()
    {
        manager->startConnectOnly();
        QVERIFY(showFlow());
        QCOMPARE(manager->step(), Step::ConnectHub);
        QVERIFY(control("connect:hasAgent"));
        QVERIFY(control("connect:otherDevice"));
        QVERIFY(!control("connect:neither"));
        QVERIFY(!control("connect:dontKnow"));
        // Looked up directly, not with control(), which could not tell hidden dots from missing
        // ones.
        const QQuickItem *dots = root->findChild<QQuickItem *>("progressDots");
        QVERIFY(dots && !dots->isVisible());
        keepPicture("10-connect-hub-connect-only");
    }

    // The pairing error the shell holds stays under the connect choice's header, as plain text.
    void pairingErrorShowsOnTheConnectChoice()
    {
        manager->startConnectOnly();
        QVERIFY(showFlow());
        QVERIFY(!control("errorText"));
        flow->setProperty("errorMessage", "<b>Invalid pairing code.</b>");
        QQuickItem *error = control("errorText");
        QVERIFY(error);
        // The markup must arrive unchanged and be marked as plain text. With the default automatic
        // format a Text item would take the tags as styling and show bold words instead.
        QCOMPARE(error->property("text").toString(), QStringLiteral("<b>Invalid pairing code.</b>"));
        QCOMPARE(error->property("textFormat").toInt(), int(Qt::PlainText));
        keepPicture("11-connect-hub-error");
        flow->setProperty("errorMessage", QString());
        QVERIFY(!control("errorText"));
    }

    // Covers the free-text path from the key presses to the posted body: blank text can't be sent,
    // by button or by Return, and "  hi " arrives as "hi".
    void freeTextAnswerIsSentTrimmed()
    {
        QVERIFY(startWithPoll());
        QVERIFY(showFlow());
        QVERIFY(click("option:other"));
        QVERIFY(waitUntil([&] { return control("answerField") != nullptr; }));
        QQuickItem *field = control("answerField");
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!control("continueButton")->isEnabled());

        type("   ");
        QVERIFY(!control("continueButton")->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(manager->step(), Step::PollSource);

        // Removes the three spaces typed above, so the field is truly empty and not just blank
        // when Continue is checked again.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window, Qt::Key_Backspace);
        QVERIFY(!control("continueButton")->isEnabled());
        type("  hi ");
        QVERIFY(control("continueButton")->isEnabled());
        QVERIFY(click("continueButton"));
        QCOMPARE(manager->step(), Step::ConnectHub);
        QCOMPARE(manager->heardFromAnswerId(), QStringLiteral("other"));

        // The step changes at once but the answer travels over HTTP, so its arrival has to be
        // waited for.
        QVERIFY(waitUntil([&] { return answersPosted().size() == 1; }));
        const QJsonObject posted =
            QJsonDocument::fromJson(answersPosted().constFirst().body).object();
        QCOMPARE(posted.value("question_id").toString(), QStringLiteral("heard_from"));
        QCOMPARE(posted.value("answer_id").toString(), QStringLiteral("other"));
        QCOMPARE(posted.value("answer_text").toString(), QStringLiteral("hi"));
    }

    // A fixed option needs no Continue. Choosing it while the free-text field is open must submit
    // that option and drop the field.
    void choiceAnswersAtOnceAndClosesAnOpenField()
    {
        QVERIFY(startWithPoll());
        QVERIFY(showFlow());
        QVERIFY(click("option:other"));
        QVERIFY(waitUntil([&] { return control("answerField") != nullptr; }));
        QVERIFY(click("option:friend"));
        QCOMPARE(manager->step(), Step::ConnectHub);
        QCOMPARE(manager->heardFromAnswerId(), QStringLiteral("friend"));
        QVERIFY(waitUntil([&] { return answersPosted().size() == 1; }));
        const QJsonObject posted =
            QJsonDocument::fromJson(answersPosted().constFirst().body).object();
        // Checks for the key itself, because reading a missing value would give the same empty
        // string as an empty answer.
        QVERIFY(!posted.contains("answer_text"));
    }

    void copyCommand_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("command");
        // The words after # in the chat row are a shell comment, so the command does the same
        // there as in the SSH row.
        QTest::newRow("chat") << Step::InstallChat << "messaging"
                              << "curl -fsSL https://get.test/install.sh | bash # run script pls";
        QTest::newRow("ssh") << Step::InstallSSH << "ssh" << "curl -fsSL https://get.test/install.sh | bash";
    }

    void copyCommand()
    {
        QFETCH(Step, step);
        QFETCH(QString, method);
        QFETCH(QString, command);
        // The script's address is the deployment's.
        const AppConfigOverride config({{"installScriptURL", "https://get.test/install.sh"}});
        manager->startConnectOnly();
        QVERIFY(showFlow());
        QVERIFY(goTo(step));
        QCOMPARE(control("commandText")->property("text").toString(), command);

        // Puts other text on the clipboard so that a click which copies nothing can't pass on what
        // was there before.
        QGuiApplication::clipboard()->setText(QStringLiteral("something older"));
        QVERIFY(click("copyCommandButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        // Here `card` is the box around the command, which holds the `copied` flag, and not the
        // flow's card that card() returns.
        QQuickItem *card = control("copyCommandButton")->parentItem();
        QCOMPARE(card->property("copied").toBool(), true);
        keepPicture(QStringLiteral("12-copied-%1").arg(method));
        QVERIFY(click("copyCommandButton"));
        // Two clicks must give two equal events, so the second one counts although the first
        // confirmation may still be showing.
        QCOMPARE(recorded("help_install_command_copied", {"method", "source"}),
                 QList<QVariantMap>(2, QVariantMap{{"method", method}, {"source", "onboarding"}}));
        // The confirmation ends on its own.
        QVERIFY(waitUntil([&] { return !card->property("copied").toBool(); }));
    }

    void talkToTheTeamHandsOffEachTime()
    {
        // The fake reports this channel for each hand-off, and it must come back as "whatsapp" in
        // the analytics event.
        handOff->channel = FounderChatChannel::WhatsApp;
        manager->startConnectOnly();
        QVERIFY(showFlow());
        QVERIFY(goTo(Step::TeamOffer));
        QVERIFY(click("talkToTeamButton"));
        QVERIFY(click("talkToTeamButton"));
        QCOMPARE(handOff->calls.size(), 2);
        for (const RecordingFounderHandOff::Call &call : handOff->calls) {
            QCOMPARE(call.source, QStringLiteral("onboarding_team"));
            QCOMPARE(call.contactMessage, std::nullopt);
            QVERIFY(!call.disableWhatsApp && !call.disableTelegram);
        }
        const QVariantMap expected{{"source", "onboarding_team"}, {"action", "chat_now"}, {"channel", "whatsapp"}};
        // The keys of the expected map choose which properties are compared, so others in the
        // event do not matter. The step stays the same, which lets the user press the button
        // again.
        QCOMPARE(recorded("founder_chat_prompt_action", expected.keys()), QList<QVariantMap>(2, expected));
        QCOMPARE(manager->step(), Step::TeamOffer);
    }

    // For the two steps without a back button the last column just repeats the step and is not
    // used, because the test returns before reading it.
    void backFollowsTheManager_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("hasBack");
        QTest::addColumn<Step>("previous");
        QTest::newRow("poll_source") << Step::PollSource << false << Step::PollSource;
        QTest::newRow("connect_hub") << Step::ConnectHub << false << Step::ConnectHub;
        QTest::newRow("connect_device") << Step::ConnectDevice << true << Step::ConnectHub;
        QTest::newRow("install_chooser") << Step::InstallChooser << true << Step::ConnectHub;
        QTest::newRow("install_chat") << Step::InstallChat << true << Step::InstallChooser;
        QTest::newRow("install_ssh") << Step::InstallSSH << true << Step::InstallChooser;
        QTest::newRow("poll_expected") << Step::PollExpected << true << Step::ConnectHub;
        QTest::newRow("team_offer") << Step::TeamOffer << true << Step::PollExpected;
    }

    void backFollowsTheManager()
    {
        QFETCH(Step, step);
        QFETCH(bool, hasBack);
        QFETCH(Step, previous);
        QVERIFY(startWithPoll());
        QVERIFY(showFlow());
        QVERIFY(goTo(step));
        // Compares presence with the expected flag, so a button shown on a first step fails just
        // like one missing on a later step.
        QCOMPARE(control("backButton") != nullptr, hasBack);
        if (!hasBack)
            return;
        QVERIFY(click("backButton"));
        QCOMPARE(manager->step(), previous);
        QVERIFY(settled());
    }

    void progressDotFollowsTheStep()
    {
        QVERIFY(startWithPoll());
        QVERIFY(showFlow());
        const QQuickItem *dots = root->findChild<QQuickItem *>("progressDots");
        QVERIFY(dots && dots->isVisible());
        // Counts the items that have a `lit` property and skips the others, such as the container
        // itself. With the second of three dots lit it returns 1, and with none lit -1.
        auto litDot = [&] {
            const QList<QQuickItem *> all = shownItems(const_cast<QQuickItem *>(dots), QString());
            int index = 0;
            for (QQuickItem *dot : all) {
                if (dot->property("lit").isValid()) {
                    if (dot->property("lit").toBool())
                        return index;
                    ++index;
                }
            }
            return -1;
        };
        QCOMPARE(litDot(), 0);
        QVERIFY(goTo(Step::InstallChat));
        // Dots do not number the steps one by one: InstallChat, reached through ConnectHub and
        // InstallChooser, lights the second dot.
        QCOMPARE(litDot(), 1);
    }
};

// The window and the clipboard need a GUI application, which this main creates. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestOnboardingFlowView)
#include "tst_onboardingflowview.moc"
