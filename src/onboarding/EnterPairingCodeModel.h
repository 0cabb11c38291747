#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class SetupHelpModel;
class TelemetryManager;
Q_MOC_INCLUDE("onboarding/SetupHelpModel.h")

// The pairing-code screen's own state: which content its card shows (the code entry, or one of the
// help routes) and whether the scanner sheet is open. Each showing of the screen makes a new one, so
// both start afresh: the code entry, no scanner. Main thread only.
class EnterPairingCodeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HelpRoute helpRoute READ helpRoute WRITE setHelpRoute NOTIFY helpRouteChanged)
    Q_PROPERTY(bool showScanner READ showScanner WRITE setShowScanner NOTIFY showScannerChanged)
    Q_PROPERTY(SetupHelpModel *help READ help CONSTANT)

public:
    enum class HelpRoute { None, Menu, OtherDevice, FreshInstall, NoAgent };
    Q_ENUM(HelpRoute)

    explicit EnterPairingCodeModel(QObject *parent = nullptr);

    // A test's telemetry in place of the process's.
    void setTelemetry(TelemetryManager *telemetry) { m_telemetry = telemetry; }
    // Where the screen's events, its help's included, are recorded.
    TelemetryManager &telemetry() const;

    // The help routes' controls and the fresh-install answers.
    SetupHelpModel *help() const { return m_help; }

    HelpRoute helpRoute() const { return m_helpRoute; }
    void setHelpRoute(HelpRoute route);
    bool showScanner() const { return m_showScanner; }
    void setShowScanner(bool show);

    // "Need help?": the help menu, then "help_menu_opened" {source: "setup"}.
    Q_INVOKABLE void openHelp();
    // Back to the code entry with the scanner sheet open, in one step.
    Q_INVOKABLE void scanFromHelp();

signals:
    void helpRouteChanged();
    void showScannerChanged();

private:
    TelemetryManager *m_telemetry = nullptr;
    SetupHelpModel *m_help = nullptr;
    HelpRoute m_helpRoute = HelpRoute::None;
    bool m_showScanner = false;
};
