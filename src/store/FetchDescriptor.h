#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// What a fetch asks the store for: conditions on attributes joined by "and", an optional order by
// one attribute, and an optional limit. Attribute names are checked against the model's own
// attributes when the fetch runs; values are always bound, never written into the statement.
class FetchDescriptor
{
public:
    enum class Comparison { equal, lessThan };
    enum class Order { forward, reverse };

    struct Condition {
        QString attribute;
        Comparison comparison;
        QVariant value; // QString, QDateTime, QUuid, QByteArray, integer or floating point
    };
    struct Sort {
        QString attribute;
        Order order;
    };

    FetchDescriptor &whereEqual(const QString &attribute, const QVariant &value);
    FetchDescriptor &whereLessThan(const QString &attribute, const QVariant &value);
    // Rows with equal values keep the order in which they were inserted (reversed by Order::reverse).
    FetchDescriptor &sortBy(const QString &attribute, Order order = Order::forward);
    // At most this many records; a negative limit means none.
    FetchDescriptor &limit(int fetchLimit);

    const QList<Condition> &conditions() const { return m_conditions; }
    const std::optional<Sort> &sort() const { return m_sort; }
    const std::optional<int> &fetchLimit() const { return m_limit; }

    // A value in the form the store keeps it: dates as milliseconds since 1970 (UTC), UUIDs as
    // their 16 bytes; everything else as given.
    static QVariant storedForm(const QVariant &value);

private:
    QList<Condition> m_conditions;
    std::optional<Sort> m_sort;
    std::optional<int> m_limit;
};
