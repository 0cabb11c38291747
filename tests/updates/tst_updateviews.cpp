/*
 * Loads the update views in real windows and checks them from the outside: the texts on screen,
 * mouse clicks and the Escape key. show() wraps a piece of QML in a window whose views reach the
 * bench's updater and policy by name; the helpers then walk the item tree for visible texts and
 * named items. After a click or key, the tests look both at the view and at what the bench
 * recorded, so the whole path from button to updater is covered. The window, its engine and the
 * bench must be torn down in that order. Saved screenshots are not compared with anything.
 */
#include "chat/Symbols.h"
#include "updates/MacUpdater.h"

#include "FakeHttpServer.h"
#include "QmlObjects.h"
#include "UpdaterBench.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFontMetricsF>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>
#include <optional>

// Statically linked QML plugins have to be imported by name, or the import statements in
// windowAround() could not be resolved.
Q_IMPORT_QML_PLUGIN(Kestrel9_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

using State = MacUpdaterState;


namespace {

// A window holding `body`, whose views find the test's updater and version policy as
// `testUpdater` and `testPolicy`.
QByteArray windowAround(const QByteArray &body, int width = 640, int height = 420)
{
    // The body is pasted in unchanged as the window's children. The imports are fixed here, so a
    // test can name the update views without importing anything itself.
    return "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Theme\nimport Kestrel9.Updates\n"
           "Window {\n    width: " + QByteArray::number(width) + "; height: " + QByteArray::number(height)
        + "\n    color: Theme.background\n" + body + "\n}\n";
}

// Every text item under `item` that is on screen (visible all the way up).
void collectTexts(QQuickItem *item, QList<QQuickItem *> &texts)
{
    // isVisible() is also false for an item under a hidden parent, so cutting off the whole branch
    // here loses no text.
    if (!item->isVisible())
        return;
    // Matched by class name because Qt has no public header for the Text item's C++ class.
    if (item->inherits("QQuickText"))
        texts.append(item);
    // A parent comes before its children and siblings keep their childItems() order. The tests
    // compare whole lists, so this order is part of what they expect.
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// Returns the texts in tree order. An open popup's texts are found too, since it sits in the
// window's own item tree.
QStringList shownTexts(QQuickWindow *window)
{
    QList<QQuickItem *> texts;
    collectTexts(window->contentItem(), texts);
    QStringList shown;
    for (QQuickItem *text : texts)
        shown.append(text->property("text").toString());
    return shown;
}

// Looked up in the catalogue instead of written out, so the tests do not depend on the character
// behind a symbol.
QString arrowUpCircle()
{
    return Symbols::glyph(QStringLiteral("arrow.up.circle"));
}

// The filled symbol: its disc, then the arrow cut out of it.
QStringList arrowUpCircleFill()
{
    // Two separate texts make up the one symbol, which is why each list expected from the gate
    // begins with two entries.
    return {Symbols::glyph(QStringLiteral("arrow.up.circle.fill")), Symbols::cutOutGlyph(QStringLiteral("arrow.up.circle.fill"))};
}

QString xmark()
{
    return Symbols::glyph(QStringLiteral("xmark"));
}

// Texts that would be read as markup: every text on screen but the symbols (one glyph each, from
// the catalogue) must be plain.
QStringList textsNotPlain(QQuickWindow *window)
{
    QList<QQuickItem *> texts;
    collectTexts(window->contentItem(), texts);
    QStringList found;
    for (QQuickItem *text : texts) {
        const QString content = text->property("text").toString();
        // A Text left at its default format guesses whether its content is markup, so anything but
        // PlainText is reported. The two symbols are excused by their content, not by which item
        // shows them.
        if (text->property("textFormat").toInt() != Qt::PlainText && content != arrowUpCircle() && content != xmark())
            found.append(content);
    }
    return found;
}

// Searches depth first and returns the first match. Null means either that the item does not exist
// or that it or a parent is hidden; item() below tells the two apart.
QQuickItem *findVisible(QQuickItem *root, const QString &objectName)
{
    if (!root->isVisible())
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findVisible(child, objectName))
            return found;
    return nullptr;
}

void clickOn(QQuickWindow *window, QQuickItem *item)
{
    // mouseClick() takes window coordinates, so the item's centre is mapped out of its own. The
    // item must not be null, as its size is read at once.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// Saves what the window shows as build/tests/updates/artefacts/<name>.png, for a person to look at.
void saveWindowArtefact(QQuickWindow *window, const QString &name)
{
    // An empty result counts as a failure. QVERIFY returns only from this helper, so the test is
    // marked as failed but its remaining steps still run.
    QVERIFY(!saveArtefact(window->grabWindow(), name + QStringLiteral(".png")).isEmpty());
}

// The gate's text when no message is given, spelled out here so that a change of wording in the
// view fails the tests.
const QString builtInMessage = QStringLiteral("This version of kestrel9 is no longer supported. Please update to continue.");

} // namespace

class TestUpdateViews : public QObject
{
    Q_OBJECT

    TestHome home;
    RegistrarTestSetup setup{home};
    std::optional<UpdaterBench> bench;
    // Declared after the bench and before the root, so that even without cleanup() the root is
    // destroyed first, then the engine, then the bench its context points into.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;

    // Shows `body` in a window over the test's updater and policy; null when it does not load.
    QQuickWindow *show(const QByteArray &body, int width = 640, int height = 420)
    {
        engine = std::make_unique<QQmlEngine>();
        // Set before the window is created, so that its bindings find both names when they are
        // first evaluated. The context does not take ownership; the bench keeps both objects.
        engine->rootContext()->setContextProperty("testUpdater", bench->updater.get());
        engine->rootContext()->setContextProperty("testPolicy", bench->policy.get());
        root = createFromQml(*engine, windowAround(body, width, height));
        return showWindow(root.get());
    }

    // The gate of a forced update of version 2.0, with its controls over the test's updater.
    QQuickWindow *showForcedGate()
    {
        // The recommended version is fixed at 2.0, so callers put the updater in a state for 2.0
        // to keep the two in step.
        return show("UpgradeRequiredView { anchors.fill: parent; recommended: '2.0';"
                    " showMacInstallAction: true; updater: testUpdater }");
    }

    // The popup alone, come up for a staged 1.3; null when it did not.
    QQuickWindow *showOpenedPopup()
    {
        // The popup is loaded while nothing is staged and comes up only on the stage() below, so
        // opening is tested as a reaction to the updater.
        QQuickWindow *window = show("UpdateAvailablePopup { updater: testUpdater }");
        QObject *popup = window ? root->findChild<QObject *>("UpdateAvailablePopup") : nullptr;
        if (!popup)
            return nullptr;
        bench->stage("1.3");
        // Waits for "opened", not "visible": a popup is visible while still coming in, and opened
        // once it has fully arrived, when its buttons can be clicked.
        return waitUntil([popup] { return popup->property("opened").toBool(); }) ? window : nullptr;
    }

    // Finds an item by name whether or not it is visible, so null here means that it has not been
    // built.
    QQuickItem *item(const char *name) const { return root->findChild<QQuickItem *>(name); }

private slots:
    void init() { bench.emplace(setup); }

    void cleanup()
    {
        root.reset();
        engine.reset();
        bench.reset();
    }

    void theGateWithNothingGiven()
    {
        QQuickWindow *window = show("UpgradeRequiredView { anchors.fill: parent }");
        QVERIFY(window);

        // The whole list is compared, so this also shows that no "Latest version" line appears
        // when no version is recommended.
        QCOMPARE(shownTexts(window), arrowUpCircleFill() + QStringList({"Update Required", builtInMessage}));
        QVERIFY(!findVisible(window->contentItem(), "updateNowButton"));
        QVERIFY(!findVisible(window->contentItem(), "progress"));
        saveWindowArtefact(window, "gate-nothing-given");
    }

    void theGateShowsTheGivenTextsButNeverTheMinimum()
    {
        QQuickWindow *window = show("UpgradeRequiredView { anchors.fill: parent; minVersion: '7.7.7-minimum';"
                                    " recommended: '2.1'; message: 'Ask your admin.' }");
        QVERIFY(window);

        // Comparing the complete list is what proves that the minimum is absent: "7.7.7-minimum"
        // anywhere on the gate would be one text too many. The given message also replaces the
        // built-in one.
        QCOMPARE(shownTexts(window),
                 arrowUpCircleFill() + QStringList({"Update Required", "Ask your admin.", "Latest version 2.1"}));
        saveWindowArtefact(window, "gate-policy");
    }

    void theGateFollowsTheUpdaterState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("controlTexts");
        QTest::addColumn<QString>("screenshot");
        // The same text serves forced, downloading and verifying, so the gate does not tell these
        // three apart.
        const QStringList progress{"Downloading update…"};
        const QStringList retry{"Update failed. Please retry.", "Retry"};
        QTest::newRow("forced") << State::forced("2.0") << progress << "gate-forced";
        QTest::newRow("downloading") << State::downloading("2.0", 0) << progress << "gate-downloading";
        // The empty name means that no screenshot is saved for this row.
        QTest::newRow("verifying") << State::verifying("2.0") << progress << "";
        QTest::newRow("readyToInstall") << State::readyToInstall("2.0") << QStringList{"Update Now"} << "gate-ready";
        // The reason in the state is not among the expected texts: the gate shows its own general
        // sentence instead.
        QTest::newRow("failed") << State::failed("Update verification failed (sha256).") << retry << "gate-failed";
        QTest::newRow("forced after a failed verification")
            << State::forcedAfterFailedVerification("2.0") << retry << "gate-forced-verification-failed";
    }

    void theGateFollowsTheUpdaterState()
    {
        QFETCH(State, state);
        QFETCH(QStringList, controlTexts);
        QFETCH(QString, screenshot);
        // Set before the window exists, so the gate has to show the right controls from its first
        // evaluation, without waiting for a change.
        bench->updater->setStateForTesting(state);
        QQuickWindow *window = showForcedGate();
        QVERIFY(window);

        const QStringList texts = shownTexts(window);
        // The first five texts are the same in every row: two for the symbol, then title, message
        // and version.
        QCOMPARE(texts.mid(0, 5),
                 arrowUpCircleFill() + QStringList({"Update Required", builtInMessage, "Latest version 2.0"}));
        // Whatever follows the fifth text belongs to the controls. Comparing the whole rest
        // catches a leftover from another state, such as Retry beside Update Now.
        QCOMPARE(texts.mid(5), controlTexts);
        if (!screenshot.isEmpty())
            saveWindowArtefact(window, screenshot);
    }

    void updateNowRelaunchesFromTheForceScreen()
    {
        bench->updater->setStateForTesting(State::readyToInstall("2.0"));
        QQuickWindow *window = showForcedGate();
        QVERIFY(window);
        QQuickItem *button = findVisible(window->contentItem(), "updateNowButton");
        QVERIFY(button);
        // Accessible.name is an attached property, which QObject::property() cannot read.
        // QQmlProperty resolves it through the imports of the button's own context.
        QCOMPARE(QQmlProperty(button, "Accessible.name", qmlContext(button)).read().toString(),
                 QString("Update now to version 2.0"));

        clickOn(window, button);
        QCOMPARE(bench->relaunchSurfaces(), QStringList{"force_screen"});
    }

    // A mandatory update whose verification failed: the Retry button asks the registrar again.
    void retryOnTheGateRunsACheck()
    {
        bench->updater->setStateForTesting(State::forcedAfterFailedVerification("2.0"));
        QQuickWindow *window = showForcedGate();
        QVERIFY(window);
        QQuickItem *retry = findVisible(window->contentItem(), "retryButton");
        QVERIFY(retry);

        clickOn(window, retry);

        // No answer is set in this test, so the bench's default one applies, and it ends the
        // forced state.
        QVERIFY(waitUntil([this] { return bench->updater->state() == State::upToDate(); }));
        QCOMPARE(bench->updateChecks(), 1);
    }

    void thePopupStaysAfterAppearingAndLaterKeepsThePill()
    {
        // Popup and pill share one updater in one window, so the effect of "Later" on each can be
        // seen side by side.
        QQuickWindow *window = show("UpdateAvailablePopup { updater: testUpdater }\n"
                                    "UpdatePill { updater: testUpdater; width: 240; anchors.bottom: parent.bottom }");
        QVERIFY(window);
        auto *popup = root->findChild<QObject *>("UpdateAvailablePopup");
        QVERIFY(popup);
        QVERIFY(!popup->property("visible").toBool());
        // Until it comes up, the sheet's contents are not built.
        QVERIFY(!root->findChild<QObject *>("relaunchButton"));
        QVERIFY(!root->findChild<QObject *>("laterButton"));

        bench->stage("1.3");
        QTRY_VERIFY(popup->property("opened").toBool());
        // Nothing in the test calls appeared(); the view itself has to report that it came up.
        QCOMPARE(bench->updater->popupShownVersions(), QSet<QString>{"1.3"});
        QVERIFY(!bench->updater->shouldShowPopup());
        QVERIFY(popup->property("visible").toBool()); // marked shown, still on screen
        QVERIFY(shownTexts(window).contains("kestrel9 1.3 has been downloaded and verified. Relaunch to update."));
        saveWindowArtefact(window, "popup");

        QQuickItem *later = findVisible(window->contentItem(), "laterButton");
        QVERIFY(later);
        clickOn(window, later);
        // Closing may run a transition, so the popup is given time to leave before the counts are
        // read.
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(bench->eventCount("macos_update_popup_dismissed"), 1);
        QVERIFY(bench->relaunchSurfaces().isEmpty());
        QVERIFY(findVisible(window->contentItem(), "pillButton"));
        saveWindowArtefact(window, "pill");
    }

    void escapeClosesThePopupAsLaterDoes()
    {
        QQuickWindow *window = showOpenedPopup();
        QVERIFY(window);
        auto *popup = root->findChild<QObject *>("UpdateAvailablePopup");
        // Key events need an active window, so without this Escape might never reach the popup.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));

        QTest::keyClick(window, Qt::Key_Escape);

        QTRY_VERIFY(!popup->property("visible").toBool());
        QVERIFY(bench->updater->popupDismissedThisSession());
        // One event, the same record that the Later button leaves.
        QCOMPARE(bench->eventCount("macos_update_popup_dismissed"), 1);
    }

    void relaunchNowLeavesFromThePopup()
    {
        QQuickWindow *window = showOpenedPopup();
        QVERIFY(window);
        auto *popup = root->findChild<QObject *>("UpdateAvailablePopup");

        clickOn(window, findVisible(window->contentItem(), "relaunchButton"));

        // Checked at once, as the relaunch happens within the click; only the popup's
        // disappearance below has to be waited for.
        QCOMPARE(bench->relaunchSurfaces(), QStringList{"popup"});
        QTRY_VERIFY(!popup->property("visible").toBool());
        QVERIFY(!bench->updater->popupDismissedThisSession());
    }

    void thePillTakesNoSpaceUnlessReady()
    {
        // A Column is as high as the children it lays out, so its height measures the space that
        // the pill takes up.
        QQuickWindow *window = show("Column { objectName: 'column'; width: 240\n"
                                    "    UpdatePill { updater: testUpdater; width: parent.width } }");
        QVERIFY(window);
        QQuickItem *column = item("column");
        QCOMPARE(column->height(), 0.0);
        // Nor is its button built.
        QVERIFY(!item("pillButton"));

        bench->updater->setStateForTesting(State::readyToInstall("2.0"));
        QTRY_VERIFY(column->height() > 0);
        QVERIFY(item("pillButton"));
        // Leaving the ready state must undo both effects. The height and the removal of the button
        // are each waited for, since layout and deletion can come after the state change.
        bench->updater->setStateForTesting(State::forced("2.0"));
        QTRY_COMPARE(column->height(), 0.0);
        QTRY_VERIFY(!item("pillButton"));
    }

    // The version is never cut: a pill too narrow for it on one line takes more lines.
    void aLongVersionWrapsRatherThanHide()
    {
        // Sixty digits without a space or dash, far more than 240 pixels can hold on one line.
        const QString version = QString(60, QChar('9'));
        bench->updater->setStateForTesting(State::readyToInstall(version));
        QQuickWindow *window = show("UpdatePill { updater: testUpdater; width: 240 }");
        QVERIFY(window);
        QQuickItem *text = findVisible(window->contentItem(), "pillText");
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), "Relaunch to update " + version);
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->property("lineCount").toInt() >= 2);
        // The pill has to grow with its text, or the extra lines would spill out of it.
        QVERIFY(item("UpdatePill")->height() >= text->height());
    }

    void theBannerFollowsThePolicyAndStaysClosed()
    {
        // The banner gets everything from outside: the model decides whether it shows and which
        // version it names, and the banner's dismiss signal is passed back to the model. The test
        // therefore covers this wiring as well as the banner.
        QQuickWindow *window = show("UpgradeBannerModel { id: nag; versionPolicy: testPolicy }\n"
                                    "UpgradeRecommendedBanner { width: parent.width; visible: nag.shown;"
                                    " recommendedVersion: nag.recommendedVersion; onDismiss: nag.dismiss() }",
                                    640, 80);
        QVERIFY(window);
        QVERIFY(!findVisible(window->contentItem(), "UpgradeRecommendedBanner"));

        bench->answerPolicy({{"action", "recommend_upgrade"}, {"recommended", "1.5"}, {"message", "not shown"}});
        QTRY_VERIFY(findVisible(window->contentItem(), "UpgradeRecommendedBanner"));
        // Comparing all the texts shows that the policy's message is left out of the banner.
        QCOMPARE(shownTexts(window), (QStringList{arrowUpCircle(), "Update available", "Recommended version 1.5",
                                                  xmark()}));
        saveWindowArtefact(window, "banner");

        clickOn(window, findVisible(window->contentItem(), "closeButton"));
        QTRY_VERIFY(!findVisible(window->contentItem(), "UpgradeRecommendedBanner"));
        bench->answerPolicy({{"action", "recommend_upgrade"}, {"recommended", "1.6"}});
        QVERIFY(!findVisible(window->contentItem(), "UpgradeRecommendedBanner"));
    }

    void theBannerWithoutAVersion()
    {
        QQuickWindow *window = show("UpgradeRecommendedBanner { width: parent.width }", 640, 80);
        QVERIFY(window);
        // Without a version its line is missing altogether, not present as an empty text: three
        // texts instead of four.
        QCOMPARE(shownTexts(window), (QStringList{arrowUpCircle(), "Update available", xmark()}));
    }

    // Texts from a server are shown as they are: markup in them stays text and loads nothing. A rich
    // text beside them proves the listener would have seen a request.
    void serverTextsShowLiterally()
    {
        // Has to listen before the markup is built, because its address goes into the image
        // source.
        FakeHttpServer listener;
        QVERIFY(listener.listen());
        // Stripping the trailing slash and adding one gives exactly one slash, however the base
        // address ends. The attribute has no quotes, so the markup fits inside the single-quoted
        // QML string below.
        const QString markup = QStringLiteral("<img src=%1x>").arg(listener.baseUrl().toString(QUrl::StripTrailingSlash) + "/");
        // The markup takes two routes: through the policy and its model to the banner, and as
        // plain property values to the gate.
        bench->answerPolicy({{"action", "recommend_upgrade"}, {"recommended", markup}});
        bench->updater->setStateForTesting(State::readyToInstall(QStringLiteral("1.3")));
        const QByteArray quoted = "'" + markup.toUtf8() + "'";
        QQuickWindow *window = show("Column { width: parent.width\n"
                                    "  UpgradeRequiredView { width: parent.width; height: 260; message: " + quoted
                                        + "; recommended: " + quoted + " }\n"
                                    "  UpgradeBannerModel { id: nag; versionPolicy: testPolicy }\n"
                                    "  UpgradeRecommendedBanner { width: parent.width; recommendedVersion: nag.recommendedVersion }\n"
                                    "}\n"
                                    "Text { objectName: 'control'; visible: false; textFormat: Text.RichText }",
                                    640, 360);
        QVERIFY(window);

        const QStringList texts = shownTexts(window);
        // A Text returns its source string even when it renders it as markup, so these three lines
        // show only that the strings arrived whole. The format check after them is what shows that
        // they are not interpreted.
        QVERIFY(texts.contains(markup));
        QVERIFY(texts.contains("Latest version " + markup));
        QVERIFY(texts.contains("Recommended version " + markup));
        QCOMPARE(textsNotPlain(window), QStringList());
        saveWindowArtefact(window, "server-text-literal");

        // Filled in only now, after the views have been checked, so the control cannot add a
        // request of its own any earlier.
        item("control")->setProperty("text", QStringLiteral("<img src=\"%1control\">").arg(listener.baseUrl().toString(QUrl::StripTrailingSlash) + "/"));
        item("control")->setVisible(true);
        QVERIFY(waitUntil([&listener] { return !listener.requests().isEmpty(); }));
        // The views' markup asks for /x and the control for /control. A single request, for
        // /control, therefore means that none of the views loaded the image.
        QCOMPARE(listener.requests().size(), 1);
        QCOMPARE(listener.requests().constFirst().path(), QByteArray("/control"));
    }
};

QTEST_MAIN(TestUpdateViews)
#include "tst_updateviews.moc"
