#pragma once

#include "telemetry/AnalyticsEvent.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class EnterPairingCodeModel;
class FreshInstallHelpModel;
Q_MOC_INCLUDE("onboarding/FreshInstallHelpModel.h")

// What the help of the pairing-code screen does: the menu's rows, the back controls and "Scan QR"
// move the screen between its help routes and record their events, and each route or fresh-install
// sub-screen records "help_step_viewed" whenever it comes into view, also on a return to it. The
// screen's model owns it; main thread only.
class SetupHelpModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pairing-code screen's model owns its help.")
    Q_PROPERTY(FreshInstallHelpModel *freshInstall READ freshInstall CONSTANT)

public:
    // The help menu's rows, top to bottom.
    enum class MenuRow { OtherDevice, FreshInstall, NoAgent };
    Q_ENUM(MenuRow)

    explicit SetupHelpModel(EnterPairingCodeModel &screen);

    FreshInstallHelpModel *freshInstall() const { return m_freshInstall; }
    EnterPairingCodeModel &screen() const { return m_screen; }

    // Its route, then "help_route_selected" with the row's route value. The fresh-install row
    // clears that route's answers first, so it always starts at the agent choice.
    Q_INVOKABLE void chooseRow(MenuRow row);
    // The menu's "Back": the code entry again.
    Q_INVOKABLE void closeHelp();
    // A route's header "Back" and "Back to Help".
    Q_INVOKABLE void backToMenu();
    // The other-device route's "Scan QR": the code entry with its scanner open, then
    // "help_scan_qr_tapped".
    Q_INVOKABLE void scanQr();

    // "help_step_viewed" {step}.
    void recordHelpStep(const QString &step);

    // One control of the help: its state change, then its own event (if it has one), then the step
    // the change brought into view, the way a view records its appearance after the press that
    // showed it.
    void control(const std::function<void()> &change, std::optional<AnalyticsEvent> event = std::nullopt,
                 const QVariantMap &properties = {});

private:
    // The help step of what the card shows: none for the code entry and the menu.
    QString stepInView() const;
    void noteStepInView();

    EnterPairingCodeModel &m_screen;
    FreshInstallHelpModel *m_freshInstall = nullptr;
    QString m_stepInView;
    bool m_inControl = false;
};
