#pragma once

#include <QObject>
#include <QList>
#include <QVariant>

#include <memory>

class ModelContainer;
class ModelContext;
struct EntityDescription;

// Base of the records kept in the on-device store. A record is created on its own and joins a
// context by insert, or is made by a fetch. While it belongs to a context, every property change
// is remembered there and written by the next save. Within one context a stored row is
// represented by one record object, so two handles to the same stored record are the same
// pointer, and equality of records is identity.
class PersistentModel : public QObject
{
    Q_OBJECT

public:
    ~PersistentModel() override;

    // The record's identifier in its store, in textual form: "<Entity>/p<key>" once saved,
    // "<Entity>/t<n>" while only inserted, empty while outside any context.
    QString persistentModelID() const;
    // True once the record has a row in the store file.
    bool isStored() const { return m_key > 0; }

    virtual const EntityDescription &entityDescription() const = 0;

    // The record's values in attribute order, in stored form (text, integers, bytes; a null
    // QVariant for an absent value). Deferred attributes that are not loaded are null here and
    // listed by unloadedAttributes(), so a save leaves their stored bytes alone.
    virtual QVariantList storedValues() const = 0;
    virtual QList<int> unloadedAttributes() const { return {}; }

protected:
    explicit PersistentModel(QObject *parent = nullptr);

    // Called by every setter after it changed a value.
    void noteChange();
    // Reads a deferred attribute from the store; a null QVariant when it is absent or can no
    // longer be read (the store was closed, or the row is gone). Works after the context that
    // fetched the record is gone, as long as the store is open.
    QVariant loadDeferred(int attribute) const;

private:
    friend class ModelContext;

    enum class State { detached, inserted, stored, changed, deleted };

    std::weak_ptr<ModelContext> m_context;
    const EntityDescription *m_entity = nullptr; // set on joining a context; usable in the destructor
    std::weak_ptr<ModelContainer> m_store;        // where a fetched record's deferred bytes are
    qint64 m_key = 0;           // the row's key; 0 until saved
    qint64 m_insertOrder = 0;   // place among the context's unsaved inserts
    State m_state = State::detached;
};
