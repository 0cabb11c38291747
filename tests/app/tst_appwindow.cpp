/*
 * Loads the application's real window on top of a test harness and checks which screen, gate,
 * banner, menu or question it shows. A test builds the harness, loads the window, then changes the
 * state beneath it: a shell phase, a connection signal, an updater state, a scripted registrar
 * answer or a pairing link. The result is read back from named items in the window and, for calls
 * that reach the session, from the harness's journal. Credentials, settings, environment variables
 * and test overrides live outside the harness, so a test that changes them also puts them back.
 * Screens cross-fade, so checks wait with QTRY where a change takes time and use a plain QVERIFY
 * where it must already have happened.
 */
#include "app/AppController.h"
#include "app/IncomingLinks.h"
#include "app/Kestrel9App.h"
#include "rooms/ChatViewModel.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "core/BundleInfo.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"
#include "updates/UpdateTrust.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "QmlFilesAsked.h"
#include "QmlObjects.h"
#include "TestHome.h"
#include "UpdateBundleFixture.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// The window as the application shows it, offscreen: the routed screen behind the gate. The
// screenshots land in the test's working folder for a person to look at; nothing compares pixels.
class TestAppWindow : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared before the engine, so it is destroyed after it: the loaded window works on the
    // harness's objects and must never outlive them. Null between tests, since each test makes its
    // own.
    std::unique_ptr<AppHarness> h;
    // Outlives the engine for the same reason. It is shared by the whole class, so the test that
    // uses it clears it before loading a window.
    QmlFilesAsked asked;
    // Filled by openAppWindow(). Its first root object is where the tests search for menu entries
    // and dialogs with findChild(), which also finds objects that are not visible.
    std::unique_ptr<QQmlApplicationEngine> engine;

    // Builds the harness and loads the window in one go. A test that has to hand something to the
    // application between those two steps, or to record the files asked for, does both itself.
    QQuickWindow *openWindow()
    {
        h = std::make_unique<AppHarness>(QString());
        return openAppWindow(*h, engine);
    }

    // QVERIFY returns from this helper only: a picture that cannot be saved marks the test as
    // failed, but the caller carries on with its next line.
    void save(QQuickWindow *window, const QString &name) { QVERIFY(!saveScreenshot(window, name).isEmpty()); }

    // Presses the middle of the item, because mouseClick() takes window coordinates and the item
    // knows only its own. An unscaled item of 80 by 30 whose corner is at (100, 40) in the scene
    // is clicked at (140, 55).
    static void click(QQuickWindow *window, QQuickItem *item)
    {
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // The question a pairing link the application is opened with asks, once the shell is ready.
    QObject *askToPairByLink()
    {
        // The question is looked up straight after the link is received, without waiting, so it
        // must exist by the time receiveArguments() returns; otherwise the result is null. Callers
        // keep it in a QPointer because the object may be deleted when the request ends.
        IncomingLinks &links = h->app->links();
        links.shellReady();
        links.receiveArguments({QStringLiteral("kestrel9://pair?code=482913")});
        return engine->rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("PairingLinkQuestion"));
    }

private slots:
    // QtTest calls this after each test function and each data row, failed ones included, so no
    // window or harness carries over. The engine goes first, while the objects its window works on
    // still exist.
    void cleanup()
    {
        engine.reset();
        h.reset();
    }

    void freshInstallOpensOnTheOnboarding()
    {
        // Awaited before the harness is built, so that credentials left by another test cannot
        // decide the first screen.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(950, 700));
        // The smallest the window goes: the onboarding and pairing tests take their pictures at it.
        QCOMPARE(window->minimumSize(), QSize(720, 480));
        QCOMPARE(window->color(), QColor(QStringLiteral("#0F0F0F")));
        QTRY_VERIFY(shownItem(window, QStringLiteral("OnboardingFlowView")));
        QVERIFY(!shownItem(window, QStringLiteral("UpgradeRequiredView")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("first-screen"));
    }

    // Started with --enter-code, the window opens on the pairing-code screen while nothing is
    // paired, and on the chat once this computer is.
    void enterCodeOptionOpensThePairingCodeScreen_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<QString>("screen");
        QTest::newRow("nothing paired") << false << "EnterPairingCodeView";
        QTest::newRow("paired") << true << "ChatView";
    }
    void enterCodeOptionOpensThePairingCodeScreen()
    {
        QFETCH(bool, paired);
        QFETCH(QString, screen);
        MatrixCredentialStore::deleteCredentials();
        if (paired) {
            MatrixCredentialStore::saveCredentials({QStringLiteral("token-1"), QStringLiteral("@person:example.test"),
                                                    QStringLiteral("DEVICE1"), QStringLiteral("ws://127.0.0.1:9/gateway")});
            // The paired row needs more than credentials: first setup must also count as finished.
            // Both are arranged before the harness is built, so the application meets them as it
            // starts.
            UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
        }
        // Not openWindow(): that loads the window at once and leaves no moment to hand over the
        // option.
        h = std::make_unique<AppHarness>(QString());
        // As the application's entry does: the launch's arguments before the window loads.
        h->app->links().receiveArguments({IncomingLinks::enterCodeOption});
        QQuickWindow *window = openAppWindow(*h, engine);
        QVERIFY(window);
        // The expected screen is awaited first and the onboarding's absence second, since during a
        // cross-fade both can be visible.
        QTRY_VERIFY(shownItem(window, screen));
        QTRY_VERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        // The row's tag becomes part of the file name, with dashes for spaces: "nothing paired" is
        // saved as enter-code-nothing-paired.
        save(window, QStringLiteral("enter-code-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        MatrixCredentialStore::deleteCredentials();
        // Settings outlive the harness, and cleanup() drops only the engine and the harness, so
        // the flag is taken back here.
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
    }

    void screensFollowTheRouting()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // The phase is set before the connection is announced, so the connected signal meets a
        // shell that is already waiting for its plugin.
        h->shell->setPhase(ShellSession::SetupPhase::WaitingForPlugin);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("SetupProgressScreen")));
        // The screen it replaces fades out, then goes.
        QTRY_VERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
    }

    // A change of screen cross-fades: the celebration card grows in with its screen and, when the
    // chat takes over, stays while it fades out and shrinks back, then goes.
    void celebrationFadesIntoTheChat()
    {
        MatrixCredentialStore::deleteCredentials();
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // Other tests here reach the chat with the Ready phase and a connection alone. The pairing
        // code submitted in this run is what this test adds to get the celebration in between.
        h->controller().submitPairingCode(QStringLiteral("123456"));
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        settle();
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        QQuickItem *celebration = shownItem(window, QStringLiteral("ConnectedCelebrationScreen"));
        // Scale and presence are read one after the other with no event loop in between, so they
        // belong to the same moment of the fade. At a presence of 0.5 the card must be at 0.85 +
        // 0.075 = 0.925.
        QQuickItem *card = shownItem(window, QStringLiteral("celebrationCard"));
        // The card's scale follows the screen's fade in: 0.85 at its start, 1 once shown.
        QCOMPARE(card->scale(), 0.85 + 0.15 * celebration->property("presence").toReal());
        QTRY_COMPARE(card->scale(), 1.0);
        save(window, QStringLiteral("celebration"));

        // wait() counts only a signal that arrives while it runs. The test therefore relies on the
        // screen changing later, from the event loop, and not inside the gate's open().
        QSignalSpy changed(&h->controller(), &AppController::currentScreenChanged);
        h->celebrationGate.open();
        QVERIFY(changed.wait());
        QCOMPARE(h->controller().currentScreen(), AppScreen::Screen::Chat);
        // Both screens are checked at once, without QTRY, because this is the middle of the fade:
        // the chat is already there and the celebration has not gone yet. Waiting here could miss
        // the overlap.
        QVERIFY(shownItem(window, QStringLiteral("ChatView")));
        QVERIFY(shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        QTRY_VERIFY(!shownItem(window, QStringLiteral("ConnectedCelebrationScreen")));
        MatrixCredentialStore::deleteCredentials();
    }

    void forcedUpgradeCoversTheRoutedScreen()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // The state is set by hand, with no registrar and no download, so this covers only the
        // gate following the updater's state. The next test goes through a real offer.
        h->updater.setStateForTesting(MacUpdater::State::forced(QStringLiteral("3.1")));
        QTRY_VERIFY(shownItem(window, QStringLiteral("UpgradeRequiredView")));
        // No waiting here, unlike a change between routed screens: once the gate is seen, the
        // routed screen must already be hidden.
        QVERIFY(!shownItem(window, QStringLiteral("OnboardingFlowView")));
        QTest::qWait(100);
        save(window, QStringLiteral("forced-upgrade"));
        h->updater.setStateForTesting(MacUpdater::State::idle());
        // Nothing was routed anew while the gate was up, so lifting it must bring back the screen
        // that was underneath.
        QTRY_VERIFY(shownItem(window, QStringLiteral("OnboardingFlowView")));
    }

    // A real forced offer from the registrar: the gate comes up with the offer and stays through
    // the download and the staging until "Update Now", on whatever screen was routed.
    void aMandatoryUpdateKeepsItsGateUntilUpdateNow_data()
    {
        QTest::addColumn<bool>("onChat");
        QTest::addColumn<QString>("routed");
        QTest::newRow("onboarding") << false << "OnboardingFlowView";
        QTest::newRow("chat") << true << "MainWindowView";
    }

    void aMandatoryUpdateKeepsItsGateUntilUpdateNow()
    {
        QFETCH(bool, onChat);
        QFETCH(QString, routed);
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
                                        {BundleInfo::shortVersionKey, QStringLiteral("1.2.0")}});
        // The overrides in this test hold for the whole process, and a failing QVERIFY leaves by
        // returning early. Scope guards undo them on that path too, where lines at the end of the
        // function would be skipped.
        const auto bundleGone = qScopeGuard([] { BundleInfo::resetForTesting(); });
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // The address is read after listen() and set before checkForUpdate(), which is the call
        // that needs it.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        const auto registrarGone = qScopeGuard([] { qunsetenv(MatrixEnvironment::registrarOverrideVariable); });
        UpdateBundleFixture fixture(home.path() + QStringLiteral("/update"));
        QVERIFY(fixture.build() && fixture.offerThrough(registrar, QStringLiteral("force_upgrade"), QStringLiteral("2.0.0")));
        // The fixture's own trust is put in force so that the bundle it built passes the updater's
        // verification; the sequence expected below includes that step.
        UpdateTrust::overrideForTesting(fixture.trust());
        const auto trustGone = qScopeGuard([] { UpdateTrust::overrideForTesting(std::nullopt); });

        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // The fake registrar is reached over plain HTTP on this machine, which the updater has to
        // be told to accept. This comes after openWindow() because the updater belongs to the
        // harness made there.
        h->updater.setAllowsLoopbackHttpForTesting(true);
        if (onChat) {
            h->shell->setPhase(ShellSession::SetupPhase::Ready);
            emit h->session->connectionStateChange(ConnectionState::connected());
        }
        // The routed screen must be up before the steps are recorded: "covered" means that the
        // gate is shown and this screen is not, which says nothing if the screen never appeared.
        QTRY_VERIFY(shownItem(window, routed));

        // At each step of the updater: its state, whether the gate covers the routed screen, and
        // whether it offers the install.
        QStringList steps;
        // Connected after the window has loaded, and Qt runs direct connections in the order they
        // were made. Handlers connected earlier have therefore already reacted when a step is
        // noted, and the note shows what the window made of that state.
        connect(&h->updater, &MacUpdater::stateChanged, this, [&] {
            const bool covered = shownItem(window, QStringLiteral("UpgradeRequiredView")) && !shownItem(window, routed);
            steps.append(QStringLiteral("%1 %2 %3")
                             .arg(h->updater.state().rendering(), covered ? "gate" : "no-gate",
                                  h->controller().upgradeShowsInstallAction() ? "install" : "-"));
        });
        // This one call takes a forced offer through download and verification to readyToInstall
        // before its task ends, so the list below can be compared without waiting.
        awaitTask(h->updater.checkForUpdate());

        // The comparison is exact: a missing, extra or reordered state fails, and so does a moment
        // without the gate. Only "checking" comes before the offer is known, so only there is the
        // routed screen still uncovered.
        QCOMPARE(steps, (QStringList{"checking no-gate -", "forced(version: \"2.0.0\") gate install",
                                     "downloading(version: \"2.0.0\", fraction: 0) gate install",
                                     "verifying(version: \"2.0.0\") gate install",
                                     "readyToInstall(version: \"2.0.0\") gate install"}));
        QTRY_VERIFY(shownItem(window, QStringLiteral("updateNowButton")));
        QVERIFY(!shownItem(window, QStringLiteral("progress")));
        QCOMPARE(h->controller().upgradeRecommendedVersion(), QStringLiteral("2.0.0"));
        QVERIFY(!shownItem(window, routed));
        save(window, QStringLiteral("mandatory-update-ready-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void theChatScreenShowsTheChatPaneAndTheUpgradeBanner()
    {
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("ChatView")));
        QVERIFY(shownItem(window, QStringLiteral("noSessionsPlaceholder")));
        QVERIFY(!shownItem(window, QStringLiteral("UpgradeRecommendedBanner")));
        // Not merely hidden: nothing of the banner is built until an upgrade is recommended.
        QVERIFY(!findItem(window->contentItem(), QStringLiteral("UpgradeRecommendedBanner")));

        // Started only after the absence of the banner has been checked, so the banner can come
        // only from the answer scripted here.
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        registrar.script("POST", FakeRegistrar::versionPath,
                         {FakeRegistrar::answer(200, {{"action", "recommend_upgrade"}, {"recommended", "1.5"}})});
        awaitTask(h->versionPolicy.checkVersionPolicy());
        // The variable is needed only while the check runs, so it is removed as soon as the task
        // has ended, before the checks that may leave the function.
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        QTRY_VERIFY(shownItem(window, QStringLiteral("UpgradeRecommendedBanner")));
        QTest::qWait(400); // the screen's fade-in, for the picture only
        save(window, QStringLiteral("chat-upgrade-banner"));

        QQuickItem *close = shownItem(window, QStringLiteral("closeButton"));
        QVERIFY(close);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
        // Uses findItem(), not shownItem(): the dismissed banner must be gone from the item tree,
        // not just invisible.
        QTRY_VERIFY(!findItem(window->contentItem(), QStringLiteral("UpgradeRecommendedBanner")));
        // The dismissal must also reach the version policy, not just remove the item from the
        // window.
        QVERIFY(h->versionPolicy.nagDismissed());
        QVERIFY(shownItem(window, QStringLiteral("ChatView")));
    }

    // The menus: File's "New Session" and "Sessions" with "Rename Session…", a divider, "Next
    // Session" and "Previous Session". Enabled on every screen, they act on the chat screen only.
    void theMenusActOnlyOnTheChatScreen_data()
    {
        QTest::addColumn<bool>("onChat");
        QTest::addColumn<QStringList>("calls");
        // The expected calls follow the order in which the entries are clicked. Starting from
        // !a:t, Next selects !b:t and Previous returns to !a:t; Rename adds no entry because its
        // question is dismissed with Escape.
        QTest::newRow("onboarding") << false << QStringList();
        QTest::newRow("chat") << true
                              << QStringList{"requestNewSession nil", "selectRoom !b:t", "selectRoom !a:t"};
    }

    void theMenusActOnlyOnTheChatScreen()
    {
        QFETCH(bool, onChat);
        QFETCH(QStringList, calls);
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        // Three rooms, so that the two directions differ from !b:t: a Previous that went forward
        // would be recorded as selectRoom !c:t.
        h->session->setRooms({QStringLiteral("!a:t"), QStringLiteral("!b:t"), QStringLiteral("!c:t")});
        h->session->setActiveRoom(QStringLiteral("!a:t"));
        if (onChat) {
            h->shell->setPhase(ShellSession::SetupPhase::Ready);
            emit h->session->connectionStateChange(ConnectionState::connected());
            QTRY_VERIFY(shownItem(window, QStringLiteral("MainWindowView")));
        }
        QTest::qWait(400); // the screen's fade-in, for the pictures only
        // Setting up the rooms and the connection may have left entries; only what the menus cause
        // is to be compared.
        h->journal->clear();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());

        const QList<std::pair<QString, QString>> choices{{"File", "newSessionItem"},
                                                         {"Sessions", "renameSessionItem"},
                                                         {"Sessions", "nextSessionItem"},
                                                         {"Sessions", "previousSessionItem"}};
        for (const auto &[menu, item] : choices) {
            QQuickItem *title = shownItem(window, QStringLiteral("menuBarItem") + menu);
            QVERIFY2(title, qPrintable(menu));
            click(window, title);
            // findChild() returns the entry whether or not its menu is open, so its visibility is
            // awaited separately.
            auto *entry = engine->rootObjects().constFirst()->findChild<QQuickItem *>(item);
            QVERIFY2(entry, qPrintable(item));
            QTRY_VERIFY(entry->isVisible());
            QVERIFY(entry->isEnabled());
            if (item == QLatin1String("renameSessionItem"))
                save(window, QStringLiteral("menu-sessions-") + tag + QStringLiteral("-950x700"));
            if (item == QLatin1String("newSessionItem"))
                save(window, QStringLiteral("menu-file-") + tag + QStringLiteral("-950x700"));
            click(window, entry);
            // The menu has to be closed before the next round clicks a title in the menu bar.
            QTRY_VERIFY(!entry->isVisible());
            // Rename opens the sidebar's rename question on the chat screen only; it goes with Escape.
            const QPointer<QObject> rename
                = engine->rootObjects().constFirst()->findChild<QObject *>(QStringLiteral("RenameSessionDialog"));
            if (item == QLatin1String("renameSessionItem") && onChat) {
                QVERIFY(rename);
                QTRY_VERIFY(rename->property("visible").toBool());
            }
            // On the onboarding screen the dialog may not exist or may stay hidden, and then there
            // is nothing to close. Left open, it would stand in the way of the remaining menu
            // clicks.
            if (rename && rename->property("visible").toBool()) {
                QTest::keyClick(window, Qt::Key_Escape);
                // The dialog may be deleted while this waits; the QPointer then turns null, which
                // counts as closed.
                QTRY_VERIFY(!rename || !rename->property("visible").toBool());
            }
        }
        QCOMPARE(*h->journal, calls);

        // At the smallest window the menus still open whole.
        window->resize(720, 480);
        // The new size is awaited before clicking, because click() works out its position from the
        // layout at that moment.
        QTRY_COMPARE(window->height(), 480);
        QQuickItem *sessions = shownItem(window, QStringLiteral("menuBarItemSessions"));
        QVERIFY(sessions);
        click(window, sessions);
        auto *previous = engine->rootObjects().constFirst()->findChild<QQuickItem *>(QStringLiteral("previousSessionItem"));
        QVERIFY(previous);
        QTRY_VERIFY(previous->isVisible());
        save(window, QStringLiteral("menu-sessions-") + tag + QStringLiteral("-720x480"));
        QTest::keyClick(window, Qt::Key_Escape);
    }

    // A key pressed under a modal question is the question's: Ctrl+Tab and Ctrl+N change nothing
    // behind it, and work again once it has gone.
    void noShortcutActsUnderAModalQuestion()
    {
        MatrixCredentialStore::saveCredentials({QStringLiteral("token-1"), QStringLiteral("@person:example.test"),
                                                QStringLiteral("DEVICE1"), QStringLiteral("ws://127.0.0.1:9/gateway")});
        // Runs on an early return as well, so a failed check does not leave this computer paired
        // for the tests that follow.
        const auto credentialsGone = qScopeGuard([] { MatrixCredentialStore::deleteCredentials(); });
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        h->session->setRooms({QStringLiteral("!a:t"), QStringLiteral("!b:t")});
        h->session->setActiveRoom(QStringLiteral("!a:t"));
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("MainWindowView")));
        const QPointer<QObject> question = askToPairByLink();
        QVERIFY(question);
        QTRY_VERIFY(question->property("opened").toBool());
        h->journal->clear();

        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        // An absence cannot be awaited with QTRY, which would pass at its first look. Late effects
        // of the three keys get their time here, before the checks that nothing happened.
        settle();

        QCOMPARE(*h->journal, QStringList());
        // Checked as well as the journal, to catch a shortcut that changes the chat's own idea of
        // the active room without calling the session.
        QCOMPARE(h->app->chatViewModel().activeRoomId(), std::optional(QStringLiteral("!a:t")));
        QVERIFY(question->property("opened").toBool());

        // Withdrawn through the links object, since the Cancel button has its own test in
        // pairingLinkQuestion().
        h->app->links().cancelPairing();
        // The question goes with the request.
        QTRY_VERIFY(!question || !question->property("visible").toBool());
        // The same key now moves from !a:t to !b:t, which shows that the question caused the
        // earlier silence and not a shortcut that never worked.
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(*h->journal, QStringList{"selectRoom !b:t"});
    }

    // The upgrade gate and the pairing-link question are compiled when first asked for: a start
    // that shows neither builds neither, and the question still comes up when a link asks.
    void theGateAndTheQuestionAreCompiledWhenFirstAsked()
    {
        saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                            QStringLiteral("ws://127.0.0.1:9/gateway")});
        const auto credentialsGone = qScopeGuard([] { awaitTask(MatrixCredentialStore::deleteCredentials()); });
        asked.files.clear();
        h = std::make_unique<AppHarness>(QString());
        QQuickWindow *window = openAppWindow(*h, engine, &asked);
        QVERIFY(window);
        settle();
        // Shows that the recorder is really connected; without it, the absences checked next would
        // also pass on an empty list.
        QVERIFY(asked.contains("Main.qml"));
        for (const char *file : {"UpgradeRequiredView.qml", "PairingLinkQuestion.qml", "ShellSheet.qml"})
            QVERIFY2(!asked.contains(file), file);
        // The same engine, already running, must now build the question it had not asked for at
        // the start.
        const QPointer<QObject> question = askToPairByLink();
        QVERIFY(question);
        QTRY_VERIFY(question->property("opened").toBool());
    }

    void pairingLinkQuestion()
    {
        // The question speaks of signing out of the current workspace, so credentials are stored
        // before the application starts, as in the other tests that ask it.
        saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                            QStringLiteral("ws://127.0.0.1:9/gateway")});
        QQuickWindow *window = openWindow();
        QVERIFY(window);
        const QPointer<QObject> question = askToPairByLink();
        QVERIFY(question);
        QTRY_VERIFY(question->property("opened").toBool());
        // 482913 is the code in the link that askToPairByLink() hands over; the title must show it
        // unchanged.
        QCOMPARE(question->property("title").toString(), QStringLiteral("Pair with code 482913?"));
        QCOMPARE(question->property("detail").toString(), QStringLiteral("This signs this computer out of its current workspace."));
        save(window, QStringLiteral("pairing-link-question"));

        QQuickItem *cancel = shownItem(window, QStringLiteral("PairingLinkCancel"));
        QVERIFY(cancel);
        click(window, cancel);
        // The question goes with the request.
        QTRY_VERIFY(!question || !question->property("visible").toBool());
        // Cancel must end the request itself, not just hide the dialog.
        QVERIFY(!h->app->links().showsPairingQuestion());
        // The journal is new with this test's harness, so an empty one means that neither asking
        // nor cancelling made a call it records.
        QVERIFY(h->journal->isEmpty());
        awaitTask(MatrixCredentialStore::deleteCredentials());
    }
};

// Supplies main(), creates the application object and runs the private slots in the order they are
// declared. The class with Q_OBJECT is defined in a .cpp, so the generated moc code has to be
// included after it or the program does not link.
QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
