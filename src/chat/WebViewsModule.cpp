/*
 * Derives the import path from the executable's folder, so a QCoreApplication must exist before
 * either function is called.
 */
#include "chat/WebViewsModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>

QString WebViewsModule::importPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../" K9_PRIVATE_QML_DIR));
}

void WebViewsModule::addImportPath(QQmlEngine &engine)
{
    engine.addImportPath(importPath());
}
