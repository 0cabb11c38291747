#pragma once

#include "store/FetchDescriptor.h"
#include "store/PersistentModel.h"

#include <QHash>
#include <QList>

#include <functional>
#include <memory>

class ModelContainer;
class StoreStatement;
struct EntityDescription;

// A unit of work over the on-device store, used on the main thread. Inserts, deletions and
// property changes of its records are held here until save() writes them in one transaction.
// A fetch already sees them: inserted records that match are returned, deleted ones are not,
// and changed ones are judged by their current values. Within one context each stored row is one
// record object, so fetching a row twice gives the same record.
class ModelContext : public std::enable_shared_from_this<ModelContext>
{
public:
    ~ModelContext();
    ModelContext(const ModelContext &) = delete;
    ModelContext &operator=(const ModelContext &) = delete;

    // Adds a new record; it is fetchable at once and stored by the next save. Inserting a record
    // this context already holds changes nothing (a record deleted here but not yet saved is kept
    // after all). A record that belongs to another context is left where it is.
    void insert(const std::shared_ptr<PersistentModel> &record);

    // Records of model T matching the descriptor. Throws StoreError.
    template<class T>
    QList<std::shared_ptr<T>> fetch(const FetchDescriptor &descriptor)
    {
        const QList<std::shared_ptr<PersistentModel>> models = fetchModels(T::entity(), descriptor);
        QList<std::shared_ptr<T>> records;
        records.reserve(models.size());
        for (const auto &model : models)
            records.append(std::static_pointer_cast<T>(model));
        return records;
    }

    // Marks a record for deletion at the next save (an unsaved insert is simply dropped).
    void remove(const std::shared_ptr<PersistentModel> &record);

    // Writes every pending insert, deletion and change in one transaction. On failure nothing is
    // written, the records keep their values and the changes stay pending for the next save.
    // Throws StoreError.
    void save();

    bool hasChanges() const;

    // For tests of the callers' failure paths: while set, every fetch and save first calls the
    // injector, which may throw (a StoreError, as the store would) to make that operation fail
    // before it touches anything. A failed save injected this way keeps all changes pending, as a
    // real one does.
    enum class Operation { fetch, save };
    using FailureInjector = std::function<void(Operation operation)>;
    void setFailureInjector(FailureInjector injector) { m_failureInjector = std::move(injector); }

private:
    friend class ModelContainer;
    friend class PersistentModel;

    explicit ModelContext(std::weak_ptr<ModelContainer> container);

    std::shared_ptr<ModelContainer> requireContainer(const QString &step) const;
    QList<std::shared_ptr<PersistentModel>> fetchModels(const EntityDescription &entity, const FetchDescriptor &descriptor);
    std::shared_ptr<PersistentModel> registeredOrMade(const EntityDescription &entity, const StoreStatement &row);
    void writeDeletion(ModelContainer &container, const PersistentModel &record);
    void writeUpdate(ModelContainer &container, const PersistentModel &record);
    qint64 writeInsertion(ModelContainer &container, const PersistentModel &record);
    const QString &insertionSql(const EntityDescription &entity);
    void detach(PersistentModel &record);

    // Called by records.
    void recordChanged(PersistentModel *record);
    void recordDestroyed(const EntityDescription *entity, qint64 key);

    std::weak_ptr<ModelContainer> m_container;
    QHash<const EntityDescription *, QHash<qint64, std::weak_ptr<PersistentModel>>> m_registered;
    QList<std::shared_ptr<PersistentModel>> m_inserted;
    QList<std::shared_ptr<PersistentModel>> m_changed;
    QList<std::shared_ptr<PersistentModel>> m_deleted;
    qint64 m_insertCount = 0;
    QHash<const EntityDescription *, QString> m_insertionSql; // built once per model: saves insert many rows
    FailureInjector m_failureInjector;
};
