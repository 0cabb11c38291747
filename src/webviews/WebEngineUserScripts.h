#pragma once

#include <QQuickWebEngineProfile>
#include <QWebEngineScript>

// The scripts a QML web profile runs in every page it shows. The profile's script collection has no
// public header in Qt 6.4; its insert() is invokable, so it is reached through the meta-object.
class WebEngineUserScripts
{
public:
    // Adds `script` to `profile`; false when the collection could not be reached.
    static bool insert(QQuickWebEngineProfile *profile, const QWebEngineScript &script);

    WebEngineUserScripts() = delete;
};
