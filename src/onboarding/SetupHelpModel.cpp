/*
 * Passes the help's presses through control(), which changes the screen's state, tracks the
 * press's event and then compares the step in view with the last one noted. Changes signalled
 * outside a control go straight to that comparison. m_inControl tells the two ways apart, and
 * m_stepInView keeps a step that stays in view from being noted twice.
 */
#include "onboarding/SetupHelpModel.h"

#include "onboarding/EnterPairingCodeModel.h"
#include "onboarding/FreshInstallHelpModel.h"
#include "telemetry/TelemetryManager.h"

#include <QScopedValueRollback>

using HelpRoute = EnterPairingCodeModel::HelpRoute;

SetupHelpModel::SetupHelpModel(EnterPairingCodeModel &screen)
    : QObject(&screen)
    , m_screen(screen)
    , m_freshInstall(new FreshInstallHelpModel(*this))
{
    // Changes made outside a control (the screen's own "Need help?") are noted as they happen;
    // a control notes its step once its event is recorded.
    const auto changed = [this] {
        if (!m_inControl)
            noteStepInView();
    };
    connect(&m_screen, &EnterPairingCodeModel::helpRouteChanged, this, changed);
    connect(m_freshInstall, &FreshInstallHelpModel::answersChanged, this, changed);
}

void SetupHelpModel::control(const std::function<void()> &change, std::optional<AnalyticsEvent> event,
                             const QVariantMap &properties)
{
    {
        // While this is true, signals raised by change() note nothing, so the press's event is
        // tracked before the step's. The rollback ends with this block, before the step is noted.
        const QScopedValueRollback inControl(m_inControl, true);
        change();
        if (event)
            m_screen.telemetry().track(*event, properties);
    }
    noteStepInView();
}

void SetupHelpModel::chooseRow(MenuRow row)
{
    struct Choice {
        HelpRoute route;
        const char *value;
    };
    // Indexed by the value of MenuRow, so the order must match that enum: NoAgent is 2 and picks
    // "have_neither".
    static constexpr Choice choices[] = {
        {HelpRoute::OtherDevice, "have_other_device"},
        {HelpRoute::FreshInstall, "have_agent"},
        {HelpRoute::NoAgent, "have_neither"},
    };
    const Choice &choice = choices[int(row)];
    control(
        [&] {
            if (row == MenuRow::FreshInstall)
                m_freshInstall->clearAnswers();
            m_screen.setHelpRoute(choice.route);
        },
        AnalyticsEvent::HelpRouteSelected, {{QStringLiteral("route"), QString::fromLatin1(choice.value)}});
}

void SetupHelpModel::closeHelp()
{
    control([this] { m_screen.setHelpRoute(HelpRoute::None); });
}

void SetupHelpModel::backToMenu()
{
    control([this] { m_screen.setHelpRoute(HelpRoute::Menu); });
}

void SetupHelpModel::scanQr()
{
    control([this] { m_screen.scanFromHelp(); }, AnalyticsEvent::HelpScanQrTapped);
}

void SetupHelpModel::recordHelpStep(const QString &step)
{
    m_screen.telemetry().track(AnalyticsEvent::HelpStepViewed, {{QStringLiteral("step"), step}});
}

QString SetupHelpModel::stepInView() const
{
    switch (m_screen.helpRoute()) {
    case HelpRoute::OtherDevice:
        return QStringLiteral("other_device");
    case HelpRoute::NoAgent:
        return QStringLiteral("no_agent");
    case HelpRoute::FreshInstall:
        // An answer can change this step while the route stays the same, which is why
        // answersChanged is watched too.
        return m_freshInstall->stepName();
    case HelpRoute::None:
    case HelpRoute::Menu:
        break;
    }
    return {};
}

void SetupHelpModel::noteStepInView()
{
    const QString step = stepInView();
    if (step == m_stepInView)
        return;
    // The empty step is stored as well: going from "other_device" to the menu and back passes
    // through it, so the return is recorded again.
    m_stepInView = step;
    if (!step.isEmpty())
        recordHelpStep(step);
}
