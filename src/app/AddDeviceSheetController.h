#pragma once

#include "app/ShellSession.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

// The decisions of the add-device sheet, made afresh with each sheet. The sheet keeps no state of
// its own: what it shows follows the session's device pairing state (which outlives the sheet),
// and it acts on it in three places only. Showing it starts a pairing from idle (any other phase
// is shown as it stands, so a reopened sheet shows the same code and asks for nothing new); its
// button starts a new pairing after an expired, cancelled or failed one ("Try Again"), does
// nothing while starting, and otherwise puts the pairing back to idle and asks to close ("Done",
// and "Creating..." while idle). Main thread only.
class AddDeviceSheetController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The phase's raw value: "idle", "starting", "codeReady", …
    Q_PROPERTY(QString phase READ phase NOTIFY pairingStateChanged)
    Q_PROPERTY(StatusArea statusArea READ statusArea NOTIFY pairingStateChanged)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY pairingStateChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY pairingStateChanged)
    Q_PROPERTY(double buttonOpacity READ buttonOpacity NOTIFY pairingStateChanged)
    // The outcome card's heading, its symbol and colour; empty outside the outcome phases.
    Q_PROPERTY(QString outcomeHeading READ outcomeHeading NOTIFY pairingStateChanged)
    Q_PROPERTY(QString outcomeSymbol READ outcomeSymbol NOTIFY pairingStateChanged)
    Q_PROPERTY(QColor outcomeColor READ outcomeColor NOTIFY pairingStateChanged)
    // The session's message (the plug-in's text among them); "" when there is none.
    Q_PROPERTY(QString message READ message NOTIFY pairingStateChanged)
    // The code as the session holds it; "" when there is none.
    Q_PROPERTY(QString code READ code NOTIFY pairingStateChanged)
    Q_PROPERTY(QString pairingLink READ pairingLink NOTIFY pairingStateChanged)
    // The QR image of the pairing link (see PairingQRImageProvider).
    Q_PROPERTY(QUrl qrImageSource READ qrImageSource NOTIFY pairingStateChanged)

public:
    enum class StatusArea { Progress, Code, Outcome };
    Q_ENUM(StatusArea)

    using Phase = DevicePairingState::Phase;

    explicit AddDeviceSheetController(QObject *parent = nullptr);

    // Set before the sheet is shown; the application's instance when none is set by then.
    void setSession(ShellSession *session);
    ShellSession *session() const { return m_session; }

    DevicePairingState state() const;
    QString phase() const { return DevicePairingState::rawValue(state().phase); }
    StatusArea statusArea() const;
    QString buttonLabel() const;
    bool buttonEnabled() const;
    double buttonOpacity() const;
    QString outcomeHeading() const;
    QString outcomeSymbol() const;
    QColor outcomeColor() const;
    QString message() const { return state().messageText(); }
    QString code() const { return state().codeText(); }
    QString pairingLink() const;
    QUrl qrImageSource() const;

    // The sheet came on screen: starts a pairing when the session's is idle, else nothing.
    Q_INVOKABLE void appear();
    // The sheet's one button, by phase (see the class comment).
    Q_INVOKABLE void pressButton();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void pairingStateChanged();
    // "Done" or "Creating..." was pressed: the sheet closes.
    void closeRequested();

private:
    QPointer<ShellSession> m_session;
};
