/*
 * Reads the profile's script collection as a property and calls its insert by name, so a mismatch
 * shows only at run time.
 */
#include "webviews/WebEngineUserScripts.h"

#include <QMetaObject>
#include <QVariant>

bool WebEngineUserScripts::insert(QQuickWebEngineProfile *profile, const QWebEngineScript &script)
{
    QObject *scripts = profile ? qvariant_cast<QObject *>(profile->property("userScripts")) : nullptr;
    return scripts && QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, script));
}
