/*
 * Shows the QML scanner screen in a real window and checks which of its parts are visible for each
 * camera permission and each kind of scanned code. A test sets the fake camera access first and
 * then calls showScanner, since the screen checks the permission by itself once it is up. Items
 * are found by object name, and QR images go in at the video sink, so decoding, the model and the
 * view all take part. Changes reach the screen later than the call that causes them, which is why
 * most checks wait for a condition.
 */
#include "onboarding/QRCameraModel.h"
#include "onboarding/QRScannerModel.h"
#include "platform/CameraAccess.h"

#include "FakeCameraAccess.h"
#include "QRCodeImage.h"
#include "QmlObjects.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// Plugins linked in statically are not found by the engine unless they are imported by name, and
// the QML below could then not resolve its types.
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

// The QR scanner screen in an offscreen window over camera access the test sets; frames reach the
// camera view through its preview's video sink, as the camera's would. Setting K9_SCREENSHOT_DIR
// keeps a picture of each state there.
class TestQRScannerView : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<FakeCameraAccess> access;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    // Not owned. It is obtained from root and must not be used once root is gone.
    QQuickWindow *window = nullptr;

    // The status has to be set on access before this call, or the screen may check the permission
    // with the old one. Gives false if there is no window or no frame was rendered.
    bool showScanner()
    {
        engine = std::make_unique<QQmlEngine>();
        root = createFromQml(*engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Onboarding\n"
                                      "Window { width: 720; height: 540; color: 'black'\n"
                                      "property alias scanner: view\n"
                                      "QRScannerView { id: view; anchors.fill: parent } }");
        window = showWindow(root.get());
        return window && rendered();
    }

    bool rendered() { return frameRendered(window); }

    // The view through the alias that showScanner's QML declares, so this and scannerModel need a
    // root that was created.
    QObject *scanner() const { return root->property("scanner").value<QObject *>(); }
    QRScannerModel *scannerModel() const { return scanner()->property("model").value<QRScannerModel *>(); }
    // Gives nullptr for an item that does not exist as well as for a hidden one, so !shown(...)
    // holds whether the view unloads a part or only hides it. An item under a hidden parent counts
    // as hidden too.
    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *item = itemNamed(window->contentItem(), name);
        return item && item->isVisible() ? item : nullptr;
    }
    // Null until the camera view is visible, so waiting for it is also waiting for the permission
    // to be granted.
    QRCameraModel *cameraModel() const
    {
        QQuickItem *view = shown(QStringLiteral("cameraView"));
        return view ? view->property("model").value<QRCameraModel *>() : nullptr;
    }

    // Shows `image` to the camera view as its camera's next frame; true once it is decoded.
    bool showFrame(const QImage &image)
    {
        QRCameraModel *camera = cameraModel();
        auto *sink = camera ? qobject_cast<QVideoSink *>(camera->videoSink()) : nullptr;
        if (!sink)
            return false;
        // Read before the frame is set. Read afterwards, it could already include this frame, and
        // the wait would be for one more that never comes. With 0 decoded so far, the wait ends at
        // 1.
        const int before = camera->frameWorker().framesDecoded();
        sink->setVideoFrame(videoFrameOf(image));
        return waitUntil([&] { return camera->frameWorker().framesDecoded() == before + 1; });
    }

    void keepPicture(const QString &name) { QVERIFY(keepScreenshot(window, name)); }

private slots:
    void init()
    {
        access = std::make_shared<FakeCameraAccess>();
        CameraAccess::install(access);
    }

    void cleanup()
    {
        // The QML objects go before the engine that made them.
        root.reset();
        engine.reset();
        window = nullptr;
        CameraAccess::install(nullptr);
    }

    // The gate stays closed during the first checks, so the request remains unanswered and the
    // checking state holds still to be looked at and kept as a picture.
    void spinnerUntilThePersonAnswers()
    {
        access->currentStatus = CameraAccess::Status::NotDetermined;
        QVERIFY(showScanner());
        QVERIFY(waitUntil([&] { return access->requests == 1; }));
        QVERIFY(shown(QStringLiteral("permissionSpinner")));
        QVERIFY(shown(QStringLiteral("scannerBackButton")));
        QVERIFY(shown(QStringLiteral("scannerHint")));
        QVERIFY(!shown(QStringLiteral("cameraView")));
        keepPicture(QStringLiteral("qr-scanner-checking"));

        access->answerGate.open();
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("cameraView")) != nullptr; }));
        QVERIFY(!shown(QStringLiteral("permissionSpinner")));
    }

    void aPairingQRIsHandedOn()
    {
        QVERIFY(showScanner());
        QVERIFY(waitUntil([&] { return cameraModel() != nullptr; }));
        QVERIFY(cameraModel()->isActive());
        // The signal is named as text because scanner() gives a plain QObject, with no C++ class
        // that declares it.
        QSignalSpy scanned(scanner(), SIGNAL(scanned(QString)));
        QVERIFY(showFrame(qrCodeImage(QStringLiteral("kestrel9://pair?code=123456"))));
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(scanned.constFirst().constFirst().toString(), QStringLiteral("123456"));
        QVERIFY(!shown(QStringLiteral("scannerError")));
        keepPicture(QStringLiteral("qr-scanner-camera"));
    }

    // The image decodes like any other, so showFrame succeeds; it is the model that refuses the
    // text, as it is not a pairing code.
    void aForeignQRShowsTheErrorText()
    {
        QVERIFY(showScanner());
        QVERIFY(waitUntil([&] { return cameraModel() != nullptr; }));
        QSignalSpy scanned(scanner(), SIGNAL(scanned(QString)));
        QVERIFY(showFrame(qrCodeImage(QStringLiteral("hello"))));
        QVERIFY(scanned.isEmpty());
        QCOMPARE(scannerModel()->errorMessage(), QStringLiteral("Not a valid kestrel9 pairing code"));
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("scannerError")) != nullptr; }));
        QCOMPARE(shown(QStringLiteral("scannerErrorText"))->property("text").toString(),
                 QStringLiteral("Not a valid kestrel9 pairing code"));
        // The item is visible before it is fully opaque, and the picture should show it at full
        // strength.
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("scannerError"))->opacity() == 1.0; }));
        keepPicture(QStringLiteral("qr-scanner-invalid-code"));
    }

    void refusedAccessShowsTheMessage()
    {
        access->currentStatus = CameraAccess::Status::Denied;
        QVERIFY(showScanner());
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("cameraAccessMessage")) != nullptr; }));
        QVERIFY(!shown(QStringLiteral("cameraView")));
        QVERIFY(!shown(QStringLiteral("permissionSpinner")));
        // Unlike shown(), itemNamed finds the button whether or not it is visible. No settings
        // page is set on the fake here.
        QVERIFY(itemNamed(shown(QStringLiteral("cameraAccessMessage")), QStringLiteral("openSettingsButton")));
        keepPicture(QStringLiteral("qr-scanner-camera-access"));
    }

    void backButtonAsksTheCaller()
    {
        access->currentStatus = CameraAccess::Status::Denied;
        QVERIFY(showScanner());
        QSignalSpy back(scanner(), SIGNAL(back()));
        // A frame is rendered first, so the layout is done before the button's position is read.
        QVERIFY(rendered());
        QQuickItem *button = shown(QStringLiteral("scannerBackButton"));
        QVERIFY(button);
        // Aims at the middle of the button: a button of 40 by 20 gives the point (20, 10), which
        // is then mapped from its own coordinates to the window's.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QCOMPARE(back.size(), 1);
    }
};

QTEST_MAIN(TestQRScannerView)
#include "tst_qrscannerview.moc"
