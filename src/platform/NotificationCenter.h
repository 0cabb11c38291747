#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The process's notification bus: one part of the application posts a named notification, any
// number of others observe that name without knowing the poster (for example the shell announcing
// a new push token to the session). Every posting is delivered, equal postings included.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    struct Notification {
        QString name;
        QVariant object;
        QVariantMap userInfo;
    };
    using Handler = std::function<void(const Notification &notification)>;

    // The one center of the process, living on the main thread.
    static NotificationCenter &defaultCenter();

    explicit NotificationCenter(QObject *parent = nullptr);

    // Delivers to every observer of `name`: at once to direct observers on this thread.
    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

    // Calls `handler` for every posting of `name`, whatever its object, on `context`'s thread.
    // The observation ends with `context` or with removeObserver. Qt::QueuedConnection defers the
    // handler until the poster has returned.
    QMetaObject::Connection addObserver(const QString &name, const QObject *context, Handler handler,
                                        Qt::ConnectionType type = Qt::AutoConnection);
    static void removeObserver(const QMetaObject::Connection &observer);

signals:
    void posted(const NotificationCenter::Notification &notification);
};

Q_DECLARE_METATYPE(NotificationCenter::Notification)
