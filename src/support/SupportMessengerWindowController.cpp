/*
 * Keeps at most one messenger window and builds it from a small inline QML component. A request is
 * tracked, then presented, then announced; presenting either raises the window held in m_window or
 * makes a bridge and a window around it. The close observer leads back to forgetWindow, which
 * clears m_window so that the next request builds again. The QML engine is made once and outlives
 * the single windows.
 */
#include "support/SupportMessengerWindowController.h"

#include "chat/WebViewsModule.h"
#include "core/AppLog.h"
#include "platform/NotificationCenter.h"
#include "support/SupportMessengerBridge.h"
#include "support/SupportMessengerProfile.h"
#include "support/SupportMessengerSettings.h"
#include "support/WindowCloseObserver.h"
#include "telemetry/TelemetryManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

namespace {

// The window type comes from this library's QML module; a component that only imports it finds
// it wherever the module's files are placed.
const char *const windowComponent = "import Kestrel9.Support\nSupportMessengerWindow {}\n";

} // namespace

SupportMessengerWindowController &SupportMessengerWindowController::shared()
{
    // A child of the application, so an open window goes before the engine and the profile do.
    static auto *controller = new SupportMessengerWindowController(QCoreApplication::instance());
    return *controller;
}

SupportMessengerWindowController::SupportMessengerWindowController(QObject *parent)
    : QObject(parent)
{
}

SupportMessengerWindowController::~SupportMessengerWindowController()
{
    // The observer goes first, so its callback cannot enter forgetWindow while the window is being
    // destroyed. The window is deleted here, before the QObject base destructor deletes the
    // engine, a child of this controller.
    m_closeObserver.reset();
    delete m_window;
}

SupportMessengerBridge *SupportMessengerWindowController::bridge() const
{
    return m_window ? m_window->property("bridge").value<SupportMessengerBridge *>() : nullptr;
}

QQmlEngine &SupportMessengerWindowController::engine()
{
    if (!m_engine) {
        m_engine = new QQmlEngine(this);
        // Has to precede the first component made on this engine, or the import path would be
        // missing when its QML is resolved.
        WebViewsModule::addImportPath(*m_engine);
    }
    return *m_engine;
}

void SupportMessengerWindowController::openSupportMessenger(const QString &source)
{
    TelemetryManager &telemetry = m_telemetry ? *m_telemetry : TelemetryManager::shared();
    telemetry.track(AnalyticsEvent::FounderChatOpened, {{QStringLiteral("source"), source}});
    AppLog::info(QStringLiteral("💬 [intercom] opening mac web messenger window source=%1").arg(source));
    present(source);
    NotificationCenter::defaultCenter().post(requestedNotification, {}, {{QStringLiteral("source"), source}});
}

void SupportMessengerWindowController::present(const QString &source)
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
        AppLog::info(QStringLiteral("💬 [intercom] focusing existing mac window source=%1").arg(source));
        return;
    }

    auto *bridge = new SupportMessengerBridge(source, SupportMessengerSettings::fromBuild(),
                                              SupportMessengerProfile::shared());
    // The bridge has no parent until the window exists, so C++ ownership is stated to keep the QML
    // engine from collecting it.
    QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
    QQmlComponent component(&engine());
    component.setData(windowComponent, QUrl(QStringLiteral("qrc:/kestrel9/support/SupportMessengerHost.qml")));
    auto *window = qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{QStringLiteral("bridge"), QVariant::fromValue(bridge)}}));
    // Nothing owns the bridge at this point, so it is deleted by hand; m_window stays null and a
    // later request tries again.
    if (!window) {
        AppLog::info(QStringLiteral("💬 [intercom] messenger window could not be made: ") + component.errorString());
        delete bridge;
        return;
    }
    bridge->setParent(window);
    QJSEngine::setObjectOwnership(window, QJSEngine::CppOwnership);

    window->resize(width, height);
    window->setMinimumSize(QSize(minimumWidth, minimumHeight));
    if (QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // For a 1920 by 1080 area at the origin the centre is (959, 539), which puts the window's
        // corner at (729, 219).
        window->setPosition(available.center() - QPoint(width / 2, height / 2));
    }

    m_closeObserver = std::make_unique<WindowCloseObserver>([this] { forgetWindow(); });
    m_closeObserver->observe(window);
    m_window = window;

    window->show();
    window->raise();
    window->requestActivate();
    AppLog::info(QStringLiteral("💬 [intercom] presented new mac window source=%1").arg(source));
}

void SupportMessengerWindowController::forgetWindow()
{
    // The window takes its web view, page and bridge with it; the next present builds all anew.
    if (m_window)
        m_window->deleteLater();
    // Cleared at once, because deleteLater leaves the old window alive until the event loop runs
    // and present would otherwise raise it.
    m_window = nullptr;
    // This runs inside the observer's own callback, so the observer is released and deleted later
    // instead of being destroyed under its running code.
    m_closeObserver.release()->deleteLater();
}
