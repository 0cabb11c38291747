#pragma once

#include "store/FetchDescriptor.h"

#include <QString>
#include <QVariantList>

struct EntityDescription;

// A fetch turned into one SQL statement over a model's table, together with the same conditions
// and order applied to records in memory (the context's unsaved ones). Both sides follow SQLite's
// rules: an absent value matches nothing, texts compare by code point, and rows with equal sort
// values stay in the order of their keys.
class FetchStatement
{
public:
    // Throws StoreError when the descriptor names an attribute the model does not have or one
    // that is deferred (large bytes are neither filtered nor sorted on).
    FetchStatement(const EntityDescription &entity, const FetchDescriptor &descriptor);

    // Text with one placeholder per condition and, when the descriptor has a limit, one more for it.
    const QString &sql() const { return m_sql; }
    // Bound values for the placeholders, the limit given separately because the context asks
    // for a few rows more than the caller when some stored rows are to be replaced by its own.
    QVariantList bindValues(std::optional<qint64> rowLimit) const;
    const std::optional<int> &limit() const { return m_limit; }
    bool isSorted() const { return m_sortAttribute >= 0; }

    // Whether a record with these stored values (attribute order) satisfies every condition.
    bool matches(const QVariantList &values) const;
    // Whether record a comes before record b in the fetch's order; `position` is the row key, or
    // for unsaved records a number above every key, in insertion order.
    bool comesBefore(const QVariantList &a, qint64 positionA, const QVariantList &b, qint64 positionB) const;

    // SQLite's order of stored values: absent, then numbers, then text, then bytes. Returns <0, 0, >0.
    static int compareStored(const QVariant &a, const QVariant &b);

private:
    struct ResolvedCondition {
        int attribute;
        FetchDescriptor::Comparison comparison;
        QVariant value;
    };

    QString m_sql;
    QList<ResolvedCondition> m_conditions;
    int m_sortAttribute = -1;
    bool m_reverse = false;
    std::optional<int> m_limit;
};
