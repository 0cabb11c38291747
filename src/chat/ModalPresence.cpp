/*
 * Counts open modal views and signals only when the count leaves zero or returns to it.
 */
#include "chat/ModalPresence.h"

#include <QJSEngine>

ModalPresence::ModalPresence(QObject *parent)
    : QObject(parent)
{ }

ModalPresence &ModalPresence::shared()
{
    // Never deleted, so a ModalScope destroyed late in shutdown can still call closed() on it.
    static ModalPresence *const instance = new ModalPresence(nullptr);
    return *instance;
}

ModalPresence *ModalPresence::create(QQmlEngine *, QJSEngine *)
{
    ModalPresence *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void ModalPresence::opened()
{
    if (++m_open == 1)
        emit anyOpenChanged();
}

void ModalPresence::closed()
{
    if (m_open > 0 && --m_open == 0)
        emit anyOpenChanged();
}
