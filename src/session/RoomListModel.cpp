#include "session/RoomListModel.h"

#include <QSet>

RoomListModel::RoomListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

qsizetype RoomListModel::indexOf(const QString &roomId, qsizetype from) const
{
    for (qsizetype row = from; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == roomId)
            return row;
    }
    return -1;
}

void RoomListModel::setRows(const QList<RoomSummary> &rows)
{
    const int countBefore = count();
    QSet<QString> wanted;
    for (const RoomSummary &row : rows)
        wanted.insert(row.id);
    // Rooms that left, from the bottom so the rows above keep their numbers.
    for (qsizetype row = m_rows.size() - 1; row >= 0; --row) {
        if (wanted.contains(m_rows.at(row).id))
            continue;
        beginRemoveRows(QModelIndex(), int(row), int(row));
        m_rows.removeAt(row);
        endRemoveRows();
    }
    // Then top-down: every row above `row` is final already.
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const RoomSummary &target = rows.at(row);
        const qsizetype found = indexOf(target.id, row);
        if (found < 0) {
            beginInsertRows(QModelIndex(), int(row), int(row));
            m_rows.insert(row, target);
            endInsertRows();
            continue;
        }
        if (found != row) {
            beginMoveRows(QModelIndex(), int(found), int(found), QModelIndex(), int(row));
            m_rows.move(found, row);
            endMoveRows();
        }
        if (!(m_rows.at(row) == target)) {
            m_rows[row] = target;
            const QModelIndex changed = index(int(row));
            emit dataChanged(changed, changed);
        }
    }
    if (count() != countBefore)
        emit countChanged();
}

int RoomListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RoomListModel::data(const QModelIndex &index, int role) const
{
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
