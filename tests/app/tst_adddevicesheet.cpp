/*
 * Checks the add-device sheet at two levels over one scripted session: the controller alone, and
 * the QML sheet in a real window. A test sets the pairing state on the fake first, then makes a
 * controller or calls `openSheet`, and compares what is shown with the calls the fake recorded.
 * State changes made later reach an open sheet through the same fake. The QR picture passes
 * through the image provider that `openSheet` installs, so a test can replace its maker, and the
 * window's own pixels are decoded to read the link back.
 */
#include "app/AddDeviceSheetController.h"
#include "app/PairingLink.h"
#include "app/PairingQRImage.h"
#include "app/PairingQRImageProvider.h"
#include "platform/AppConfiguration.h"

#include "AppWindow.h"
#include "FakeShellSession.h"
#include "QmlObjects.h"
#include "QrDecoding.h"
#include "TestHome.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

using Phase = DevicePairingState::Phase;
using Area = AddDeviceSheetController::StatusArea;

// Six digits, one for each of the boxes that `codeInBoxes` reads.
const QString code = QStringLiteral("482913");

// Builds a state as the session would hold it: an idle one carries no pair id, any other phase
// carries "p1". `state(Phase::Idle)` therefore has nothing set beyond its phase.
DevicePairingState state(Phase phase, std::optional<QString> pairCode = {}, std::optional<QString> message = {})
{
    return {phase, phase == Phase::Idle ? std::nullopt : std::optional<QString>("p1"), std::move(pairCode),
            std::move(message)};
}

// The sheet alone in a window of its own height, as the settings panel shows it.
const QByteArray sheetQml = R"(
import QtQuick
import QtQuick.Window
import Kestrel9.App
Window {
    property int closes: 0
    width: 460
    height: sheet.implicitHeight
    visible: true
    color: "black"
    AddDeviceSheet {
        id: sheet
        anchors.fill: parent
        onClose: closes++
    }
}
)";

} // namespace

// The add-device sheet over a scripted pairing state: what each phase shows, when it asks the
// session for a code, its button, and the QR code it draws (read back with zxing-cpp). Screenshots
// land beside the test program ("artefacts") for a person to look at; nothing compares pixels.
class TestAddDeviceSheet : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared before the engine and the window so that it outlives both; members are destroyed in
    // reverse order.
    FakeShellSession pairing;
    // Stands before `root` for the same reason: QML objects must go before the engine that made
    // them.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;

    // The sheet's window over `pairing`, its QR images from `maker` (the product's when empty).
    QQuickWindow *openSheet(PairingQRImageProvider::Maker maker = {})
    {
        // The old window goes before its engine is replaced. A second call within a test thus
        // gives a fresh sheet over the same `pairing`, whose recorded calls carry on.
        root.reset();
        engine = std::make_unique<QQmlEngine>();
        // Installed before the QML is created, so that the provider is there when the sheet first
        // asks for its picture.
        PairingQRImageProvider::install(*engine, std::move(maker));
        root = createFromQml(*engine, sheetQml);
        // Null when the QML does not load; callers check it before they look for items.
        return root ? showWindow(root.get()) : nullptr;
    }

    QQuickItem *item(QQuickWindow *window, const QString &name) { return itemNamed(window->contentItem(), name); }

    bool shows(QQuickWindow *window, const QString &name)
    {
        // An item that is not found counts as not shown. `isVisible` also takes the parents into
        // account, so an item inside a hidden area is not shown either.
        QQuickItem *found = item(window, name);
        return found && found->isVisible();
    }

    // Joins the text of the first child of "codeBox0" to "codeBox5": boxes holding 4, 8, 2, 9, 1
    // and 3 give "482913". A missing or childless box gives an empty string instead of a partial
    // code, so the comparison fails plainly.
    QString codeInBoxes(QQuickWindow *window)
    {
        QString shown;
        for (int index = 0; index < 6; ++index) {
            QQuickItem *box = item(window, QStringLiteral("codeBox") + QString::number(index));
            if (!box || box->childItems().isEmpty())
                return {};
            shown += box->childItems().constFirst()->property("text").toString();
        }
        return shown;
    }

    void click(QQuickWindow *window, const QString &name)
    {
        QQuickItem *target = item(window, name);
        QVERIFY(target);
        // Aims at the middle of the item's width, 10 below its top edge, in scene coordinates,
        // which is what a click on the window needs.
        QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene({target->width() / 2, 10}).toPoint());
    }

    void save(QQuickWindow *window, const QString &name)
    {
        QTest::qWait(100); // the spinner turns, for the picture only
        // An empty result means that the picture was not saved, and that fails the test.
        QVERIFY(!saveArtefact(window->grabWindow(), name + QStringLiteral(".png")).isEmpty());
    }

private slots:
    void init()
    {
        // The fake lives as long as the test object, so the state and the calls left by the test
        // before have to be cleared.
        pairing.setPairingState({});
        pairing.calls.clear();
        // `openSheet` passes no session to the QML, so the sheet finds the fake through this
        // application-wide instance.
        ShellSession::setAppInstance(&pairing);
    }

    void cleanup()
    {
        // The window and engine go while the instance is still set, so nothing in the sheet is
        // left running without a session.
        root.reset();
        engine.reset();
        ShellSession::setAppInstance(nullptr);
    }

    void whatEachPhaseShows_data()
    {
        QTest::addColumn<DevicePairingState>("shown");
        QTest::addColumn<Area>("area");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QColor>("colour");
        // A default QColor is invalid, which is what the controller has to return for phases
        // without an outcome.
        const QColor none;
        const QColor grey(0x9C, 0xA3, 0xAF);
        // Idle and starting share an area and a label but not the button: it stays enabled at full
        // opacity when idle, and is disabled at 0.65 while starting.
        QTest::newRow("idle") << state(Phase::Idle) << Area::Progress << "Creating..." << true << 1.0 << "" << "" << none;
        QTest::newRow("starting") << state(Phase::Starting) << Area::Progress << "Creating..." << false << 0.65 << ""
                                  << "" << none;
        QTest::newRow("codeReady") << state(Phase::CodeReady, code) << Area::Code << "Done" << true << 1.0 << "" << ""
                                   << none;
        // Pink is for success alone; expired and cancelled are grey and failed is red. "Done" also
        // belongs to success among the outcomes, the other three offering "Try Again".
        QTest::newRow("completed") << state(Phase::Completed, {}, "Device paired.") << Area::Outcome << "Done" << true
                                   << 1.0 << "Device paired" << "checkmark.circle.fill" << QColor(0xEC, 0x48, 0x99);
        QTest::newRow("expired") << state(Phase::Expired) << Area::Outcome << "Try Again" << true << 1.0
                                 << "Code expired" << "clock.badge.exclamationmark" << grey;
        QTest::newRow("cancelled") << state(Phase::Cancelled) << Area::Outcome << "Try Again" << true << 1.0
                                   << "Pairing cancelled" << "xmark.circle.fill" << grey;
        QTest::newRow("failed") << state(Phase::Failed, {}, "Busy") << Area::Outcome << "Try Again" << true << 1.0
                                << "Pairing failed" << "exclamationmark.triangle.fill" << QColor(0xFF, 0x45, 0x3A);
    }

    void whatEachPhaseShows()
    {
        QFETCH(DevicePairingState, shown);
        QFETCH(Area, area);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(double, opacity);
        QFETCH(QString, heading);
        QFETCH(QString, symbol);
        QFETCH(QColor, colour);
        pairing.setPairingState(shown);
        // No window and no `appear` here, so the idle row stays idle and can be checked like the
        // others.
        AddDeviceSheetController controller;
        controller.setSession(&pairing);

        QCOMPARE(controller.phase(), DevicePairingState::rawValue(shown.phase));
        QCOMPARE(controller.statusArea(), area);
        QCOMPARE(controller.buttonLabel(), label);
        QCOMPARE(controller.buttonEnabled(), enabled);
        QCOMPARE(controller.buttonOpacity(), opacity);
        QCOMPARE(controller.outcomeHeading(), heading);
        QCOMPARE(controller.outcomeSymbol(), symbol);
        QCOMPARE(controller.outcomeColor(), colour);
        // Message, code and link are compared with what the state itself yields, so rows without a
        // message or code check the controller's handling of absent values too.
        QCOMPARE(controller.message(), shown.messageText());
        QCOMPARE(controller.code(), shown.codeText());
        QCOMPARE(controller.pairingLink(), PairingLink::addDeviceLink(shown.codeText()));
    }

    // Only an idle pairing is started; any other is shown as the session holds it.
    void openingStartsAPairingOnlyFromIdle_data()
    {
        QTest::addColumn<DevicePairingState>("held");
        QTest::addColumn<QStringList>("calls");
        // The empty list stands for a session that was asked nothing.
        const QStringList nothing;
        QTest::newRow("idle") << state(Phase::Idle) << QStringList{"startDevicePairing"};
        QTest::newRow("starting") << state(Phase::Starting) << nothing;
        QTest::newRow("codeReady") << state(Phase::CodeReady, code) << nothing;
        QTest::newRow("completed") << state(Phase::Completed, {}, "Device paired.") << nothing;
        QTest::newRow("expired") << state(Phase::Expired) << nothing;
        QTest::newRow("cancelled") << state(Phase::Cancelled) << nothing;
        QTest::newRow("failed") << state(Phase::Failed, {}, "Busy") << nothing;
    }

    void openingStartsAPairingOnlyFromIdle()
    {
        QFETCH(DevicePairingState, held);
        QFETCH(QStringList, calls);
        pairing.setPairingState(held);
        // Showing the window is what opens the sheet; the request, if there is one, has been
        // recorded when `openSheet` returns.
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        QCOMPARE(pairing.calls, calls);
        // The idle row is left out because starting moves the fake on to another phase.
        if (held.phase != Phase::Idle)
            QCOMPARE(pairing.devicePairingState(), held);
    }

    void theButtonByPhase_data()
    {
        QTest::addColumn<DevicePairingState>("held");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("closes");
        // The button has two effects: resetting the pairing and closing, or starting again and
        // staying open. While starting it has neither.
        const QStringList reset{"resetDevicePairing"};
        const QStringList start{"startDevicePairing"};
        // An idle pairing is still reset before the sheet closes, though its label reads
        // "Creating...".
        QTest::newRow("idle") << state(Phase::Idle) << reset << true;
        QTest::newRow("starting") << state(Phase::Starting) << QStringList() << false;
        QTest::newRow("codeReady") << state(Phase::CodeReady, code) << reset << true;
        QTest::newRow("completed") << state(Phase::Completed, {}, "Device paired.") << reset << true;
        QTest::newRow("expired") << state(Phase::Expired) << start << false;
        QTest::newRow("cancelled") << state(Phase::Cancelled) << start << false;
        QTest::newRow("failed") << state(Phase::Failed, {}, "Busy") << start << false;
    }

    void theButtonByPhase()
    {
        QFETCH(DevicePairingState, held);
        QFETCH(QStringList, calls);
        QFETCH(bool, closes);
        pairing.setPairingState(held);
        AddDeviceSheetController controller;
        controller.setSession(&pairing);
        QSignalSpy closing(&controller, &AddDeviceSheetController::closeRequested);

        // `appear` was not called, so whatever the fake has recorded comes from the button.
        controller.pressButton();
        QCOMPARE(pairing.calls, calls);
        QCOMPARE(closing.size(), closes ? 1 : 0);
    }

    // Without the reset the state would stay completed, and the next opening would show the old
    // outcome again, since opening starts a pairing from idle alone.
    void doneAfterCompletedLetsTheNextOpeningStartAgain()
    {
        pairing.setPairingState(state(Phase::Completed, {}, "Device paired."));
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        QVERIFY(pairing.calls.isEmpty());
        click(window, QStringLiteral("addDeviceButton"));
        QCOMPARE(pairing.calls, QStringList{"resetDevicePairing"});
        QCOMPARE(root->property("closes").toInt(), 1);
        QCOMPARE(pairing.devicePairingState(), DevicePairingState{});

        // A new window over the same fake: the call list grows to two, the reset from the button
        // and the start from this opening.
        QVERIFY(openSheet());
        QCOMPARE(pairing.calls, (QStringList{"resetDevicePairing", "startDevicePairing"}));
    }

    void whileStartingTheButtonIgnoresClicks()
    {
        // The pairing is idle on opening, so the sheet starts one itself and the fake moves to the
        // starting phase.
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        QCOMPARE(pairing.calls, QStringList{"startDevicePairing"});
        QVERIFY(shows(window, "addDeviceProgress"));
        QQuickItem *button = item(window, "addDeviceButton");
        QCOMPARE(button->property("text").toString(), QStringLiteral("Creating..."));
        QCOMPARE(button->opacity(), 0.65);
        QVERIFY(!button->isEnabled());
        save(window, "add-device-creating");

        // The click goes to the window at the button's place, as a user's would, so it tests that
        // the disabled button really takes no input.
        click(window, "addDeviceButton");
        QCOMPARE(pairing.calls, QStringList{"startDevicePairing"});
        QCOMPARE(root->property("closes").toInt(), 0);
    }

    void theCodeShowsAsAQrCodeOfThePairingLinkAndInBoxes()
    {
        pairing.setPairingState(state(Phase::CodeReady, code));
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        QVERIFY(shows(window, "addDeviceCode"));
        QVERIFY(!shows(window, "addDeviceProgress"));
        QVERIFY(!shows(window, "addDeviceOutcome"));
        // The picture may arrive after the window is up, hence a check that is repeated until it
        // passes or times out.
        QTRY_VERIFY(shows(window, "pairingQRImage"));
        QVERIFY(!shows(window, "pairingQRPlaceholder"));
        QCOMPARE(codeInBoxes(window), code);
        QCOMPARE(item(window, "addDeviceButton")->property("text").toString(), QStringLiteral("Done"));

        // The picture on screen, 190 points square, reads back as exactly the link.
        const std::optional<DecodedQr> decoded = decodeQr(window->grabWindow());
        // Searches the whole window, boxes and button included, because the code does not stand
        // alone in this picture.
        QVERIFY(decoded);
        // The host comes from the configuration, so the expected link follows it; the path and
        // query are fixed.
        QCOMPARE(decoded->text, "https://" + AppConfiguration::value(AppConfiguration::Key::PairingHost) + "/?code=482913");
        QCOMPARE(item(window, "pairingQRImage")->width(), 190.0);
        save(window, "add-device-code");

        // "Done" drops the code on show: the pairing is reset and the sheet asks once to be
        // closed.
        click(window, "addDeviceButton");
        QCOMPARE(pairing.calls, QStringList{"resetDevicePairing"});
        QCOMPARE(root->property("closes").toInt(), 1);
    }

    void withoutAQrImageThePlaceholderShowsAndTheBoxesKeepTheCode()
    {
        pairing.setPairingState(state(Phase::CodeReady, code));
        QStringList asked;
        // This maker notes the link it is given and returns no image, as when a link cannot be
        // encoded.
        QQuickWindow *window = openSheet([&](const QString &payload) {
            asked.append(payload);
            return std::optional<QImage>();
        });
        QVERIFY(window);
        QTRY_VERIFY(shows(window, "pairingQRPlaceholder"));
        QVERIFY(!shows(window, "pairingQRImage"));
        // One request, for the whole link and not the bare code; the failure is not retried.
        QCOMPARE(asked, QStringList{PairingLink::addDeviceLink(code)});
        QCOMPARE(codeInBoxes(window), code);
        // The placeholder must not itself read as a QR code.
        QVERIFY(!decodeQr(window->grabWindow()));
        save(window, "add-device-qr-placeholder");
    }

    void outcomesShowTheirHeadingAndTheMessageAsPlainText_data()
    {
        QTest::addColumn<DevicePairingState>("held");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("picture");
        QTest::newRow("completed") << state(Phase::Completed, {}, "Device paired.") << "Device paired" << "Done"
                                   << "add-device-paired";
        // This row has a message, while the cancelled one has none and so checks that the message
        // line disappears.
        QTest::newRow("expired") << state(Phase::Expired, {}, "Pairing code expired.") << "Code expired" << "Try Again"
                                 << "add-device-expired";
        QTest::newRow("cancelled without a message") << state(Phase::Cancelled) << "Pairing cancelled" << "Try Again"
                                                     << "add-device-cancelled";
        // The plug-in's own text, markup and all, is shown as it came.
        QTest::newRow("failed") << state(Phase::Failed, {}, "<b>Busy</b> <a href='https://x.test'>retry</a>")
                                << "Pairing failed" << "Try Again" << "add-device-failed";
    }

    void outcomesShowTheirHeadingAndTheMessageAsPlainText()
    {
        QFETCH(DevicePairingState, held);
        QFETCH(QString, heading);
        QFETCH(QString, label);
        QFETCH(QString, picture);
        pairing.setPairingState(held);
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        QVERIFY(shows(window, "addDeviceOutcome"));
        QVERIFY(!shows(window, "addDeviceCode"));
        QCOMPARE(item(window, "addDeviceOutcomeHeading")->property("text").toString(), heading);
        QQuickItem *message = item(window, "addDeviceOutcomeMessage");
        // A message that is absent hides its item instead of leaving an empty line under the
        // heading.
        QCOMPARE(message->isVisible(), held.message.has_value());
        QCOMPARE(message->property("text").toString(), held.messageText());
        // With plain text, "<b>" appears as three characters and the link is not clickable. Any
        // other format could let the plug-in's words style the sheet.
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(item(window, "addDeviceButton")->property("text").toString(), label);
        save(window, picture);
    }

    void tryAgainStartsANewPairingAndTheSheetFollowsIt()
    {
        pairing.setPairingState(state(Phase::Expired, {}, "Pairing code expired."));
        QQuickWindow *window = openSheet();
        QVERIFY(window);
        // On an expired code the button starts a new pairing, so the sheet stays open and the
        // close count stays 0.
        click(window, "addDeviceButton");
        QCOMPARE(pairing.calls, QStringList{"startDevicePairing"});
        QCOMPARE(root->property("closes").toInt(), 0);
        QTRY_VERIFY(shows(window, "addDeviceProgress"));

        // The window is the same one; the change in the session's state alone has to bring the
        // code and its picture up.
        pairing.setPairingState(state(Phase::CodeReady, code));
        QTRY_VERIFY(shows(window, "pairingQRImage"));
        QCOMPARE(codeInBoxes(window), code);
    }
};

QTEST_MAIN(TestAddDeviceSheet)
#include "tst_adddevicesheet.moc"
