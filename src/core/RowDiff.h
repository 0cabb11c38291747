#pragma once

#include <QHash>
#include <QList>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

// The single row edits that bring a list model's rows to a new list, so a view keeps its
// delegates, scroll position and animations instead of rebuilding after a reset. Each edit is
// the model's own: it changes its storage inside the matching begin…/end… pair (and, for a kept
// row, emits dataChanged with exactly the roles that differ).
template <typename Row>
struct RowEdits {
    // Removes the row at `row`.
    std::function<void(int row)> remove;
    // Inserts `value` so it becomes row `row`.
    std::function<void(int row, const Row &value)> insert;
    // Moves the row at `from` so that it ends up at `to`.
    std::function<void(int from, int to)> move;
    // The row at `row` stays (same key) and should now show `value`; empty when rows never change
    // in place.
    std::function<void(int row, const Row &value)> update;
};

// Makes `rows` (the model's storage, which the edits change) equal, key by key and in order, to
// `target`. Nothing is edited when they already agree. Rows whose key has no place in `target`
// go first, from the end so the rows above keep their numbers; a key held more often than
// `target` holds it loses the extra rows. Then each place is filled top-down: when the row there
// is the one out of place (the wanted one comes right after it) it moves down to where it
// belongs, so one row taken to the end is one move; otherwise the wanted row moves up from
// further down, or is inserted. Every kept row is finally offered to `update`.
template <typename Row, typename KeyOf>
void applyRowDiff(const QList<Row> &rows, const QList<Row> &target, const KeyOf &keyOf, const RowEdits<Row> &edits)
{
    using Key = std::decay_t<decltype(keyOf(std::declval<const Row &>()))>;
    const auto keyAt = [&](const QList<Row> &list, qsizetype row) { return keyOf(list.at(row)); };

    QHash<Key, qsizetype> wanted;
    for (qsizetype row = 0; row < target.size(); ++row)
        ++wanted[keyAt(target, row)];
    QHash<Key, qsizetype> kept;
    for (qsizetype row = 0; row < rows.size(); ++row)
        ++kept[keyAt(rows, row)];
    for (qsizetype row = rows.size() - 1; row >= 0; --row) {
        const Key key = keyAt(rows, row);
        if (kept.value(key) > wanted.value(key)) {
            --kept[key];
            edits.remove(int(row));
        }
    }

    for (qsizetype row = 0; row < target.size(); ++row) {
        const Key key = keyAt(target, row);
        if (row < rows.size() && keyAt(rows, row) == key)
            continue;
        if (row + 1 < rows.size() && keyAt(rows, row + 1) == key) {
            // The row here is the one out of place: down to the next place its key has.
            const Key outOfPlace = keyAt(rows, row);
            qsizetype belongs = row + 1;
            for (qsizetype later = row + 1; later < target.size(); ++later) {
                if (keyAt(target, later) == outOfPlace) {
                    belongs = later;
                    break;
                }
            }
            edits.move(int(row), int(std::clamp(belongs, row + 1, rows.size() - 1)));
            continue;
        }
        qsizetype found = -1;
        for (qsizetype later = row + 1; later < rows.size(); ++later) {
            if (keyAt(rows, later) == key) {
                found = later;
                break;
            }
        }
        if (found >= 0)
            edits.move(int(found), int(row));
        else
            edits.insert(int(row), target.at(row));
    }

    if (edits.update) {
        for (qsizetype row = 0; row < target.size(); ++row)
            edits.update(int(row), target.at(row));
    }
}
