/*
 * Holds the help route and the scanner flag, with setters that emit only on a real change, and
 * records the opening of the help.
 */
#include "onboarding/EnterPairingCodeModel.h"

#include "onboarding/SetupHelpModel.h"
#include "telemetry/TelemetryManager.h"

// Members initialise in declaration order, so the help model is built before the route and the
// scanner flag have values; its constructor must not read them through this reference.
EnterPairingCodeModel::EnterPairingCodeModel(QObject *parent)
    : QObject(parent)
    , m_help(new SetupHelpModel(*this))
{ }

TelemetryManager &EnterPairingCodeModel::telemetry() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

void EnterPairingCodeModel::setHelpRoute(HelpRoute route)
{
    if (route == m_helpRoute)
        return;
    m_helpRoute = route;
    emit helpRouteChanged();
}

void EnterPairingCodeModel::setShowScanner(bool show)
{
    if (show == m_showScanner)
        return;
    m_showScanner = show;
    emit showScannerChanged();
}

void EnterPairingCodeModel::openHelp()
{
    setHelpRoute(HelpRoute::Menu);
    telemetry().track(AnalyticsEvent::HelpMenuOpened, {{QStringLiteral("source"), QStringLiteral("setup")}});
}

void EnterPairingCodeModel::scanFromHelp()
{
    // The route changes first so that the entry, which presents the sheet, exists when it opens.
    setHelpRoute(HelpRoute::None);
    setShowScanner(true);
}
