#pragma once

#include "chat/NoNetworkAccessManagerFactory.h"

#include "AppHarness.h"
#include "QmlObjects.h"

#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// The application's window for a test of this folder: its QML modules, the main file, and the
// window opened over a harness. Included by one file per test program.
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_AppPlugin)

namespace {

const QUrl mainQml(QStringLiteral("qrc:/qt-project.org/imports/Kestrel9/App/qml/Main.qml"));

// The main window view alone, in a window the size of the application's.
const QByteArray windowViewQml = R"(
import QtQuick
import QtQuick.Window
import Kestrel9.App
Window {
    width: 950
    height: 700
    visible: true
    color: "#0F0F0F"
    MainWindowView { anchors.fill: parent }
}
)";

// The visible item named `name` in the window's item tree, or null.
inline QQuickItem *shownItem(QQuickWindow *window, const QString &name)
{
    QQuickItem *item = itemNamed(window->contentItem(), name);
    return item && item->isVisible() ? item : nullptr;
}

// Loads the application's window over `h` into a new `engine` and waits until it is on screen;
// null when it could not be shown. `interceptor`, when given, sees every URL the engine asks for.
inline QQuickWindow *openAppWindow(AppHarness &h, std::unique_ptr<QQmlApplicationEngine> &engine,
                                   QQmlAbstractUrlInterceptor *interceptor = nullptr)
{
    h.app->registerWithQml();
    engine = std::make_unique<QQmlApplicationEngine>();
    NoNetworkAccessManagerFactory::install(*engine);
    if (interceptor)
        engine->addUrlInterceptor(interceptor);
    engine->load(mainQml);
    if (engine->rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
    return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

} // namespace
