/*
 * Ties a record to its context and store through weak pointers, so a record that outlives either
 * one quietly does nothing or returns null.
 */
#include "store/PersistentModel.h"

#include "store/EntityDescription.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"

PersistentModel::PersistentModel(QObject *parent)
    : QObject(parent)
{
}

PersistentModel::~PersistentModel()
{
    if (m_key > 0) {
        if (auto context = m_context.lock())
            context->recordDestroyed(m_entity, m_key);
    }
}

QString PersistentModel::persistentModelID() const
{
    if (!m_entity || m_state == State::detached)
        return {};
    // The identifier changes on saving: for an entity named ChatMessage, insert order 3 gives
    // "ChatMessage/t3", and key 12 then gives "ChatMessage/p12".
    if (m_key > 0)
        return m_entity->name + QStringLiteral("/p") + QString::number(m_key);
    return m_entity->name + QStringLiteral("/t") + QString::number(m_insertOrder);
}

void PersistentModel::noteChange()
{
    if (auto context = m_context.lock())
        context->recordChanged(this);
}

QVariant PersistentModel::loadDeferred(int attribute) const
{
    const auto store = m_store.lock();
    if (!store || m_key <= 0 || !m_entity)
        return {};
    return store->storedValue(*m_entity, m_key, attribute);
}
