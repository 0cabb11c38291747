#pragma once

#include "app/HiddenTapGesture.h"
#include "app/SessionsShell.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class TelemetryManager;

// The decisions of the settings panel, made afresh with each opening: the analytics switch (read
// from the stored consent when the panel is made, written through the telemetry manager), the
// Add Device and Disconnect buttons, and two hidden gestures: ten quick taps on "Privacy" send a
// diagnostics report, whose outcome the panel shows in an alert when the report service announces
// it, and fifteen quick taps on the version line send a handled test error to crash reporting and
// show the report's event id. Main thread only.
class SettingsSheetController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(SessionsShell *shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool collectionEnabled READ collectionEnabled WRITE setCollectionEnabled NOTIFY collectionEnabledChanged)
    // "kestrel9 v" and the application's version.
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(bool showDiagnosticAlert READ showDiagnosticAlert NOTIFY diagnosticAlertChanged)
    Q_PROPERTY(QString diagnosticAlertMessage READ diagnosticAlertMessage NOTIFY diagnosticAlertChanged)
    Q_PROPERTY(bool showCrashTestResult READ showCrashTestResult NOTIFY crashTestResultChanged)
    Q_PROPERTY(QString crashTestResultMessage READ crashTestResultMessage NOTIFY crashTestResultChanged)
    Q_PROPERTY(QString crashTestResultTitle READ crashTestResultTitle CONSTANT)

public:
    static constexpr int diagnosticsTapThreshold = 10;
    static constexpr int secretTapThreshold = 15;

    static inline const QString sendingDiagnosticsText = QStringLiteral("Sending diagnostics\u2026");
    static inline const QString diagnosticsThanksText =
        QStringLiteral("Thanks for sending diagnostics! Our devs will start working on it immediately.");

    // What the panel acts on. The shell's panel takes them from the shell (setShell); tests give
    // their own.
    struct Dependencies {
        TelemetryManager *telemetry = nullptr;
        // The Disconnect button's sign-out.
        std::function<void()> disconnect;
        // Starts a diagnostics report unless one is running; its outcome comes as a notification.
        std::function<void()> startDiagnostics;
        // The signed-in user, for the handled-error test's context.
        std::function<std::optional<QString>()> userId;
        // The gestures' clock; the steady clock when empty.
        HiddenTapGesture::Now now;
    };

    explicit SettingsSheetController(QObject *parent = nullptr);
    explicit SettingsSheetController(Dependencies dependencies, QObject *parent = nullptr);

    SessionsShell *shell() const { return m_shell; }
    // Set once, when the panel is made: the process's telemetry, diagnostics and stored user.
    void setShell(SessionsShell *shell);

    bool collectionEnabled() const { return m_collectionEnabled; }
    // The switch: the new position first, then the consent through the telemetry manager.
    void setCollectionEnabled(bool enabled);
    static QString versionLine();
    bool showDiagnosticAlert() const { return m_showDiagnosticAlert; }
    QString diagnosticAlertMessage() const { return m_diagnosticMessage.value_or(sendingDiagnosticsText); }
    bool showCrashTestResult() const { return m_showCrashTestResult; }
    QString crashTestResultMessage() const { return m_crashTestMessage.value_or(QStringLiteral("Done.")); }
    static QString crashTestResultTitle();

    // Add Device: the shell shows the add-device sheet.
    Q_INVOKABLE void addDevice();
    // Disconnect: signs out, then asks the shell to close the panel.
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void tapPrivacy();
    Q_INVOKABLE void tapVersionLine();
    Q_INVOKABLE void dismissDiagnosticAlert();
    Q_INVOKABLE void dismissCrashTestResult();

    // The alert's message for a diagnostics status notification's object; none for working
    // states and for objects that are no status.
    static std::optional<QString> diagnosticAlertText(const QVariant &statusObject);

signals:
    void shellChanged();
    void collectionEnabledChanged();
    void diagnosticAlertChanged();
    void crashTestResultChanged();
    void addDeviceRequested();
    void closeRequested();

private:
    void observeDiagnostics();
    void runHandledErrorTest();

    QPointer<SessionsShell> m_shell;
    Dependencies m_deps;
    bool m_collectionEnabled;
    HiddenTapGesture m_privacyTaps;
    HiddenTapGesture m_versionLineTaps;
    std::optional<QString> m_diagnosticMessage;
    bool m_showDiagnosticAlert = false;
    std::optional<QString> m_crashTestMessage;
    bool m_showCrashTestResult = false;
};
