#pragma once

#include "platform/AppConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtGlobal>

// Deployment values replaced the way a development build takes them: a JSON file named by
// KESTREL9_APP_CONFIG, read at once. The build's own values come back when it goes.
class AppConfigOverride
{
public:
    explicit AppConfigOverride(const QJsonObject &values)
    {
        const QString path = folder.filePath(QStringLiteral("app-config.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(values).toJson()) < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        qputenv(AppConfiguration::overrideVariable, path.toUtf8());
        AppConfiguration::load();
    }

    ~AppConfigOverride()
    {
        qunsetenv(AppConfiguration::overrideVariable);
        AppConfiguration::resetForTesting();
    }

    AppConfigOverride(const AppConfigOverride &) = delete;
    AppConfigOverride &operator=(const AppConfigOverride &) = delete;

private:
    QTemporaryDir folder;
};
