#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

// Lookups in a table that spells each case of an enumeration as the text peers and analytics use.
namespace RawValueTable {

template <typename Enum, std::size_t N>
using Table = std::array<std::pair<Enum, const char *>, N>;

// The text of `value`; empty when the table lacks it.
template <typename Enum, std::size_t N>
QString rawFor(const Table<Enum, N> &table, Enum value)
{
    for (const auto &[candidate, raw] : table) {
        if (candidate == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

// The case spelled exactly `raw`, or none.
template <typename Enum, std::size_t N>
std::optional<Enum> caseFor(const Table<Enum, N> &table, const QString &raw)
{
    for (const auto &[candidate, text] : table) {
        if (raw == QLatin1String(text))
            return candidate;
    }
    return std::nullopt;
}

} // namespace RawValueTable
