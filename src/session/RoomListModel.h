#pragma once

#include "session/RoomSummary.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QByteArray>

// The sessions sidebar's rows as a list model. A new list is applied row by row (rows removed,
// moved, inserted and changed in place, matched by room id), never by a reset, so a view keeps
// its delegates, scroll position and animations when one room moves up or its unread count changes.
class RoomListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        UnreadCountRole,
        IsPinnedRole,
        IsMutedRole,
    };
    Q_ENUM(Role)

    explicit RoomListModel(QObject *parent = nullptr);

    int count() const { return int(m_rows.size()); }
    const QList<RoomSummary> &rows() const { return m_rows; }
    // Makes the model show `rows` (room ids unique), changing only what differs.
    void setRows(const QList<RoomSummary> &rows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    // The roles that show a field in which the two rows differ.
    static QList<int> changedRoles(const RoomSummary &shown, const RoomSummary &next);

    QList<RoomSummary> m_rows;
};
