/*
 * Exercises the pairing screen and the consent sheet through loaded QML, checking both what is
 * drawn and what the models and consent record hold afterwards. init builds a fresh consent record
 * and telemetry, a test loads its QML, and from then on items are found by object name with
 * shown(), while models are read through the items' "model" properties. Models change at once but
 * items follow later, so tests call rendered() or waitUntil() before looking at items that should
 * have appeared or gone. cleanup closes the window before the consent objects go.
 */
#include "onboarding/EnterPairingCodeModel.h"
#include "onboarding/LegalConsent.h"
#include "onboarding/PairingEntryModel.h"
#include "onboarding/QRCameraModel.h"

#include "chat/Symbols.h"

#include "ConsentRig.h"
#include "ScreenWindow.h"
#include "TestHome.h"
#include "WaitUntil.h"
#include "WindowSizes.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// QML modules linked statically are found at run time only if their plugin class is referenced,
// which is what these lines do. Without them the linker may drop a plugin and the QML fails to
// load.
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

// The pairing-code screen and the re-consent sheet in an offscreen window of the application's size,
// driven by keys and clicks, over a consent record and telemetry of the test's own. Setting
// K9_SCREENSHOT_DIR keeps a picture of each state there.
class TestPairingCodeScreen : public QObject, private ConsentRig, private ScreenWindow
{
    Q_OBJECT

    TestHome home;
    // Numbers the settings files. init runs before each test function and each data row, so no run
    // reads consent that an earlier one stored.
    int testNumber = 0;

    // Loads the screen, then sets the error and telemetry on the loaded object, and renders last
    // so that a picture taken next shows them. The load has to succeed first, because screen() and
    // screenModel() go through the root object. Wrap the call in QVERIFY, since false means that
    // nothing usable is on screen.
    bool showScreen(const QString &errorMessage = {})
    {
        if (!show("property alias view: screen\n"
                  "EnterPairingCodeView { id: screen; anchors.fill: parent }"))
            return false;
        screen()->setProperty("errorMessage", errorMessage);
        screenModel()->setTelemetry(telemetry.get());
        return rendered();
    }

    QObject *screen() const { return root->property("view").value<QObject *>(); }
    EnterPairingCodeModel *screenModel() const
    {
        return screen()->property("model").value<EnterPairingCodeModel *>();
    }
    // Null while the entry is not shown, as when the help menu has taken its place. Tests that use
    // the result without a check must have the entry on screen.
    PairingEntryModel *entryModel() const
    {
        QQuickItem *entry = shown(QStringLiteral("pairingEntry"));
        return entry ? entry->property("model").value<PairingEntryModel *>() : nullptr;
    }

    // The boxes as the user reads them.
    QString boxes() const
    {
        QString digits;
        // Joins the six boxes from left to right. Empty boxes add nothing, so a field holding
        // three digits reads "123", and a box that is not shown also adds nothing, which makes the
        // comparison fail instead of dereferencing null.
        for (int i = 0; i < 6; ++i) {
            QQuickItem *box = shown(QStringLiteral("codeBox%1").arg(i));
            digits += box ? itemNamed(box, QStringLiteral("codeBoxText"))->property("text").toString() : QString();
        }
        return digits;
    }

private slots:
    void init() { setUpSharedConsent(home.path() + QStringLiteral("/defaults-%1.ini").arg(++testNumber)); }

    void cleanup()
    {
        // The window goes first because showScreen handed its model a raw pointer to the rig's
        // telemetry, which must not outlive the rig's objects.
        close();
        tearDownSharedConsent();
    }

    void everySymbolOfTheScreenHasAGlyph_data()
    {
        QTest::addColumn<QString>("name");
        // The help's symbols as well.
        for (const char *name : {"qrcode.viewfinder", "questionmark.circle", "checkmark.square.fill", "square",
                                 "chevron.left", "chevron.right", "doc.on.doc", "checkmark", "person.bubble.fill"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolOfTheScreenHasAGlyph()
    {
        QFETCH(QString, name);
        const QRawFont font(Symbols::fontResourcePath(), 16);
        const QString glyph = Symbols::glyph(name);
        // Exactly one UTF-16 unit, because the next check looks at the first unit alone. An empty
        // string or a surrogate pair would make that check meaningless.
        QCOMPARE(glyph.size(), 1);
        // QRawFont asks this one font file and does no fallback, so a symbol missing from it
        // cannot be hidden by a system font that has it.
        QVERIFY2(font.supportsCharacter(glyph.at(0)), qPrintable(name));
    }

    void emptyScreenTakesTypingAtOnce()
    {
        QVERIFY(showScreen());
        // No click comes before this: the field must take focus by itself, or the keys typed below
        // would go nowhere.
        QVERIFY(shown(QStringLiteral("pairingCodeField"))->hasActiveFocus());
        QVERIFY(!shown(QStringLiteral("errorBlock")));
        QVERIFY(shown(QStringLiteral("consentRow")));
        QVERIFY(!shown(QStringLiteral("pairButton"))->isEnabled());
        keepPicture(QStringLiteral("pairing-code-empty"));

        // The letter is dropped, so four keys leave 123. Of the next four, 4, 5 and 6 fill the
        // remaining boxes and 7 finds the code full, leaving 123456.
        type("12a3");
        QCOMPARE(boxes(), QStringLiteral("123"));
        type("4567");
        QCOMPARE(boxes(), QStringLiteral("123456"));
        QCOMPARE(entryModel()->codeText(), QStringLiteral("123456"));
    }

    void firstCodeWithTheTickedBox()
    {
        QVERIFY(showScreen());
        // screen() is a plain QObject here, so the signal is named by string, there being no
        // member pointer to use. The spy is made before typing so that a submit by the sixth digit
        // would be counted too.
        QSignalSpy submitted(screen(), SIGNAL(submit(QString)));
        type("123456");
        QVERIFY(!shown(QStringLiteral("pairButton"))->isEnabled());
        // Return must be refused just as the disabled button is: the code is complete but the box
        // is unticked.
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(submitted.isEmpty());

        QVERIFY(click(QStringLiteral("consentBox")));
        QVERIFY(entryModel()->agreeChecked());
        QVERIFY(shown(QStringLiteral("pairButton"))->isEnabled());
        keepPicture(QStringLiteral("pairing-code-filled"));

        QVERIFY(click(QStringLiteral("pairButton")));
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted.constFirst().constFirst().toString(), QStringLiteral("123456"));
        QVERIFY(consent->accepted());
        // Lets the screen catch up with the stored consent before asking whether the row has gone.
        QVERIFY(rendered());
        QVERIFY(!shown(QStringLiteral("consentRow")));
        QVERIFY(!shown(QStringLiteral("pairingCodeField"))->hasActiveFocus());
        // A second press is a repeat.
        QVERIFY(click(QStringLiteral("pairButton")));
        // Consent is on record by now, so what stops this press is that the same code was already
        // handed on, not a missing tick.
        QCOMPARE(submitted.size(), 1);
    }

    void pastedLinkWithConsentOnRecord()
    {
        // Recorded before the screen loads, so the row is absent from the start and a complete
        // code needs no tick.
        consent->recordConsent(2);
        QVERIFY(showScreen());
        QVERIFY(!shown(QStringLiteral("consentRow")));
        QSignalSpy submitted(screen(), SIGNAL(submit(QString)));
        QGuiApplication::clipboard()->setText(QStringLiteral("kestrel9://pair?code=654321"));
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(boxes(), QStringLiteral("654321"));
        // The paste alone submits; neither Return nor Pair was pressed. The digit in the link's
        // scheme is not taken, only the value of its code item.
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted.constFirst().constFirst().toString(), QStringLiteral("654321"));
    }

    void errorShowsBelowPair()
    {
        QVERIFY(showScreen(QStringLiteral("Invalid pairing code.")));
        QQuickItem *error = shown(QStringLiteral("errorBlock"));
        QVERIFY(error);
        // Both positions are mapped to the scene because the two items may have different parents,
        // whose own coordinates could not be compared.
        QVERIFY(error->mapToScene({0, 0}).y() > shown(QStringLiteral("pairButton"))->mapToScene({0, 0}).y());
        // Plain text keeps any markup in an error message from being interpreted; it is shown as
        // written.
        QCOMPARE(itemNamed(error, QStringLiteral("errorText"))->property("textFormat").toInt(), int(Qt::PlainText));
        type("482");
        keepPicture(QStringLiteral("pairing-code-error"));
    }

    void needHelpSwapsTheCard()
    {
        QVERIFY(showScreen(QStringLiteral("Invalid pairing code.")));
        QVERIFY(click(QStringLiteral("needHelpButton")));
        // Read straight after the click, without rendering: the route is the model's own state,
        // and the swapped card follows from it.
        QCOMPARE(screenModel()->helpRoute(), EnterPairingCodeModel::HelpRoute::Menu);
        QCOMPARE(analytics->named(QStringLiteral("help_menu_opened")).size(), 1);
        QCOMPARE(analytics->named(QStringLiteral("help_menu_opened")).constFirst().properties.value("source"),
                 QVariant(QStringLiteral("setup")));
        QVERIFY(rendered());
        QVERIFY(shown(QStringLiteral("helpMenu")));
        // No entry: neither the error nor typing reaches it.
        QVERIFY(!shown(QStringLiteral("errorBlock")));
        QVERIFY(!shown(QStringLiteral("pairingEntry")));
        keepPicture(QStringLiteral("pairing-code-help"));

        QVERIFY(click(QStringLiteral("helpBackButton")));
        QVERIFY(rendered());
        QCOMPARE(screenModel()->helpRoute(), EnterPairingCodeModel::HelpRoute::None);
        // The message was set on the screen and not on the entry, so it is back once the entry
        // returns. The event count below stays at 1, since going back is not another opening.
        QVERIFY(shown(QStringLiteral("errorBlock")));
        QCOMPARE(analytics->named(QStringLiteral("help_menu_opened")).size(), 1);
    }

    void scanQrOpensTheSheetUntilBack()
    {
        QVERIFY(showScreen());
        QVERIFY(click(QStringLiteral("scanButton")));
        QVERIFY(screenModel()->showScanner());
        // showScanner is already true here, but the sheet's items take time to appear, hence the
        // wait. The camera view is awaited separately below.
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("scannerBackButton")) != nullptr; }));
        keepPicture(QStringLiteral("pairing-code-scanner"));
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("cameraView")) != nullptr; }));
        // A QPointer turns null when its object is deleted. That lets the end of the test see the
        // camera model go, where a raw pointer would be left dangling.
        const QPointer<QRCameraModel> camera = shown(QStringLiteral("cameraView"))->property("model").value<QRCameraModel *>();
        QVERIFY(camera && camera->isActive());
        QVERIFY(click(QStringLiteral("scannerBackButton")));
        QVERIFY(!screenModel()->showScanner());
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("scannerBackButton")) == nullptr; }));
        // The closed sheet keeps no camera.
        QVERIFY(waitUntil([&] { return camera.isNull(); }));
    }

    void scanFromHelpReturnsWithTheSheetOpen()
    {
        QVERIFY(showScreen());
        // Calls the model directly to check that scanFromHelp does two things in one step: it
        // leaves the help for the entry and opens the scanner sheet over it.
        screenModel()->openHelp();
        screenModel()->scanFromHelp();
        QVERIFY(rendered());
        QVERIFY(shown(QStringLiteral("pairingEntry")));
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("scannerBackButton")) != nullptr; }));
    }

    // The screen at the window's size and at its minimum: the card keeps 20 above and below it, and
    // the focused code entry shows whole, from the boxes to Pair and the error under it.
    void fitsTheWindowWithTheEntryInView_data() { addWindowSizeRows(); }
    void fitsTheWindowWithTheEntryInView()
    {
        QFETCH(QSize, size);
        // Loads the QML itself instead of using showScreen, because the size must be passed and
        // the error has to be there from the first layout.
        QVERIFY(show("property alias view: screen\n"
                     "EnterPairingCodeView { id: screen; anchors.fill: parent; errorMessage: 'Invalid pairing code.' }",
                     size));
        QVERIFY(shown(QStringLiteral("pairingCodeField"))->hasActiveFocus());
        // Waits because bringing the focused entry into view may take more than one frame at the
        // smaller size. All three items must be whole at the same moment.
        QVERIFY(waitUntil([&] {
            return wholeInView(shown(QStringLiteral("codeArea"))) && wholeInView(shown(QStringLiteral("pairButton")))
                && wholeInView(shown(QStringLiteral("errorBlock")));
        }));
        QVERIFY(cardFits(QStringLiteral("pairingCard"), 20));
        keepPicture(QStringLiteral("pairing-code-error") + sizeSuffix(size));
        type("123456");
        QVERIFY(wholeInView(shown(QStringLiteral("pairButton"))));
        keepPicture(QStringLiteral("pairing-code-filled") + sizeSuffix(size));
    }

    void cardStaysWithinItsBounds()
    {
        QVERIFY(showScreen());
        QQuickItem *card = shown(QStringLiteral("pairingCard"));
        // At the default window size the card stands at its widest, 620. In a window 400 wide it
        // takes the width less 48, which is 352.
        QCOMPARE(card->width(), 620.0);
        window->resize(400, 700);
        QVERIFY(rendered());
        QCOMPARE(card->width(), 400.0 - 48);
        QVERIFY(card->mapToScene({0, 0}).y() >= 20);
    }

    void reconsentSheetClosesOnlyByContinue()
    {
        consent->recordConsent(2);
        // Starts the event list empty, so that the single version 3 found at the end can only come
        // from Continue.
        analytics->events.clear();
        QVERIFY(show("property alias modal: sheet\nproperty int accepted: 0\n"
                     "LegalReconsentModal { id: sheet; visible: true; currentTermsVersion: 3; onAccept: accepted++ }"));
        QObject *modal = root->property("modal").value<QObject *>();
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("continueButton")) != nullptr; }));
        QVERIFY(!shown(QStringLiteral("continueButton"))->isEnabled());
        keepPicture(QStringLiteral("legal-reconsent"));

        // Escape and a click near the window's corner are the usual ways to dismiss a popup.
        // Neither may close this sheet while consent is outstanding.
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(rendered());
        QVERIFY(modal->property("visible").toBool());

        // Three clicks tick, untick and tick again, showing that the button follows the box both
        // ways, and leave it ticked for Continue.
        QVERIFY(click(QStringLiteral("consentBox")));
        QVERIFY(shown(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(click(QStringLiteral("consentBox")));
        QVERIFY(!shown(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(click(QStringLiteral("consentBox")));
        keepPicture(QStringLiteral("legal-reconsent-checked"));
        QVERIFY(click(QStringLiteral("continueButton")));

        QCOMPARE(root->property("accepted").toInt(), 1);
        // The sheet's currentTermsVersion of 3 replaces the 2 recorded at the start, and it is
        // announced once.
        QCOMPARE(consent->storedVersion(), 3);
        QCOMPARE(consentVersions(), QVariantList{3});

        // Shown again, it starts unticked.
        modal->setProperty("visible", false);
        // Hiding keeps the same object alive, so the earlier tick would still be there unless
        // showing the sheet cleared it.
        modal->setProperty("visible", true);
        QVERIFY(!modal->property("agreeChecked").toBool());
    }
};

// Creates a GUI application, which the window, key events and clipboard need.
QTEST_MAIN(TestPairingCodeScreen)
#include "tst_pairingcodescreen.moc"
