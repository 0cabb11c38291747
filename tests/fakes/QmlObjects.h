#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

// The object `qml` describes, loaded as if from `url`; null, with the component's errors as a
// warning, when it does not load.
inline std::unique_ptr<QObject> createFromQml(QQmlEngine &engine, const QByteArray &qml,
                                              const QUrl &url = QUrl(QStringLiteral("qrc:/test/View.qml")))
{
    QQmlComponent component(&engine);
    component.setData(qml, url);
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

// Shows `root` when it is a window and waits until it is on screen; null otherwise.
inline QQuickWindow *showWindow(QObject *root)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window)
        return nullptr;
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}
