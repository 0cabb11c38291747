/*
 * Drives QRScannerModel through its public calls, with fakes standing in for the platform. Each
 * test begins with a new model over a fake camera access, a recording workspace and a clock that
 * only the test moves; init installs both fakes before it builds the model, and cleanup removes
 * them after the model is gone. Texts the model emits through scanned collect in handedOn, which
 * tells an accepted text from one that only set the error. The permission check and the clearing
 * of the error finish on later turns of the event loop, so the tests wait for a condition or move
 * the clock before they compare.
 */
#include "onboarding/QRScannerModel.h"

#include "platform/CameraAccess.h"
#include "platform/Workspace.h"

#include "FakeCameraAccess.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingWorkspace.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using Permission = QRScannerModel::CameraPermission;
using Status = CameraAccess::Status;
// The data table has a column of this type, and QTest::addColumn and QFETCH look a column's type
// up in the meta-type system.
Q_DECLARE_METATYPE(CameraAccess::Status)

// The scanner's decisions without a window: the camera permission over camera access the test
// sets, which scanned texts are handed on, and the error text on a clock the test moves.
class TestQRScannerModel : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared with CameraAccess::install, so a test can still change the status, the answer or the
    // gate after the model has been built.
    std::shared_ptr<FakeCameraAccess> access;
    std::shared_ptr<RecordingWorkspace> workspace;
    // Declared before the scanner, which is given its clock() in init. Members are destroyed in
    // reverse order, so the scanner goes first here too.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<QRScannerModel> scanner;
    // What the model emitted through scanned, in order. A refused text adds nothing.
    QStringList handedOn;

    // Moves the clock on once each invalid scan so far has started its clear.
    void advance(ManualClock::duration step, qsizetype clears)
    {
        // The count is the total since init, not the number of clears still pending: a second
        // advance with no scan in between passes the same number again. Moving the clock before
        // the clear has asked for its time would leave that clear waiting from the later moment.
        QVERIFY(waitUntil([&] { return clock->asked().size() == clears; }));
        clock->advance(step);
        // The clears that fell due resume on the next turn of the event loop.
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        access = std::make_shared<FakeCameraAccess>();
        CameraAccess::install(access);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::install(workspace);
        clock = std::make_unique<ManualClock>();
        scanner = std::make_unique<QRScannerModel>();
        // Set before any scan, so the two seconds of the error text pass only when advance moves
        // the clock.
        scanner->setClock(clock->clock());
        handedOn.clear();
        // The connection ends with the scanner that sends the signal, so connecting again in the
        // next init does not enter a text twice.
        connect(scanner.get(), &QRScannerModel::scanned, this, [this](const QString &code) { handedOn.append(code); });
    }

    void cleanup()
    {
        // The scanner goes first, while the clock it was given still exists.
        scanner.reset();
        clock.reset();
        CameraAccess::install(nullptr);
        Workspace::install(nullptr);
    }

    void permissionFollowsCameraAccess_data()
    {
        QTest::addColumn<Status>("status");
        // What the fake replies if it is asked. In the three rows with a settled status it is the
        // opposite of the expected permission, so a model that asked anyway would end at the wrong
        // one.
        QTest::addColumn<bool>("answer");
        QTest::addColumn<Permission>("expected");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("authorised") << Status::Authorized << false << Permission::Granted
                                    << QStringList{QStringLiteral("📷 QR permission initial status=3"),
                                                   QStringLiteral("📷 QR permission already granted")};
        QTest::newRow("restricted") << Status::Restricted << true << Permission::Denied
                                    << QStringList{QStringLiteral("📷 QR permission initial status=1"),
                                                   QStringLiteral("📷 QR permission denied (status=1)")};
        QTest::newRow("denied") << Status::Denied << true << Permission::Denied
                                << QStringList{QStringLiteral("📷 QR permission initial status=2"),
                                               QStringLiteral("📷 QR permission denied (status=2)")};
        // Only this status leads to a request. The second log line then carries the answer, where
        // the refused rows above repeat the status.
        QTest::newRow("asked, allowed") << Status::NotDetermined << true << Permission::Granted
                                        << QStringList{QStringLiteral("📷 QR permission initial status=0"),
                                                       QStringLiteral("📷 QR permission requested → granted=true")};
        QTest::newRow("asked, refused") << Status::NotDetermined << false << Permission::Denied
                                        << QStringList{QStringLiteral("📷 QR permission initial status=0"),
                                                       QStringLiteral("📷 QR permission requested → granted=false")};
    }
    void permissionFollowsCameraAccess()
    {
        QFETCH(Status, status);
        QFETCH(bool, answer);
        QFETCH(Permission, expected);
        QFETCH(QStringList, lines);
        LogCapture log;
        access->currentStatus = status;
        access->answer = answer;

        QCOMPARE(scanner->cameraPermission(), Permission::Unknown);
        scanner->checkCameraPermission();
        // Not inside the call: the check starts on the next turn.
        QCOMPARE(scanner->cameraPermission(), Permission::Unknown);
        if (status == Status::NotDetermined) {
            QVERIFY(waitUntil([&] { return access->requests == 1; }));
            // The spinner stays until the person answers.
            QCOMPARE(scanner->cameraPermission(), Permission::Unknown);
            // The fake holds its answer until the gate opens, which is what let the test look at
            // the model between the request and the reply.
            access->answerGate.open();
        }
        QVERIFY(waitUntil([&] { return scanner->cameraPermission() != Permission::Unknown; }));
        QCOMPARE(scanner->cameraPermission(), expected);
        // The whole log is compared, so one extra line from the check fails the row as well.
        QCOMPARE(log.messages(), lines);
        QCOMPARE(access->requests, status == Status::NotDetermined ? 1 : 0);

        // Once per showing: a second check, or access changing meanwhile, changes nothing.
        access->currentStatus = expected == Permission::Granted ? Status::Denied : Status::Authorized;
        scanner->checkCameraPermission();
        // Gives the event loop a turn, in which a second check would have started.
        QTest::qWait(0);
        QCOMPARE(scanner->cameraPermission(), expected);
        // Still the two lines of the first check.
        QCOMPARE(log.messages().size(), 2);
    }

    // Destroys the model while its request is waiting and only then lets the answer arrive. What
    // follows the answer must neither touch the model nor log: the one line left is the status,
    // written before the request.
    void scannerGoneWhileThePersonAnswers()
    {
        LogCapture log;
        access->currentStatus = Status::NotDetermined;
        scanner->checkCameraPermission();
        QVERIFY(waitUntil([&] { return access->requests == 1; }));
        scanner.reset();
        access->answerGate.open();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(log.messages(), QStringList{QStringLiteral("📷 QR permission initial status=0")});
    }

    // An empty code marks a payload that must be refused. Five, seven and eight digits fail around
    // the six that pass, and the link with seven digits shows that a longer number is not cut down
    // to its first six.
    void scannedTexts_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("code");

        QTest::newRow("six digits") << "123456" << "123456";
        QTest::newRow("pairing link") << "kestrel9://pair?code=123456" << "123456";
        QTest::newRow("https link") << "https://pair.kestrel9.example/p?code=123456" << "123456";
        QTest::newRow("five digits") << "12345" << "";
        QTest::newRow("no digits") << "hello" << "";
        QTest::newRow("seven digits") << "1234567" << "";
        QTest::newRow("eight digits") << "12345678" << "";
        QTest::newRow("link with seven digits") << "kestrel9://pair?code=1234567" << "";
        QTest::newRow("empty") << "" << "";
    }
    void scannedTexts()
    {
        QFETCH(QString, payload);
        QFETCH(QString, code);
        LogCapture log;
        scanner->handleScannedCode(payload);
        if (code.isEmpty()) {
            QVERIFY(handedOn.isEmpty());
            QCOMPARE(scanner->errorMessage(), QStringLiteral("Not a valid kestrel9 pairing code"));
            // One refused scan has started one clear, which falls due exactly at two seconds.
            advance(2s, 1);
            QCOMPARE(scanner->errorMessage(), QString());
        } else {
            QCOMPARE(handedOn, QStringList{code});
            QCOMPARE(scanner->errorMessage(), QString());
        }
        // Neither the text nor a code is logged.
        QVERIFY(log.messages().isEmpty());
    }

    // Two refused scans on one clock, at 0 s and at 1.5 s. The first clear falls due at 2 s and
    // empties the text, although the second scan is only half a second old; the second falls due
    // at 3.5 s and finds the text already empty.
    void errorTextStaysTwoSecondsFromTheFirstInvalidScan()
    {
        scanner->handleScannedCode(QStringLiteral("hello"));
        advance(1500ms, 1);
        scanner->handleScannedCode(QStringLiteral("12345"));
        QCOMPARE(scanner->errorMessage(), QStringLiteral("Not a valid kestrel9 pairing code"));
        // The first clear ends it: both showed the same text.
        advance(500ms, 2);
        QCOMPARE(scanner->errorMessage(), QString());
        advance(1500ms, 2);
        QCOMPARE(scanner->errorMessage(), QString());
    }

    void validScanClearsTheErrorBeforeHandingOn()
    {
        QSignalSpy errorChanged(scanner.get(), &QRScannerModel::errorMessageChanged);
        scanner->handleScannedCode(QStringLiteral("nope"));
        // Differs from both the empty text and the error text, so the compare below passes only if
        // the slot really ran.
        QString errorWhenHandedOn = QStringLiteral("unset");
        connect(scanner.get(), &QRScannerModel::scanned, this, [&] { errorWhenHandedOn = scanner->errorMessage(); });
        scanner->handleScannedCode(QStringLiteral("123456"));
        QCOMPARE(errorWhenHandedOn, QString());
        // One change when "nope" sets the text and one when the valid scan empties it.
        QCOMPARE(errorChanged.size(), 2);
        QCOMPARE(handedOn, QStringList{QStringLiteral("123456")});
    }

    // Pressing back emits the signal and touches nothing else: the error text stays and no code is
    // handed on.
    void backOnlyAsksTheCaller()
    {
        QSignalSpy back(scanner.get(), &QRScannerModel::back);
        scanner->handleScannedCode(QStringLiteral("nope"));
        scanner->pressBack();
        QCOMPARE(back.size(), 1);
        QCOMPARE(scanner->errorMessage(), QStringLiteral("Not a valid kestrel9 pairing code"));
        QVERIFY(handedOn.isEmpty());
    }

    // With no settings page the call opens nothing. Once the access names a URL, the same call
    // passes that URL to the workspace.
    void settingsOpenThroughTheWorkspaceWhenThereIsAPage()
    {
        QVERIFY(!scanner->canOpenSettings());
        scanner->openCameraSettings();
        QVERIFY(workspace->opened.isEmpty());

        access->settings = QUrl(QStringLiteral("settings://privacy/camera"));
        QVERIFY(scanner->canOpenSettings());
        scanner->openCameraSettings();
        QCOMPARE(workspace->opened, QList<QUrl>{access->settings});
        // Opening the settings starts no permission check of its own.
        QCOMPARE(scanner->cameraPermission(), Permission::Unknown);
    }
};

// The model needs no window, so a QCoreApplication is enough; it still provides the event loop the
// waits depend on.
QTEST_GUILESS_MAIN(TestQRScannerModel)
#include "tst_qrscannermodel.moc"
