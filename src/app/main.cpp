#include "chat/HtmlCardSandbox.h"
#include "chat/Motion.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MatrixSessionApi.h"
#include "telemetry/TelemetryManager.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/PrivateFolders.h"
#include "core/BundleInfo.h"
#include "platform/SingleInstanceGuard.h"
#include "session/MatrixSession.h"
#include "updates/VersionPolicyManager.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <memory>

// The QML modules are linked in statically.
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)

int main(int argc, char *argv[])
{
    // The web engine of HTML cards is set up before the application object, or not at all.
    HtmlCardSandbox::prepareBeforeApplication();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kestrel9"));
    QGuiApplication::setOrganizationName(QStringLiteral("kestrel9"));
    QGuiApplication::setApplicationVersion(BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0")));

    // One process per data folder: a later launch hands its arguments (a pairing link) over and ends.
    SingleInstanceGuard instance(AppPaths::dataDirectory());
    if (!instance.tryBecomePrimary()) {
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        if (instance.forwardToPrimary(arguments))
            return 0;
        qCritical("kestrel9 is already running but did not answer");
        return 1;
    }

    // Qt's and QML's own warnings belong in the application log too.
    AppLog::routeQtMessages();
    // Says in the log at once when cards will show empty.
    HtmlCardSandbox::shared();

    // Folders left readable by others (an older build, a permissive umask) are closed before the
    // session writes to them; only the instance lock comes first, and it is narrowed with them.
    PrivateFolders::secureAppFolders();

    // Analytics and crash reports start only with the user's consent and the bundled keys.
    TelemetryManager::shared().configureTelemetry(TelemetryManager::readBundledSettings());

    // The process's one session, owned by the chat view model. The gateway's refusal of this
    // client's version is the version policy's forced update.
    auto session = std::make_unique<MatrixSession>();
    QObject::connect(session.get(), &MatrixSession::gatewayVersionGate, &VersionPolicyManager::shared(),
                     &VersionPolicyManager::applyGatewayVersionGate);
    ChatViewModel::Options chatOptions;
    // A sync frame's saves land in the views at once rather than animated a second time.
    chatOptions.withoutAnimations = [](const std::function<void()> &work) {
        const Motion::Suppression suppression;
        work();
    };
    ChatViewModel chat(std::make_unique<MatrixSessionApi>(std::move(session)), std::move(chatOptions));
    ChatViewModel::setQmlInstance(&chat);

    QQmlApplicationEngine engine;
    // Views show agent-written content: nothing they show may reach the network.
    NoNetworkAccessManagerFactory::install(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Kestrel9/App/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    // A later launch brings the running window to the front.
    QObject::connect(&instance, &SingleInstanceGuard::argumentsReceived, &engine, [&engine] {
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
            window->show();
            window->raise();
            window->requestActivate();
        }
    });

    return app.exec();
}
