/*
 * Creates the manager on first use, and again if the application object has deleted it.
 */
#include "core/SharedNetworkAccess.h"

#include <QCoreApplication>
#include <QPointer>

QNetworkAccessManager &SharedNetworkAccess::manager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}
