/*
 * Reduces the updater's state to one of three contents and passes the two user actions back to the
 * updater. refresh() derives content and version afresh from the current state, so neither carries
 * over from an earlier one.
 */
#include "updates/ForceUpdateControlsModel.h"

#include "core/TaskHandle.h"
#include "updates/MacUpdater.h"

ForceUpdateControlsModel::ForceUpdateControlsModel(QObject *parent)
    : UpdaterViewModel(parent)
{
    followUpdaterSignal(&MacUpdater::stateChanged);
}

void ForceUpdateControlsModel::refresh()
{
    const MacUpdater::State &state = updater().state();
    Content content = Content::Progress;
    QString version;
    // A ready state with an empty version matches neither branch and stays on Progress.
    if (state.kind == MacUpdater::State::Kind::ReadyToInstall && !state.version.isEmpty()) {
        content = Content::UpdateNow;
        version = state.version;
    } else if (state.kind == MacUpdater::State::Kind::Failed
               || (state.kind == MacUpdater::State::Kind::Forced && state.verificationFailed)) {
        content = Content::Retry;
    }
    if (content == m_content && version == m_version)
        return;
    m_content = content;
    m_version = version;
    emit contentChanged();
}

void ForceUpdateControlsModel::updateNow()
{
    updater().installAndRelaunch(MacUpdater::InstallSurface::ForceScreen);
}

void ForceUpdateControlsModel::retry()
{
    // The QPointer turns null if the updater is destroyed before the task body runs, which then
    // does nothing.
    TaskHandle::start("ForceUpdateControls.retry", [updater = QPointer<MacUpdater>(&updater())](CancelToken) -> QCoro::Task<> {
        if (updater)
            co_await updater->checkForUpdate();
    });
}
