#pragma once

#include <QList>
#include <QString>

#include <compare>

// How the updater orders version texts such as "1.10", "2.0.3-beta" or "10.0b2": dot-separated
// numbers, each read from the front of its piece, trailing zeros meaningless. It never fails: what
// it cannot read counts as 0.
class VersionComparison
{
public:
    // The pieces between dots (empty ones dropped: "1..2" has two), each as the number its leading
    // run of numeric characters spells, or 0 when that run is empty, holds a digit other than 0-9,
    // or does not fit in 64 bits. So "1.2.3-beta" gives 1, 2, 3 and "b7.2" gives 0, 2.
    static QList<qint64> components(const QString &version);

    // Position by position over the longer list, a missing position counting as 0: "1.2" equals
    // "1.2.0", "1.10" is greater than "1.9".
    static std::strong_ordering compareVersions(const QString &left, const QString &right);

    VersionComparison() = delete;
};
