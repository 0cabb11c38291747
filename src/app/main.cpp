#include "app/AppController.h"
#include "app/AppTermination.h"
#include "app/FirstFrameReport.h"
#include "app/IncomingLinks.h"
#include "app/InstanceLaunch.h"
#include "app/Kestrel9App.h"
#include "app/PairingQRImageProvider.h"
#include "chat/HtmlCardSandbox.h"
#include "chat/Motion.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "chat/WebViewsModule.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/BundleInfo.h"
#include "core/PrivateFolders.h"
#include "platform/AppConfiguration.h"
#include "platform/AsyncSecretStore.h"
#include "platform/ScenePhase.h"
#include "platform/SingleInstanceGuard.h"
#include "store/ModelContainer.h"
#include "store/ResilientModelContainer.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <memory>

// The QML modules are linked in statically.
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_AppPlugin)

int main(int argc, char *argv[])
{
    // The web engine of HTML cards is set up before the application object, or not at all.
    HtmlCardSandbox::prepareBeforeApplication();
    // Without a display a launch can still hand its arguments over, or say why it cannot start.
    const bool display = InstanceLaunch::displayAvailable();
    const std::unique_ptr<QCoreApplication> app =
        display ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel9"));
    QCoreApplication::setOrganizationName(QStringLiteral("kestrel9"));
    QCoreApplication::setApplicationVersion(BundleInfo::string(BundleInfo::shortVersionKey).value_or(QStringLiteral("0")));

    // One process per data folder: a later launch hands its arguments (a pairing link) over and ends.
    SingleInstanceGuard instance(AppPaths::dataDirectory());
    if (const std::optional<int> exitCode = InstanceLaunch::settle(instance, QCoreApplication::arguments().mid(1)))
        return *exitCode;
    if (!display) {
        InstanceLaunch::report(QStringLiteral("kestrel9: no display to open its window on (DISPLAY, WAYLAND_DISPLAY and "
                                              "QT_QPA_PLATFORM are unset)"));
        return 1;
    }
    // A call waiting for the keyring's prompt must not hold up the end of the process.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [] { AsyncSecretStore::shutDown(3000); });

    // Qt's and QML's own warnings belong in the application log too.
    AppLog::routeQtMessages();
    // Says in the log at once when cards will show empty.
    HtmlCardSandbox::shared();

    // Folders left readable by others (an older build, a permissive umask) are closed before the
    // session writes to them; only the instance lock comes first, and it is narrowed with them.
    PrivateFolders::secureAppFolders();
    // Ends on the desktop's request through the event loop, after clearing what an earlier run left.
    const AppTermination termination;
    // A development build may point the services elsewhere; read once, before anything asks.
    AppConfiguration::load();
    // The on-device store is opened before the window exists.
    const auto container = sharedModelContainer();

    Kestrel9App::Options options;
    // A sync frame's saves land in the views at once rather than animated a second time.
    options.withoutAnimations = [](const std::function<void()> &work) {
        const Motion::Suppression suppression;
        work();
    };
    Kestrel9App application(std::move(options));
    application.registerWithQml();
    // Links this launch was opened with, and those of later launches, wait until the window is up.
    IncomingLinks &links = application.links();
    links.receiveArguments(QCoreApplication::arguments().mid(1));
    QObject::connect(&instance, &SingleInstanceGuard::argumentsReceived, &links, &IncomingLinks::receiveArguments);

    QQmlApplicationEngine engine;
    WebViewsModule::addImportPath(engine);
    // Views show agent-written content: nothing they show may reach the network.
    NoNetworkAccessManagerFactory::install(engine);
    PairingQRImageProvider::install(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, app.get(),
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Kestrel9/App/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    // The lists clip their rows; with the whole window clipped too, every draw carries a clip and
    // the renderer needs half as many pipelines, each a compiled program the graphics driver keeps.
    if (window)
        window->contentItem()->setClip(true);
    FirstFrameReport::watch(window);

    // The window is up: the chat gets the store and, when this installation is paired, connects.
    application.controller().attachModelContext(container->mainContext());
    // Links wait for the first screen, which waits for the stored sign-in.
    if (application.controller().hasChosenFirstScreen())
        links.shellReady();
    else
        QObject::connect(&application.controller(), &AppController::firstScreenChosen, &links, &IncomingLinks::shellReady);
    application.lifecycle().windowAppeared();
    // Coming to the front and leaving the user's sight follow the application and its window.
    ScenePhase &scenePhase = application.lifecycle().scenePhase();
    scenePhase.followApplication();
    scenePhase.followWindow(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));

    // A later launch also brings the running window to the front.
    QObject::connect(&instance, &SingleInstanceGuard::argumentsReceived, &engine, [&engine] {
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
            window->show();
            window->raise();
            window->requestActivate();
        }
    });

    return QCoreApplication::exec();
}
