#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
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

// The item named `objectName` in the item tree under `root`, `root` included; null when none is.
// Repeater and view delegates are found here: they are children in the item tree only.
inline QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// Saves `image` as `name` in the folder "artefacts" beside the test program, for a person to look
// at, and says where; the path, or an empty text when it could not be saved.
inline QString saveArtefact(const QImage &image, const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artefacts"));
    const QString path = QDir(folder).filePath(name);
    if (image.isNull() || !QDir().mkpath(folder) || !image.save(path))
        return {};
    qInfo("screenshot: %s", qPrintable(path));
    return path;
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

// The item named `name` in the visual item tree below `root` (items a Loader or Repeater made
// included), or null.
inline QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// Saves what `window` shows as <name>.png in the test's working folder, for a person to look at;
// the path, or "" when the picture could not be taken or written.
inline QString saveScreenshot(QQuickWindow *window, const QString &name)
{
    const QImage image = window->grabWindow();
    const QString path = QDir::current().filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path))
        return {};
    qInfo().noquote() << "screenshot:" << path;
    return path;
}

// Runs the event loop until `window` has drawn a frame since now, so positions are laid out; false
// after 2 s without one.
inline bool frameRendered(QQuickWindow *window)
{
    QSignalSpy frame(window, &QQuickWindow::afterRendering);
    window->update();
    return frame.wait(2000);
}

// Draws `window` and, when K9_SCREENSHOT_DIR names a folder, keeps the picture there as <name>.png
// for a person to look at; false when the picture could not be drawn or written.
inline bool keepScreenshot(QQuickWindow *window, const QString &name)
{
    if (!frameRendered(window))
        return false;
    const QImage picture = window->grabWindow();
    if (picture.isNull())
        return false;
    const QString folder = qEnvironmentVariable("K9_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    return QDir().mkpath(folder) && picture.save(folder + QStringLiteral("/%1.png").arg(name));
}
