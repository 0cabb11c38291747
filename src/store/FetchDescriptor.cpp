/*
 * Collects the parts of a fetch through setters that return the descriptor itself for chaining,
 * and converts values into the form the store compares.
 */
#include "store/FetchDescriptor.h"

#include <QUuid>

FetchDescriptor &FetchDescriptor::whereEqual(const QString &attribute, const QVariant &value)
{
    m_conditions.append({attribute, Comparison::equal, value});
    return *this;
}

FetchDescriptor &FetchDescriptor::whereLessThan(const QString &attribute, const QVariant &value)
{
    m_conditions.append({attribute, Comparison::lessThan, value});
    return *this;
}

FetchDescriptor &FetchDescriptor::sortBy(const QString &attribute, Order order)
{
    m_sort = Sort{attribute, order};
    return *this;
}

FetchDescriptor &FetchDescriptor::limit(int fetchLimit)
{
    // Zero is kept as a real limit of no rows; -1 clears one set earlier.
    m_limit = fetchLimit >= 0 ? std::optional<int>(fetchLimit) : std::nullopt;
    return *this;
}

QVariant FetchDescriptor::storedForm(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime date = value.toDateTime();
        // An invalid date becomes a null, which matches no row under either comparison.
        return date.isValid() ? QVariant(date.toMSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>());
    }
    if (value.metaType() == QMetaType::fromType<QUuid>())
        return value.toUuid().toRfc4122();
    return value;
}
