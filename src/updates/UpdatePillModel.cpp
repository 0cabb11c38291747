/*
 * Mirrors the updater's staged version into the pill: the followed stateChanged signal runs
 * refresh(), which keeps the version, or an empty text in other states, and announces only a real
 * difference.
 */
#include "updates/UpdatePillModel.h"

#include "updates/MacUpdater.h"

UpdatePillModel::UpdatePillModel(QObject *parent)
    : UpdaterViewModel(parent)
{
    followUpdaterSignal(&MacUpdater::stateChanged);
}

void UpdatePillModel::refresh()
{
    const MacUpdater::State &state = updater().state();
    const QString version = state.kind == MacUpdater::State::Kind::ReadyToInstall ? state.version : QString();
    if (version == m_version)
        return;
    m_version = version;
    emit changed();
}

void UpdatePillModel::relaunch()
{
    updater().installAndRelaunch(MacUpdater::InstallSurface::Pill);
}
