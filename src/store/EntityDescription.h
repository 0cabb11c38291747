#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class PersistentModel;
class StoreStatement;

// How one model class maps onto its table in the store. Table and column names come only from
// these descriptions, never from outside text.
struct EntityDescription {
    // Table name, the model's type name.
    QString name;
    // Attribute names in declaration order; the table's columns carry these names.
    QStringList attributes;
    // Attributes that may hold large bytes: a fetch reads only whether they are present and the
    // record loads them on first access, so showing a page of a long history stays cheap.
    QList<int> deferredAttributes;
    // The attribute that is unique in the table, or empty. Saving a new record whose value is
    // already taken updates the stored record with that value instead of adding a second one.
    QString uniqueAttribute;
    // Makes a record from a fetched row: column 0 is the row's key, then one column per attribute
    // in order (for a deferred attribute, whether it is present).
    std::shared_ptr<PersistentModel> (*fromRow)(const StoreStatement &row);

    int indexOf(const QString &attribute) const { return attributes.indexOf(attribute); }
    bool isDeferred(int attribute) const { return deferredAttributes.contains(attribute); }
};
