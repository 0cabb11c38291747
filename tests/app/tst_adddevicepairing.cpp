// The add-device sheet's decisions through the product's view of the session, against the
// fake gateway with the session's real engine and control channel: what the sheet asks of the
// plug-in, and what it shows of the plug-in's answers.

#include "../session/ControlFixture.h"
#include "../session/PluginPeer.h"

#include "app/AddDeviceSheetController.h"
#include "app/MatrixShellSession.h"
#include "app/PairingLink.h"
#include "session/CryptoEngine.h"

#include "TestHome.h"

namespace {

using Phase = DevicePairingState::Phase;

// Copies at file scope, so the tests below can name the control room and the plug-in without the
// fixture's prefix.
const QString controlRoom = ControlFixture::controlRoom;
const QString plugin = ControlFixture::plugin;

} // namespace

// Each test starts unconnected. Those that need a workspace connect through `c` and open a sheet
// over `shellSession`, and the plug-in's side is either a real device that decrypts the room or
// plain answers handed in with `c.deliver`.
class TestAddDevicePairing : public QObject
{
    Q_OBJECT

    TestHome home;
    ControlFixture c;
    // Refers to a member of `c`, so `c` has to stay declared above it.
    SessionFixture &f = c.f;
    std::unique_ptr<MatrixShellSession> shellSession;
    // Numbers the plug-in's store directories, so that two devices opened by this object do not
    // share key files.
    int pluginStores = 0;

    // Does by hand what showing the sheet does: the session first, then `appear`, which asks for a
    // code when the pairing is idle. Two sheets opened this way share one pairing state, because
    // that state lives in the session and not in the sheet.
    std::unique_ptr<AddDeviceSheetController> openSheet()
    {
        auto sheet = std::make_unique<AddDeviceSheetController>();
        sheet->setSession(shellSession.get());
        sheet->appear();
        return sheet;
    }

    // A connected session and a plug-in device that reads the control room.
    std::unique_ptr<PluginDevice> connectWithPlugin()
    {
        // A null device is the one sign of failure here, so callers check it before going on.
        if (!c.connectWithControlRoom())
            return nullptr;
        // The first call opens "plugin-store-1" under the test's home directory, the next
        // "plugin-store-2".
        auto device = PluginDevice::open(*f.keys, plugin, QStringLiteral("PLUGIN"),
                                         home.path() + "/plugin-store-" + QString::number(++pluginStores));
        // Both engines have to know each other before the sheet asks for a code, or the plug-in's
        // device could not read the command.
        if (device)
            PluginDevice::meet(*f.keys, controlRoom, {f.user, plugin}, f.session->cryptoStore().crypto(), device->engine);
        return device;
    }

    // The clear content of the control room's latest event, as the plug-in reads it.
    QJsonObject readLatest(PluginDevice &device) { return device.readLatest(*f.keys, plugin, "PLUGIN", controlRoom); }

private slots:
    void init()
    {
        QVERIFY(c.setUp());
        // Built anew for each test, because it refers to the session that `setUp` has just made.
        shellSession = std::make_unique<MatrixShellSession>(*f.session);
    }

    void cleanup()
    {
        // The view refers to the fixture's session, so it goes before `tearDown` takes that
        // session down.
        shellSession.reset();
        c.tearDown();
    }

    void openingOnIdleAsksThePluginForACodeAndReopeningDoesNot()
    {
        const auto device = connectWithPlugin();
        QVERIFY(device);

        const auto sheet = openSheet();
        QCOMPARE(sheet->phase(), QStringLiteral("starting"));
        QVERIFY(!sheet->buttonEnabled());
        // The command leaves asynchronously through the real engine, hence the wait of up to 60
        // seconds. One event in the timeline means one request.
        QVERIFY(waitUntil([&] { return f.keys->timeline(controlRoom).size() == 1; }, 60000));
        QCOMPARE(readLatest(*device), (QJsonObject{{"msgtype", "kestrel9.command"}, {"command", "device.pair_start"}}));

        // The answer takes effect before `deliver` returns, so the checks below need no waiting.
        c.deliver(ControlFixture::result("device.pair_start", {{"code", "482913"}, {"pair_id", "p1"}}));
        QCOMPARE(sheet->statusArea(), AddDeviceSheetController::StatusArea::Code);
        QCOMPARE(sheet->code(), QStringLiteral("482913"));
        QVERIFY(sheet->pairingLink().endsWith(QStringLiteral("/?code=482913")));

        // Closed any other way and shown again: the same code, nothing new asked for.
        const auto reopened = openSheet();
        QCOMPARE(reopened->code(), QStringLiteral("482913"));
        QCOMPARE(reopened->pairingLink(), sheet->pairingLink());
        // Gives a second request time to show up; without the pause the count could be read before
        // a wrong one arrived.
        QTest::qWait(100);
        QCOMPARE(f.keys->timeline(controlRoom).size(), 1);
        QCOMPARE(f.analytics->named("add_device_flow_started").size(), 1);

        // Done abandons the code without a word to the plug-in.
        QSignalSpy closing(reopened.get(), &AddDeviceSheetController::closeRequested);
        reopened->pressButton();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(f.session->devicePairingState(), DevicePairingState{});
        // The first sheet was not touched, yet it follows the reset, since both read the session's
        // state. It stays idle because a new pairing starts from `appear` or the button.
        QCOMPARE(sheet->phase(), QStringLiteral("idle"));
        QTest::qWait(100);
        QCOMPARE(f.keys->timeline(controlRoom).size(), 1);
    }

    void aCodeThatIsNotSixDigitsShowsFailed_data()
    {
        QTest::addColumn<QJsonValue>("code");
        QTest::newRow("a letter") << QJsonValue("12a456");
        QTest::newRow("five digits") << QJsonValue("12345");
        // Six characters long, so a check of the length alone would let it through; "&" and "#"
        // would also break up the query of the pairing link.
        QTest::newRow("a link's own characters") << QJsonValue("12&3#4");
    }

    void aCodeThatIsNotSixDigitsShowsFailed()
    {
        QFETCH(QJsonValue, code);
        QVERIFY(c.connectWithControlRoom());
        const auto sheet = openSheet();
        QCOMPARE(sheet->phase(), QStringLiteral("starting"));

        // No plug-in device is needed in this test: the fixture hands in the answer itself.
        c.deliver(ControlFixture::result("device.pair_start", {{"code", code}, {"pair_id", "p1"}}));
        QCOMPARE(sheet->phase(), QStringLiteral("failed"));
        QCOMPARE(sheet->outcomeHeading(), QStringLiteral("Pairing failed"));
        QCOMPARE(sheet->message(), QStringLiteral("Pairing response was missing a code."));
        QCOMPARE(sheet->buttonLabel(), QStringLiteral("Try Again"));
        QVERIFY(sheet->code().isEmpty());
    }

    // Nothing is connected before the sheet opens, so the session refuses at once and the sheet is
    // already failed when `openSheet` returns.
    void beforeTheWorkspaceIsReadyTheSheetShowsTheSessionsRefusal()
    {
        const auto sheet = openSheet();
        QCOMPARE(sheet->phase(), QStringLiteral("failed"));
        QCOMPARE(sheet->outcomeHeading(), QStringLiteral("Pairing failed"));
        QCOMPARE(sheet->message(), QStringLiteral("Still setting up the secure channel — one moment."));

        // Try Again asks the session once more, and stays open.
        QSignalSpy closing(sheet.get(), &AddDeviceSheetController::closeRequested);
        // Connecting alone does not restart the refused pairing; the press that follows does.
        QVERIFY(c.connectWithControlRoom());
        sheet->pressButton();
        QCOMPARE(sheet->phase(), QStringLiteral("starting"));
        QVERIFY(closing.isEmpty());
    }

    void theOutcomesThePluginReports_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("label");
        // The plug-in reports just the state word. Heading, message and label are the product's
        // own, so "expired" alone has to give "Pairing code expired." and "Try Again".
        QTest::newRow("completed") << "completed" << "Device paired" << "Device paired." << "Done";
        QTest::newRow("expired") << "expired" << "Code expired" << "Pairing code expired." << "Try Again";
        QTest::newRow("cancelled") << "cancelled" << "Pairing cancelled" << "Pairing cancelled." << "Try Again";
        QTest::newRow("error") << "error" << "Pairing failed" << "Pairing failed." << "Try Again";
    }

    void theOutcomesThePluginReports()
    {
        QFETCH(QString, reported);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        QFETCH(QString, label);
        QVERIFY(c.connectWithControlRoom());
        const auto sheet = openSheet();
        c.deliver(ControlFixture::result("device.pair_start", {{"code", "482913"}, {"pair_id", "p1"}}));
        // Carries the same "p1" as the start result, which ties the status to the pairing on show.
        c.deliver({{"msgtype", "kestrel9.pair_status"}, {"pair_id", "p1"}, {"state", reported}});

        QCOMPARE(sheet->statusArea(), AddDeviceSheetController::StatusArea::Outcome);
        QCOMPARE(sheet->outcomeHeading(), heading);
        QCOMPARE(sheet->message(), message);
        QCOMPARE(sheet->buttonLabel(), label);
    }
};

QTEST_MAIN(TestAddDevicePairing)
#include "tst_adddevicepairing.moc"
