/*
 * Turns a descriptor into SELECT text and, from the same resolved conditions and sort attribute, a
 * filter and an ordering for records held in memory. The constructor checks attribute names,
 * builds the text and keeps the converted values; bindValues later supplies them in placeholder
 * order. matches and comesBefore both rest on compareStored, which follows SQLite's ordering, so a
 * change to one side needs the same change on the other.
 */
#include "store/FetchStatement.h"

#include "store/EntityDescription.h"
#include "store/StoreError.h"

#include <QHash>

namespace {

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// Gives the attribute's position, which also indexes the value lists passed to matches and
// comesBefore. Unknown and deferred attributes throw here, while the statement is still being
// built.
int resolve(const EntityDescription &entity, const QString &attribute)
{
    const int index = entity.indexOf(attribute);
    if (index < 0)
        throw StoreError(QStringLiteral("fetch %1: no attribute %2").arg(entity.name, attribute),
                         StoreError::Fault::unavailable);
    if (entity.isDeferred(index))
        throw StoreError(QStringLiteral("fetch %1: attribute %2 cannot be compared").arg(entity.name, attribute),
                         StoreError::Fault::unavailable);
    return index;
}

// 0 absent, 1 number, 2 text, 3 bytes, as SQLite orders storage classes.
int storageClass(const QVariant &value)
{
    if (value.isNull())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return 2;
    case QMetaType::QByteArray:
        return 3;
    default:
        return 1;
    }
}

bool isFloating(const QVariant &value)
{
    return value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float;
}

// "SELECT <key and every attribute> FROM <table>": the same for every fetch of a model, so built
// once per model (and thread) rather than per fetch.
const QString &selectClause(const EntityDescription &entity)
{
    // Keyed by address, so a description must outlive its entry unchanged. The returned reference
    // points into the hash; the constructor copies the text at once, before another insertion
    // could move it.
    thread_local QHash<const EntityDescription *, QString> clauses;
    auto found = clauses.constFind(&entity);
    if (found != clauses.constEnd())
        return *found;
    QStringList columns{QStringLiteral("pk")};
    for (int i = 0; i < entity.attributes.size(); ++i) {
        const QString column = quoted(entity.attributes.at(i));
        columns.append(entity.isDeferred(i) ? QLatin1Char('(') + column + QStringLiteral(" IS NOT NULL)") : column);
    }
    return *clauses.insert(&entity, QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
                                        + quoted(entity.name));
}

} // namespace

FetchStatement::FetchStatement(const EntityDescription &entity, const FetchDescriptor &descriptor)
    : m_limit(descriptor.fetchLimit())
{
    m_sql = selectClause(entity);

    QStringList clauses;
    for (const FetchDescriptor::Condition &condition : descriptor.conditions()) {
        const int attribute = resolve(entity, condition.attribute);
        const bool equal = condition.comparison == FetchDescriptor::Comparison::equal;
        clauses.append(quoted(entity.attributes.at(attribute)) + (equal ? QStringLiteral(" = ?") : QStringLiteral(" < ?")));
        // Converted once here, so the database and matches compare the same value.
        m_conditions.append({attribute, condition.comparison, FetchDescriptor::storedForm(condition.value)});
    }
    if (!clauses.isEmpty())
        m_sql += QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "));

    if (descriptor.sort()) {
        m_sortAttribute = resolve(entity, descriptor.sort()->attribute);
        m_reverse = descriptor.sort()->order == FetchDescriptor::Order::reverse;
        // The key breaks ties, so equal values keep their insertion order; with an index on
        // (filter, sort attribute) SQLite reads it straight off the index, which ends in the key.
        const QString direction = m_reverse ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        m_sql += QStringLiteral(" ORDER BY ") + quoted(entity.attributes.at(m_sortAttribute)) + direction
               + QStringLiteral(", pk") + direction;
    }
    if (m_limit)
        m_sql += QStringLiteral(" LIMIT ?");
}

QVariantList FetchStatement::bindValues(std::optional<qint64> rowLimit) const
{
    QVariantList values;
    for (const ResolvedCondition &condition : m_conditions)
        values.append(condition.value);
    // The limit's placeholder stands last in the text, so its value goes last. With two conditions
    // and a limit of 10 raised to 13, the list holds three values, ending in 13.
    if (m_limit)
        values.append(rowLimit.value_or(*m_limit));
    return values;
}

bool FetchStatement::matches(const QVariantList &values) const
{
    for (const ResolvedCondition &condition : m_conditions) {
        const QVariant &value = values.at(condition.attribute);
        // In SQL a comparison with NULL is not true, so even null against null fails here,
        // although compareStored calls them equal.
        if (value.isNull() || condition.value.isNull())
            return false;
        const int order = compareStored(value, condition.value);
        if (condition.comparison == FetchDescriptor::Comparison::equal ? order != 0 : order >= 0)
            return false;
    }
    return true;
}

bool FetchStatement::comesBefore(const QVariantList &a, qint64 positionA, const QVariantList &b, qint64 positionB) const
{
    int order = m_sortAttribute >= 0 ? compareStored(a.at(m_sortAttribute), b.at(m_sortAttribute)) : 0;
    if (order == 0)
        order = positionA < positionB ? -1 : (positionA > positionB ? 1 : 0);
    // The tie-break is reversed along with the sort, like the DESC on pk. For equal values at
    // positions 3 and 7 order is -1: forward puts 3 first, reversed puts 7 first.
    return m_reverse ? order > 0 : order < 0;
}

int FetchStatement::compareStored(const QVariant &a, const QVariant &b)
{
    const int classA = storageClass(a);
    const int classB = storageClass(b);
    // The class numbers rise in sort order: a number against a text gives 1 - 2 = -1, so the
    // number comes first whatever its value.
    if (classA != classB)
        return classA - classB;
    switch (classA) {
    case 0:
        return 0;
    case 1:
        // Two integers are compared as such, because a double cannot tell neighbouring values
        // apart above 2^53.
        if (isFloating(a) || isFloating(b)) {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    case 2:
        // UTF-8 bytes order by code point, as SQLite's default collation does.
        return a.toString().toUtf8().compare(b.toString().toUtf8());
    default:
        return a.toByteArray().compare(b.toByteArray());
    }
}
