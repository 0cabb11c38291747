#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// One row of the sessions sidebar. Identified by `id`; two rows are equal only when all five
// fields are, so an unchanged list can be left alone and views are not re-evaluated.
struct RoomSummary {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(qint64 unreadCount MEMBER unreadCount CONSTANT)
    Q_PROPERTY(bool isPinned MEMBER isPinned CONSTANT)
    Q_PROPERTY(bool isMuted MEMBER isMuted CONSTANT)

public:
    QString id;
    QString name;
    qint64 unreadCount = 0;
    bool isPinned = false;
    bool isMuted = false;

    bool operator==(const RoomSummary &) const = default;
};

Q_DECLARE_METATYPE(RoomSummary)
