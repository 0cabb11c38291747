/*
 * Keeps the connections between an updater and the subclass's refresh(). Subclasses name their
 * signals in the constructor, when nothing is connected yet; setUpdater() or componentComplete()
 * then picks the updater and refreshes.
 */
#include "updates/UpdaterViewModel.h"

#include "updates/MacUpdater.h"

UpdaterViewModel::UpdaterViewModel(QObject *parent)
    : QObject(parent)
{
}

MacUpdater &UpdaterViewModel::updater() const
{
    return m_given ? *m_given : MacUpdater::shared();
}

void UpdaterViewModel::setUpdater(MacUpdater *updater)
{
    if (m_given == updater)
        return;
    m_given = updater;
    connectUpdater();
    emit updaterChanged();
    // Clearing the updater before completion must not refresh, as updater() would then reach for
    // the shared one.
    if (m_given || m_complete)
        refresh();
}

void UpdaterViewModel::componentComplete()
{
    m_complete = true;
    if (m_given)
        return;
    connectUpdater();
    refresh();
}

void UpdaterViewModel::followUpdaterSignal(void (MacUpdater::*signal)())
{
    m_followed.append(signal);
    connectUpdater();
}

void UpdaterViewModel::connectUpdater()
{
    // The old connections go first, otherwise each reconnection would run refresh() once more per
    // signal.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    MacUpdater *followed = m_given ? m_given.data() : (m_complete ? &MacUpdater::shared() : nullptr);
    if (!followed)
        return;
    for (auto signal : std::as_const(m_followed))
        m_connections.append(connect(followed, signal, this, &UpdaterViewModel::refresh));
}
