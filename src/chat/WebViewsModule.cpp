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
    // The engine, loaded later from the module, checks that the application shares its OpenGL
    // contexts and warns otherwise. It does, from the engine's first view: the module makes the
    // shared context then (WebEngineShareContext). Set once the application exists, the flag makes
    // no context of its own.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
