#pragma once

#include <QQmlAbstractUrlInterceptor>
#include <QStringList>
#include <QUrl>

// An engine's URL interceptor that writes down the QML files the engine asks for, by file name.
class QmlFilesAsked : public QQmlAbstractUrlInterceptor
{
public:
    QStringList files;

    bool contains(const char *name) const { return files.contains(QLatin1String(name)); }

    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile)
            files.append(url.fileName());
        return url;
    }
};
