/*
 * Decides when the popup comes and goes. Four updater signals all lead to refresh(), which either
 * opens a popup or, while one is up, checks only that its version is still the staged one. Every
 * way down passes through takeDown().
 */
#include "updates/UpdatePopupPresenter.h"

#include "updates/MacUpdater.h"

UpdatePopupPresenter::UpdatePopupPresenter(QObject *parent)
    : UpdaterViewModel(parent)
{
    for (auto signal : {&MacUpdater::stateChanged, &MacUpdater::popupVersionChanged,
                        &MacUpdater::popupDismissedThisSessionChanged, &MacUpdater::popupShownVersionsChanged})
        followUpdaterSignal(signal);
}

void UpdatePopupPresenter::refresh()
{
    const MacUpdater &source = updater();
    if (m_presented) {
        const MacUpdater::State &state = source.state();
        if (state.kind != MacUpdater::State::Kind::ReadyToInstall || state.version != m_version)
            takeDown(false);
        return;
    }
    if (!source.shouldShowPopup())
        return;
    m_presented = true;
    m_version = source.state().version;
    emit presentedChanged();
}

void UpdatePopupPresenter::appeared()
{
    if (m_presented)
        updater().markPopupShown(m_version);
}

void UpdatePopupPresenter::relaunchNow()
{
    if (!m_presented)
        return;
    takeDown(false);
    updater().installAndRelaunch(MacUpdater::InstallSurface::Popup);
}

void UpdatePopupPresenter::dismiss()
{
    if (m_presented)
        takeDown(true);
}

void UpdatePopupPresenter::takeDown(bool endPopups)
{
    // The flag falls before the signal, so a view that answers by calling dismiss() finds nothing
    // presented, and relaunchNow() can't turn into a dismissal that way.
    m_presented = false;
    emit presentedChanged();
    if (endPopups)
        updater().dismissPopup();
}
