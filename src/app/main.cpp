#include "foundation/TelemetryManager.h"
#include "platform/BundleInfo.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

// The theme's QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrel9"));
    QGuiApplication::setOrganizationName(QStringLiteral("kestrel9"));
    QGuiApplication::setApplicationVersion(BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0")));

    // Analytics and crash reports start only with the user's consent and the bundled keys.
    TelemetryManager::shared().configureTelemetry(TelemetryManager::readBundledSettings());

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Kestrel9/App/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    return app.exec();
}
