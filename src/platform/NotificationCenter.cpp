/*
 * Sends all notifications through the single signal posted; each connection made by addObserver
 * compares the name and calls its handler only on a match.
 */
#include "platform/NotificationCenter.h"

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may outlive any static teardown order.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
    // Queued connections copy the argument through Qt's meta-type system, so the type is
    // registered before anyone can connect.
    qRegisterMetaType<NotificationCenter::Notification>();
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    emit posted(Notification{name, object, userInfo});
}

QMetaObject::Connection NotificationCenter::addObserver(const QString &name, const QObject *context, Handler handler,
                                                        Qt::ConnectionType type)
{
    return connect(
        this, &NotificationCenter::posted, context,
        [name, handler = std::move(handler)](const Notification &notification) {
            // With a queued connection this comparison runs at delivery, not at posting.
            if (notification.name == name)
                handler(notification);
        },
        type);
}

void NotificationCenter::removeObserver(const QMetaObject::Connection &observer)
{
    QObject::disconnect(observer);
}
