/*
 * Tracks records between fetches and saves, so that one stored row is represented by one living
 * object within a context. insert, remove and recordChanged only move records between the
 * inserted, changed and deleted lists; nothing is written to the database until save does so in
 * one transaction. A fetch runs against the database and then overlays those pending lists, so
 * callers see their unsaved work. A record's state must agree with the list that holds it.
 * m_registered maps a model and row key to the living record through weak pointers, leaving
 * unchanged records free to be destroyed.
 */
#include "store/ModelContext.h"

#include "store/EntityDescription.h"
#include "store/FetchStatement.h"
#include "store/ModelContainer.h"
#include "store/StoreError.h"
#include "store/StoreStatement.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// Unsaved records sort after every stored row, in the order they were inserted.
qint64 positionOf(qint64 key, qint64 insertOrder)
{
    // Key 0 marks a record without a row. The base is 4611686018427387903, so insert order 2 gives
    // 4611686018427387905, which sorts above keys of ordinary size.
    return key > 0 ? key : std::numeric_limits<qint64>::max() / 2 + insertOrder;
}

} // namespace

ModelContext::ModelContext(std::weak_ptr<ModelContainer> container)
    : m_container(std::move(container))
{
}

ModelContext::~ModelContext() = default;

std::shared_ptr<ModelContainer> ModelContext::requireContainer(const QString &step) const
{
    auto container = m_container.lock();
    if (!container)
        throw StoreError(step + QStringLiteral(": the store is closed"), StoreError::Fault::unavailable);
    // The shared pointer keeps the container open for as long as the caller's fetch or save holds
    // it.
    return container;
}

bool ModelContext::hasChanges() const
{
    return !m_inserted.isEmpty() || !m_changed.isEmpty() || !m_deleted.isEmpty();
}

// A record already owned here is left alone unless it was marked deleted, which this call undoes.
// One owned by another living context is ignored; one whose context is gone is taken over as new.
void ModelContext::insert(const std::shared_ptr<PersistentModel> &record)
{
    if (!record)
        return;
    const auto owner = record->m_context.lock();
    if (owner.get() == this) {
        if (record->m_state == PersistentModel::State::deleted) {
            m_deleted.removeOne(record);
            // Written back in full: changes made before the deletion would otherwise be lost.
            record->m_state = PersistentModel::State::changed;
            m_changed.append(record);
        }
        return;
    }
    if (owner)
        return;
    record->m_context = weak_from_this();
    record->m_entity = &record->entityDescription();
    record->m_store = m_container;
    record->m_key = 0;
    record->m_insertOrder = ++m_insertCount;
    record->m_state = PersistentModel::State::inserted;
    m_inserted.append(record);
}

// A record that was never saved is simply let go, since the store has no row to delete. A changed
// one leaves the changed list first, so save does not update a row it has just deleted.
void ModelContext::remove(const std::shared_ptr<PersistentModel> &record)
{
    if (!record || record->m_context.lock().get() != this)
        return;
    switch (record->m_state) {
    case PersistentModel::State::inserted:
        m_inserted.removeOne(record);
        detach(*record);
        return;
    case PersistentModel::State::changed:
        m_changed.removeOne(record);
        [[fallthrough]];
    case PersistentModel::State::stored:
        record->m_state = PersistentModel::State::deleted;
        m_deleted.append(record);
        return;
    case PersistentModel::State::deleted:
    case PersistentModel::State::detached:
        return;
    }
}

void ModelContext::detach(PersistentModel &record)
{
    record.m_context.reset();
    record.m_key = 0;
    record.m_insertOrder = 0;
    record.m_state = PersistentModel::State::detached;
}

void ModelContext::recordChanged(PersistentModel *record)
{
    if (record->m_state != PersistentModel::State::stored)
        return; // inserted records are written in full anyway; deleted ones not at all
    // Only a raw pointer comes in, so the shared one is found through the registry. Holding it in
    // m_changed keeps an edited record alive until save, even if callers drop theirs.
    const auto shared = m_registered.value(record->m_entity).value(record->m_key).lock();
    if (shared.get() != record)
        return;
    record->m_state = PersistentModel::State::changed;
    m_changed.append(shared);
}

void ModelContext::recordDestroyed(const EntityDescription *entity, qint64 key)
{
    auto rows = m_registered.find(entity);
    if (rows == m_registered.end())
        return;
    auto entry = rows->find(key);
    // A fetch may already have put a new record in the slot for this key, so only an expired slot
    // is erased.
    if (entry != rows->end() && entry->expired())
        rows->erase(entry);
}

std::shared_ptr<PersistentModel> ModelContext::registeredOrMade(const EntityDescription &entity, const StoreStatement &row)
{
    const qint64 key = row.integer(0);
    std::weak_ptr<PersistentModel> &slot = m_registered[&entity][key];
    if (auto known = slot.lock())
        return known; // the context's own record wins over the stored row
    std::shared_ptr<PersistentModel> made = entity.fromRow(row);
    made->m_context = weak_from_this();
    made->m_entity = &entity;
    made->m_store = m_container;
    made->m_key = key;
    made->m_state = PersistentModel::State::stored;
    slot = made;
    return made;
}

// Stored rows come first in the results, with changed and deleted ones skipped; then matching
// changed and inserted records are added, sorted in if an order was asked for, and cut to the
// limit.
QList<std::shared_ptr<PersistentModel>> ModelContext::fetchModels(const EntityDescription &entity,
                                                                 const FetchDescriptor &descriptor)
{
    if (m_failureInjector)
        m_failureInjector(Operation::fetch);
    const QString step = QStringLiteral("fetch ") + entity.name;
    const auto container = requireContainer(step);
    const FetchStatement statement(entity, descriptor);

    // Stored rows this context has changed or deleted are judged by their values in memory, so
    // the database is asked for that many rows more to fill the limit.
    QSet<qint64> replacedKeys;
    QList<std::shared_ptr<PersistentModel>> pending;
    for (const auto &record : std::as_const(m_changed)) {
        if (record->m_entity == &entity) {
            replacedKeys.insert(record->m_key);
            pending.append(record);
        }
    }
    for (const auto &record : std::as_const(m_deleted)) {
        if (record->m_entity == &entity)
            replacedKeys.insert(record->m_key);
    }
    for (const auto &record : std::as_const(m_inserted)) {
        if (record->m_entity == &entity)
            pending.append(record);
    }

    std::optional<qint64> rowLimit;
    // With a limit of 10, two changed rows and one deleted, 13 are asked for: if all three are
    // among them and skipped, 10 stored rows still remain.
    if (statement.limit())
        rowLimit = qint64(*statement.limit()) + replacedKeys.size();

    QList<std::shared_ptr<PersistentModel>> results;
    {
        StoreStatement &query = container->statement(statement.sql(), step);
        const StoreStatement::Reset reset(query);
        query.bindAll(statement.bindValues(rowLimit));
        while (query.next()) {
            if (replacedKeys.contains(query.integer(0)))
                continue;
            results.append(registeredOrMade(entity, query));
        }
    }

    bool added = false;
    for (const auto &record : std::as_const(pending)) {
        if (statement.matches(record->storedValues())) {
            results.append(record);
            added = true;
        }
    }
    // Rows straight from the database are already in order, so sorting is needed only once pending
    // records were appended. The values are gathered beforehand because storedValues would
    // otherwise run for each comparison.
    if (added && statement.isSorted()) {
        struct Keyed {
            QVariantList values;
            qint64 position;
            std::shared_ptr<PersistentModel> record;
        };
        QList<Keyed> keyed;
        keyed.reserve(results.size());
        for (const auto &record : std::as_const(results))
            keyed.append({record->storedValues(), positionOf(record->m_key, record->m_insertOrder), record});
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
            return statement.comesBefore(a.values, a.position, b.values, b.position);
        });
        results.clear();
        for (const Keyed &entry : std::as_const(keyed))
            results.append(entry.record);
    }
    // Ten stored rows plus two matching pending ones make 12; the cut comes after sorting, so that
    // the last two in the fetch's order fall off.
    if (statement.limit() && results.size() > *statement.limit())
        results.resize(*statement.limit());
    return results;
}

// Lists and record states are touched only after COMMIT succeeded, so a failure leaves the pending
// work in place and save can be called again.
void ModelContext::save()
{
    if (!hasChanges())
        return;
    if (m_failureInjector)
        m_failureInjector(Operation::save);
    const QString step = QStringLiteral("save");
    const auto container = requireContainer(step);

    QList<qint64> insertedKeys;
    // Takes the write lock at once, so another writer shows up as an error here rather than
    // halfway through the changes.
    container->execute(QStringLiteral("BEGIN IMMEDIATE"), step);
    try {
        // Deletions go first to free unique values that a changed record may take over.
        for (const auto &record : std::as_const(m_deleted))
            writeDeletion(*container, *record);
        // Changes before inserts: a new record that takes a unique value another record gave up
        // in the same save then finds it free.
        for (const auto &record : std::as_const(m_changed))
            writeUpdate(*container, *record);
        for (const auto &record : std::as_const(m_inserted))
            insertedKeys.append(writeInsertion(*container, *record));
        container->execute(QStringLiteral("COMMIT"), step);
    } catch (...) {
        // A failed COMMIT may already have rolled back; a second ROLLBACK is then a harmless error.
        try {
            container->execute(QStringLiteral("ROLLBACK"), step);
        } catch (const StoreError &) {
        }
        throw;
    }

    // Old entries leave the registry before new records enter it: should SQLite give a deleted
    // row's key to an insertion, the reverse order would drop the new record.
    for (const auto &record : std::as_const(m_deleted)) {
        auto rows = m_registered.find(record->m_entity);
        if (rows != m_registered.end())
            rows->remove(record->m_key);
        detach(*record);
    }
    // Must precede the loop below, which may detach one of these records; done later, this would
    // mark the detached record as stored again.
    for (const auto &record : std::as_const(m_changed))
        record->m_state = PersistentModel::State::stored;
    // Two new records with the same unique value share one key, say 7: the first takes the slot,
    // then the second displaces and detaches it, matching the row, which holds the second's
    // values.
    for (int i = 0; i < m_inserted.size(); ++i) {
        const auto &record = m_inserted.at(i);
        std::weak_ptr<PersistentModel> &slot = m_registered[record->m_entity][insertedKeys.at(i)];
        // A record saved over another with the same unique value takes the row; the record that
        // held it no longer stands for anything stored.
        if (auto displaced = slot.lock(); displaced && displaced != record)
            detach(*displaced);
        slot = record;
        record->m_key = insertedKeys.at(i);
        record->m_insertOrder = 0;
        record->m_state = PersistentModel::State::stored;
    }
    m_deleted.clear();
    m_changed.clear();
    m_inserted.clear();
}

void ModelContext::writeDeletion(ModelContainer &container, const PersistentModel &record)
{
    const EntityDescription &entity = *record.m_entity;
    const QString step = QStringLiteral("delete ") + entity.name;
    StoreStatement &query = container.statement(QStringLiteral("DELETE FROM ") + quoted(entity.name) + QStringLiteral(" WHERE pk = ?"), step);
    const StoreStatement::Reset reset(query);
    query.bind(0, record.m_key);
    query.run();
}

// Writes every loaded attribute, not just the edited ones. With three attributes and the second
// unloaded, the text sets the first and third, and the key is bound as the third value for the
// WHERE clause.
void ModelContext::writeUpdate(ModelContainer &container, const PersistentModel &record)
{
    const EntityDescription &entity = *record.m_entity;
    const QString step = QStringLiteral("update ") + entity.name;
    const QVariantList values = record.storedValues();
    const QList<int> unloaded = record.unloadedAttributes();
    QStringList assignments;
    QVariantList bound;
    for (int i = 0; i < entity.attributes.size(); ++i) {
        if (unloaded.contains(i))
            continue; // bytes never read back stay as stored
        assignments.append(quoted(entity.attributes.at(i)) + QStringLiteral(" = ?"));
        bound.append(values.at(i));
    }
    bound.append(record.m_key);
    StoreStatement &query = container.statement(QStringLiteral("UPDATE ") + quoted(entity.name) + QStringLiteral(" SET ")
                                                    + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE pk = ?"),
                                                step);
    const StoreStatement::Reset reset(query);
    query.bindAll(bound);
    query.run();
}

// Builds the insertion text once per model. With a unique attribute it becomes an upsert, where
// excluded names the values offered by the rejected insertion.
const QString &ModelContext::insertionSql(const EntityDescription &entity)
{
    auto found = m_insertionSql.constFind(&entity);
    if (found != m_insertionSql.constEnd())
        return *found;
    QStringList columns, placeholders, updates;
    for (const QString &attribute : entity.attributes) {
        columns.append(quoted(attribute));
        placeholders.append(QStringLiteral("?"));
        updates.append(quoted(attribute) + QStringLiteral(" = excluded.") + quoted(attribute));
    }
    QString sql = QStringLiteral("INSERT INTO ") + quoted(entity.name) + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
                + QStringLiteral(") VALUES (") + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!entity.uniqueAttribute.isEmpty())
        sql += QStringLiteral(" ON CONFLICT (") + quoted(entity.uniqueAttribute) + QStringLiteral(") DO UPDATE SET ")
             + updates.join(QStringLiteral(", "));
    // Gives the key whether a row was added or updated; SQLite's last insert rowid does not change
    // in the updated case.
    sql += QStringLiteral(" RETURNING pk");
    return *m_insertionSql.insert(&entity, sql);
}

qint64 ModelContext::writeInsertion(ModelContainer &container, const PersistentModel &record)
{
    const EntityDescription &entity = *record.m_entity;
    const QString step = QStringLiteral("insert ") + entity.name;
    StoreStatement &query = container.statement(insertionSql(entity), step);
    const StoreStatement::Reset reset(query);
    query.bindAll(record.storedValues());
    if (!query.next())
        throw StoreError(step + QStringLiteral(": no key returned"), StoreError::Fault::unavailable);
    // Read before the statement is stepped again, while the row is still current.
    const qint64 key = query.integer(0);
    // Stepped to its end, so the insertion is complete before the statement is reset.
    query.run();
    return key;
}
