/*
 * Turns one view's flag into matching opened() and closed() calls on the shared count.
 */
#include "chat/ModalScope.h"

#include "chat/ModalPresence.h"

ModalScope::ModalScope(QObject *parent)
    : QObject(parent)
{ }

ModalScope::~ModalScope()
{
    if (m_active)
        ModalPresence::shared().closed();
}

void ModalScope::setActive(bool active)
{
    // A repeated value must stop here, or one view would be counted twice.
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        ModalPresence::shared().opened();
    else
        ModalPresence::shared().closed();
    emit activeChanged();
}
