/*
 * Keeps a flat list of room summaries in step with each new list it is given and serves their
 * fields to views by role. setRows passes the shown and the new rows to applyRowDiff, whose
 * callbacks edit m_rows one row at a time between the begin and end calls Qt requires. For a row
 * changed in place, changedRoles names the roles a view must read again.
 */
#include "session/RoomListModel.h"

#include "core/RowDiff.h"

RoomListModel::RoomListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

// The id is not compared, as rows are matched by it. A field that counts in RoomSummary's equality
// but has no test here gives an empty list, which Qt reads as every role having changed.
QList<int> RoomListModel::changedRoles(const RoomSummary &shown, const RoomSummary &next)
{
    QList<int> roles;
    if (shown.name != next.name)
        roles << NameRole << Qt::DisplayRole;
    if (shown.unreadCount != next.unreadCount)
        roles << UnreadCountRole;
    if (shown.isPinned != next.isPinned)
        roles << IsPinnedRole;
    if (shown.isMuted != next.isMuted)
        roles << IsMutedRole;
    return roles;
}

void RoomListModel::setRows(const QList<RoomSummary> &rows)
{
    const int countBefore = count();
    applyRowDiff(m_rows, rows, [](const RoomSummary &row) { return row.id; },
                 RowEdits<RoomSummary>{
                     .remove =
                         [this](int row) {
                             beginRemoveRows(QModelIndex(), row, row);
                             m_rows.removeAt(row);
                             endRemoveRows();
                         },
                     .insert =
                         [this](int row, const RoomSummary &value) {
                             beginInsertRows(QModelIndex(), row, row);
                             m_rows.insert(row, value);
                             endInsertRows();
                         },
                     .move =
                         [this](int from, int to) {
                             // Qt names the destination as the row the moved one goes before,
                             // counted before the move.
                             beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
                             // QList::move takes the final index, so only Qt's argument is
                             // shifted: moving row 1 to 3 tells Qt 4 and the list 3, while moving
                             // 3 to 1 gives both 1.
                             m_rows.move(from, to);
                             endMoveRows();
                         },
                     .update =
                         [this](int row, const RoomSummary &value) {
                             if (m_rows.at(row) == value)
                                 return;
                             // Worked out before the row is overwritten; afterwards both sides
                             // would be equal and no role would be found.
                             const QList<int> roles = changedRoles(m_rows.at(row), value);
                             m_rows[row] = value;
                             const QModelIndex changed = index(row);
                             emit dataChanged(changed, changed, roles);
                         },
                 });
    // One room removed and another inserted leaves the count alone, so nothing is emitted then.
    if (count() != countBefore)
        emit countChanged();
}

int RoomListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RoomListModel::data(const QModelIndex &index, int role) const
{
    // Also turns away rows past the end, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RoomSummary &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case UnreadCountRole:
        return row.unreadCount;
    case IsPinnedRole:
        return row.isPinned;
    case IsMutedRole:
        return row.isMuted;
    default:
        return {};
    }
}

QHash<int, QByteArray> RoomListModel::roleNames() const
{
    return {
        {IdRole, QByteArrayLiteral("roomId")},
        {NameRole, QByteArrayLiteral("name")},
        {UnreadCountRole, QByteArrayLiteral("unreadCount")},
        {IsPinnedRole, QByteArrayLiteral("isPinned")},
        {IsMutedRole, QByteArrayLiteral("isMuted")},
    };
}
