#pragma once

#include "core/CancelToken.h"
#include "onboarding/OnboardingClock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

// What the QR scanner screen decides: whether the camera may be used (checked once per showing and
// logged), which scanned texts carry a pairing code, and the error text for those that do not. An
// accepted code leaves through `scanned`; the screen never submits it and never closes itself.
// Neither a scanned text nor a code is ever logged. One model per showing. Main thread.
class QRScannerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CameraPermission cameraPermission READ cameraPermission NOTIFY cameraPermissionChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings CONSTANT)

public:
    enum class CameraPermission { Unknown, Granted, Denied };
    Q_ENUM(CameraPermission)

    static constexpr std::chrono::seconds errorDuration{2};

    explicit QRScannerModel(QObject *parent = nullptr);
    ~QRScannerModel() override;

    CameraPermission cameraPermission() const { return m_permission; }
    // Empty while there is none.
    QString errorMessage() const { return m_errorMessage; }
    // Whether the desktop has a settings page for camera access ("Open Settings" shows only then).
    bool canOpenSettings() const;

    static QString invalidCodeMessage() { return QStringLiteral("Not a valid kestrel9 pairing code"); }

    // Reads the camera access and, when it is not determined yet, asks for it; runs once per model,
    // starting on the event loop's next turn.
    Q_INVOKABLE void checkCameraPermission();
    // A text the camera view read: six digits (alone or as a link's code) go on through `scanned`
    // and clear the error text; anything else shows the error text for 2 s.
    Q_INVOKABLE void handleScannedCode(const QString &payload);
    // Opens the desktop's camera settings through the workspace, when it has a page for them.
    Q_INVOKABLE void openCameraSettings();
    Q_INVOKABLE void pressBack() { emit back(); }

    // For tests: the clock on which the error text's 2 s pass.
    void setClock(OnboardingClock clock) { m_clock = std::move(clock); }

signals:
    void cameraPermissionChanged();
    void errorMessageChanged();
    // An accepted pairing code, six ASCII digits.
    void scanned(const QString &code);
    void back();

private:
    QCoro::Task<> runPermissionCheck();
    void setPermission(CameraPermission permission);
    void setErrorMessage(const QString &message);

    OnboardingClock m_clock;
    // Cancelled when the model goes: ends the check and the pending clears.
    CancelToken m_lifetime;
    CameraPermission m_permission = CameraPermission::Unknown;
    QString m_errorMessage;
    bool m_checkStarted = false;
};
